import { useNotificationStore } from '../../stores/notificationStore';
import { Toast } from './Toast';

/** The notification stack at the bottom right; nothing is drawn while the list is empty. */
export function ToastStack() {
  const notifications = useNotificationStore((s) => s.notifications);
  if (notifications.length === 0) return null;
  return (
    <div
      aria-live="polite"
      aria-label="Notifications"
      role="region"
      className="pointer-events-none fixed right-4 bottom-4 z-[1000] flex flex-col items-end gap-2"
    >
      {notifications.map((n) => (
        <Toast key={n.id} notification={n} />
      ))}
    </div>
  );
}
