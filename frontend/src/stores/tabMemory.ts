// What a view keeps for its tab while the main area has dropped it (the main area drops every
// view when it shows an empty state: the user switched to a connection without tabs, say). The
// view made again for the same tab takes it back; an entry goes when its tab closes.

import { useAppStore } from './appStore';

export interface TabMemory<T> {
  /** Keeps the value for its tab; a tab already closed keeps nothing. */
  keep(tabId: string, value: T): void;
  recall(tabId: string): T | undefined;
  forget(tabId: string): void;
}

export function tabMemory<T>(): TabMemory<T> {
  const values = new Map<string, T>();
  useAppStore.subscribe((state, previous) => {
    if (state.tabs === previous.tabs || values.size === 0) return;
    const open = new Set(state.tabs.map((t) => t.data.id));
    for (const id of [...values.keys()]) if (!open.has(id)) values.delete(id);
  });
  return {
    keep(tabId, value) {
      if (useAppStore.getState().tabs.some((t) => t.data.id === tabId)) values.set(tabId, value);
      else values.delete(tabId);
    },
    recall: (tabId) => values.get(tabId),
    forget: (tabId) => void values.delete(tabId),
  };
}
