import { useRef, type KeyboardEvent, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { AlertCircle } from 'lucide-react';
import { cn } from '../../lib/classNames';
import { useLatest } from '../../hooks/useLatest';
import { useModalFocus } from '../../hooks/useModalFocus';
import { Button } from './Button';

export interface ConfirmDialogProps {
  isOpen: boolean;
  title: ReactNode;
  message?: ReactNode;
  details?: ReactNode;
  warning?: ReactNode;
  confirmLabel?: string;
  cancelLabel?: string;
  isLoading?: boolean;
  variant?: 'danger' | 'warning' | 'default';
  icon?: ReactNode;
  onConfirm: () => void;
  onCancel: () => void;
}

const warningTint: Record<NonNullable<ConfirmDialogProps['variant']>, string> = {
  danger: 'border-accent-danger/30 bg-accent-danger-muted text-accent-danger',
  warning: 'border-amber-500/30 bg-amber-500/10 text-amber-500',
  default: 'border-blue-500/30 bg-blue-500/10 text-blue-500',
};

/**
 * A confirmation card. It holds the keyboard while open (Cancel has the focus first); Escape, a
 * backdrop click, or Enter/Space on the focused backdrop cancel; no key confirms by itself.
 */
export function ConfirmDialog({
  isOpen,
  title,
  message,
  details,
  warning,
  confirmLabel = 'Confirm',
  cancelLabel = 'Cancel',
  isLoading = false,
  variant = 'danger',
  icon,
  onConfirm,
  onCancel,
}: ConfirmDialogProps) {
  const cancel = useLatest(() => {
    if (!isLoading) onCancel();
  });

  const card = useRef<HTMLDivElement>(null);
  useModalFocus(card, isOpen, () => cancel.current());

  if (!isOpen) return null;

  const onBackdropKey = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.target === event.currentTarget && (event.key === 'Enter' || event.key === ' ')) {
      event.preventDefault();
      cancel.current();
    }
  };

  return createPortal(
    <div
      data-testid="confirm-dialog-backdrop"
      tabIndex={-1}
      className="fixed inset-0 z-[150] flex items-center justify-center bg-black/50 backdrop-blur-sm animate-fade-in"
      onClick={(event) => {
        if (event.target === event.currentTarget) cancel.current();
      }}
      onKeyDown={onBackdropKey}
    >
      <div
        ref={card}
        role="alertdialog"
        aria-modal="true"
        tabIndex={-1}
        className="w-[380px] max-w-[calc(100vw-2rem)] rounded-xl border border-border-default bg-bg-secondary p-5 text-text-primary shadow-xl animate-dialog-in"
      >
        <div className="flex items-start gap-3">
          {icon && <div className="shrink-0">{icon}</div>}
          <div className="min-w-0 flex-1">
            <h2 className="text-sm font-semibold">{title}</h2>
            {message && <div className="mt-1 text-xs break-words text-text-secondary">{message}</div>}
          </div>
        </div>
        {details && <div className="mt-3 rounded-md bg-bg-tertiary p-2.5 text-xs text-text-muted">{details}</div>}
        {warning && (
          <div role="alert" className={cn('mt-3 flex items-start gap-2 rounded-md border p-2.5 text-xs', warningTint[variant])}>
            <AlertCircle className="mt-px h-3.5 w-3.5 shrink-0" />
            <div>{warning}</div>
          </div>
        )}
        <div className="mt-4 flex justify-end gap-2">
          <Button variant="ghost" size="sm" data-autofocus disabled={isLoading} onClick={() => cancel.current()}>
            {cancelLabel}
          </Button>
          <Button variant={variant === 'danger' ? 'danger' : 'default'} size="sm" disabled={isLoading} isLoading={isLoading} onClick={onConfirm}>
            {isLoading ? 'Processing...' : confirmLabel}
          </Button>
        </div>
      </div>
    </div>,
    document.body,
  );
}
