import { useEffect } from 'react';
import { reportPendingEdits } from '../../stores/tabClosing';

/** A view tells how many unsaved grid edits its tab holds, for the question asked before it closes. */
export function usePendingEditCount(tabId: string, count: number): void {
  useEffect(() => {
    if (tabId) reportPendingEdits(tabId, count);
  }, [tabId, count]);
}
