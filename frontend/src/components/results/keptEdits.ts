// The unsaved edits of a query tab's result while the tab's view is gone: the main area drops
// every view when it shows an empty state (the user switched to a connection without tabs), and
// the view made again for the same tab and the same run takes its edits back from here. An
// entry goes when it is taken back or its tab closes.

import { useAppStore } from '../../stores/appStore';
import type { KeptEdits } from './usePendingEdits';

const kept = new Map<string, { tabId: string; edits: KeptEdits }>();

/** The key of a tab's run: edits made on one run's rows never go onto another's. */
export const keptEditsKey = (tabId: string, executedAt: number | null | undefined): string => `${tabId}\u0000${executedAt ?? ''}`;

export function keepEdits(tabId: string, key: string, edits: KeptEdits): void {
  const open = useAppStore.getState().tabs.some((t) => t.data.id === tabId);
  if (open && (edits.pendingChanges.size > 0 || edits.newRows.length > 0)) kept.set(key, { tabId, edits });
  else kept.delete(key);
}

export function takeEdits(key: string): KeptEdits | undefined {
  const entry = kept.get(key);
  kept.delete(key);
  return entry?.edits;
}

useAppStore.subscribe((state, previous) => {
  if (state.tabs === previous.tabs || kept.size === 0) return;
  const open = new Set(state.tabs.map((t) => t.data.id));
  for (const [key, entry] of [...kept]) if (!open.has(entry.tabId)) kept.delete(key);
});
