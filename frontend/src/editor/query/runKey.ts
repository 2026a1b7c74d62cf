// When the query tab's run key (Mod+Enter) is the tab's at all. A focused field keeps its own
// keys: the cell editors save with Mod+Enter, and the code editor runs through its own action.

import { isTextFocus } from '../../components/results/gridCellKeys';

export interface RunKeyEvent {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  defaultPrevented: boolean;
}

/** True when Mod+Enter, pressed with this element focused, should run the tab's query. */
export function tabRunKeyApplies(event: RunKeyEvent, focused: Element | null): boolean {
  if (!(event.ctrlKey || event.metaKey) || event.shiftKey || event.altKey || event.key !== 'Enter') return false;
  // A cell editor (or any other field) that took the key has already acted on it.
  if (event.defaultPrevented) return false;
  if (isTextFocus(focused)) return false;
  return !focused?.closest('[data-cell-editor], [role="dialog"], [role="alertdialog"]');
}

/** The question a run asks before it throws pending grid edits away. */
export function discardQuestion(count: number): string {
  return `Discard ${count.toLocaleString()} pending ${count === 1 ? 'change' : 'changes'} and run?`;
}
