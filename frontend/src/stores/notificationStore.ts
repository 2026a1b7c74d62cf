// Notifications: titled cards, oldest first, at most 50, each closing itself after
// a time that depends on its kind. Timers live outside the list.

import { create } from 'zustand';
import { createId } from '../lib/ids';

export type NotificationType = 'success' | 'info' | 'warning' | 'error';

export interface NotificationAction {
  label: string;
  onClick: () => void;
}

export interface Notification {
  id: string;
  type: NotificationType;
  title: string;
  message?: string;
  hint?: string;
  duration: number;
  createdAt: number;
  dismissible: boolean;
  action?: NotificationAction;
}

export interface NewNotification {
  type: NotificationType;
  title: string;
  message?: string;
  hint?: string;
  duration?: number;
  dismissible?: boolean;
  action?: NotificationAction;
}

export const DEFAULT_DURATIONS: Record<NotificationType, number> = {
  success: 4000,
  info: 5000,
  warning: 7000,
  error: 10000,
};

export const NOTIFICATION_LIMIT = 50;
export const DUPLICATE_WINDOW_MS = 2000;

interface NotificationState {
  notifications: Notification[];
  addNotification(input: NewNotification): string;
  removeNotification(id: string): void;
  clearAll(): void;
  clearByType(type: NotificationType): void;
}

const timers = new Map<string, ReturnType<typeof setTimeout>>();

function cancelTimer(id: string): void {
  const timer = timers.get(id);
  if (timer !== undefined) {
    clearTimeout(timer);
    timers.delete(id);
  }
}

export const useNotificationStore = create<NotificationState>()((set, get) => ({
  notifications: [],
  addNotification(input) {
    const now = Date.now();
    const duplicate = get().notifications.find(
      (n) =>
        n.type === input.type &&
        n.title === input.title &&
        (n.message ?? undefined) === (input.message ?? undefined) &&
        now - n.createdAt < DUPLICATE_WINDOW_MS,
    );
    if (duplicate) return duplicate.id;

    const notification: Notification = {
      id: createId('notification'),
      type: input.type,
      title: input.title,
      duration: input.duration ?? DEFAULT_DURATIONS[input.type],
      createdAt: now,
      dismissible: input.dismissible ?? true,
    };
    if (input.message !== undefined) notification.message = input.message;
    if (input.hint !== undefined) notification.hint = input.hint;
    if (input.action !== undefined) notification.action = input.action;

    let list = [...get().notifications, notification];
    if (list.length > NOTIFICATION_LIMIT) {
      const dropped = list.slice(0, list.length - NOTIFICATION_LIMIT);
      for (const n of dropped) cancelTimer(n.id);
      list = list.slice(list.length - NOTIFICATION_LIMIT);
    }
    set({ notifications: list });

    if (notification.duration > 0) {
      timers.set(
        notification.id,
        setTimeout(() => {
          timers.delete(notification.id);
          get().removeNotification(notification.id);
        }, notification.duration),
      );
    }
    return notification.id;
  },
  removeNotification(id) {
    cancelTimer(id);
    set((s) => ({ notifications: s.notifications.filter((n) => n.id !== id) }));
  },
  clearAll() {
    for (const id of [...timers.keys()]) cancelTimer(id);
    set({ notifications: [] });
  },
  clearByType(type) {
    const gone = get().notifications.filter((n) => n.type === type);
    for (const n of gone) cancelTimer(n.id);
    set((s) => ({ notifications: s.notifications.filter((n) => n.type !== type) }));
  },
}));

export function notifySuccess(title: string, message?: string): string {
  return useNotificationStore.getState().addNotification({ type: 'success', title, message });
}

export function notifyError(title: string, message?: string, hint?: string): string {
  return useNotificationStore.getState().addNotification({ type: 'error', title, message, hint });
}
