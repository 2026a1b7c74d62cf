import { useState } from 'react';
import { AlertTriangle, CheckCircle2, Info, Lightbulb, X, XCircle } from 'lucide-react';
import { cn } from '../../lib/classNames';
import { firstClickOnly } from '../../lib/firstClick';
import { useNotificationStore, type Notification, type NotificationType } from '../../stores/notificationStore';

const look: Record<NotificationType, { icon: typeof Info; text: string; bar: string; hint: string }> = {
  success: { icon: CheckCircle2, text: 'text-emerald-500', bar: 'bg-emerald-500', hint: 'bg-emerald-500/10' },
  info: { icon: Info, text: 'text-blue-500', bar: 'bg-blue-500', hint: 'bg-blue-500/10' },
  warning: { icon: AlertTriangle, text: 'text-amber-500', bar: 'bg-amber-500', hint: 'bg-amber-500/10' },
  error: { icon: XCircle, text: 'text-red-500', bar: 'bg-red-500', hint: 'bg-red-500/10' },
};

export const TOAST_EXIT_MS = 200;

/**
 * The share of the duration still left, shrinking to nothing as it runs out. A transform
 * animation runs off the page's main thread: redrawn from script on every frame, the bar
 * would make the page style, lay out and paint each frame for as long as it shows, in the
 * middle of whatever else the page is doing (a run's first rows).
 */
function ProgressBar({ notification }: { notification: Notification }) {
  const [bar] = useState(() => {
    const elapsed = Math.max(0, Date.now() - notification.createdAt);
    const left = Math.max(0, Math.min(1, 1 - elapsed / notification.duration));
    return { left, remainingMs: Math.max(0, notification.duration - elapsed) };
  });
  return (
    <div className="absolute right-0 bottom-0 left-0 h-0.5 bg-transparent" data-testid="toast-progress">
      <div
        className={cn('h-full w-full origin-left', look[notification.type].bar)}
        style={{ transform: `scaleX(${bar.left})`, animation: `z-toast-progress ${bar.remainingMs}ms linear forwards` }}
      />
    </div>
  );
}

export function Toast({ notification }: { notification: Notification }) {
  const remove = useNotificationStore((s) => s.removeNotification);
  const [leaving, setLeaving] = useState(false);
  const { icon: Icon, text, hint } = look[notification.type];

  const dismiss = () => {
    if (leaving) return;
    setLeaving(true);
    setTimeout(() => remove(notification.id), TOAST_EXIT_MS);
  };

  return (
    <div
      role={notification.type === 'error' ? 'alert' : 'status'}
      data-testid="toast"
      data-type={notification.type}
      className={cn(
        'pointer-events-auto relative w-[380px] max-w-[calc(100vw-2rem)] overflow-hidden rounded-lg border border-border-default bg-bg-elevated p-3 shadow-lg',
        leaving ? 'translate-x-[120%] opacity-0 transition-all duration-200' : 'animate-slide-in-right',
      )}
    >
      <div className="flex items-start gap-2.5">
        <Icon className={cn('mt-0.5 h-4 w-4 shrink-0', text)} aria-hidden="true" />
        <div className="min-w-0 flex-1">
          <div className="text-sm font-semibold break-words text-text-primary">{notification.title}</div>
          {notification.message && <div className="mt-0.5 text-xs break-words text-text-secondary">{notification.message}</div>}
          {notification.hint && (
            <div className={cn('mt-2 flex items-start gap-1.5 rounded-md px-2 py-1.5 text-xs text-text-secondary', hint)}>
              <Lightbulb className="mt-px h-3.5 w-3.5 shrink-0" aria-hidden="true" />
              <span>{notification.hint}</span>
            </div>
          )}
          {notification.action && (
            <button
              type="button"
              className="mt-1.5 text-xs font-medium text-accent-primary hover:underline"
              onClick={() => {
                notification.action?.onClick();
                dismiss();
              }}
            >
              {notification.action.label}
            </button>
          )}
        </div>
        {notification.dismissible && (
          <button
            type="button"
            aria-label="Dismiss notification"
            // The cards above move down into this one's place once it is gone (firstClickOnly).
            onClick={firstClickOnly(dismiss)}
            className="rounded p-0.5 text-text-muted transition-colors hover:bg-bg-hover hover:text-text-primary"
          >
            <X className="h-3.5 w-3.5" />
          </button>
        )}
      </div>
      {notification.duration > 0 && <ProgressBar notification={notification} />}
    </div>
  );
}
