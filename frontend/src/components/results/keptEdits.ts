// The unsaved edits of a query tab's result while the tab's view is gone: the view made again
// for the same tab and the same run takes them back; edits made on one run's rows never go onto
// another's.

import { tabMemory } from '../../stores/tabMemory';
import type { KeptEdits } from './usePendingEdits';

const kept = tabMemory<{ run: string; edits: KeptEdits }>();

/** The key of a tab's run. */
export const keptEditsKey = (executedAt: number | null | undefined): string => String(executedAt ?? '');

export function keepEdits(tabId: string, run: string, edits: KeptEdits): void {
  if (edits.pendingChanges.size > 0 || edits.newRows.length > 0) kept.keep(tabId, { run, edits });
  else kept.forget(tabId);
}

export function takeEdits(tabId: string, run: string): KeptEdits | undefined {
  const entry = kept.recall(tabId);
  kept.forget(tabId);
  return entry?.run === run ? entry.edits : undefined;
}
