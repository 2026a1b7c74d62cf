// Every way of closing tabs goes through here: when the tabs that would close hold unsaved grid
// edits, the page asks first ("Discard N pending changes?", Keep Changes / Discard), as the
// query tab's run key does, and nothing closes until the user says so. The views report how
// many unsaved edits their tabs hold; a count stays while the main area has dropped a view (its
// edits are kept for it meanwhile) and goes when its tab closes.

import { create } from 'zustand';
import { useAppStore, type Tab } from './appStore';
import { tabMemory } from './tabMemory';

const counts = tabMemory<number>();

/** A view's unsaved edits (0 when there are none), as they change. */
export function reportPendingEdits(tabId: string, count: number): void {
  if (count > 0) counts.keep(tabId, count);
  else counts.forget(tabId);
}

/** The unsaved edits of these tabs together. */
export function pendingEditsIn(tabIds: Iterable<string>): number {
  let total = 0;
  for (const id of tabIds) total += counts.recall(id) ?? 0;
  return total;
}

export type CloseRequest =
  | { kind: 'tab'; id: string }
  | { kind: 'others'; id: string }
  | { kind: 'left'; id: string }
  | { kind: 'right'; id: string }
  | { kind: 'workspace'; connectionId: string }
  | { kind: 'all' };

/** The ids of the tabs the request closes (the store's close actions, tab for tab). */
export function tabsClosedBy(tabs: readonly Tab[], request: CloseRequest): string[] {
  const ids = (list: readonly Tab[]) => list.map((t) => t.data.id);
  if (request.kind === 'all') return ids(tabs);
  if (request.kind === 'workspace') return ids(tabs.filter((t) => t.data.connectionId === request.connectionId));
  const tab = tabs.find((t) => t.data.id === request.id);
  if (!tab) return [];
  if (request.kind === 'tab') return [tab.data.id];
  const workspace = tabs.filter((t) => t.data.connectionId === tab.data.connectionId);
  const at = workspace.indexOf(tab);
  if (request.kind === 'others') return ids(workspace.filter((t) => t !== tab));
  return ids(request.kind === 'left' ? workspace.slice(0, at) : workspace.slice(at + 1));
}

function runClose(request: CloseRequest): void {
  const app = useAppStore.getState();
  switch (request.kind) {
    case 'tab':
      return app.removeTab(request.id);
    case 'others':
      return app.closeOtherTabs(request.id);
    case 'left':
      return app.closeTabsToLeft(request.id);
    case 'right':
      return app.closeTabsToRight(request.id);
    case 'workspace':
      return app.closeWorkspaceTabs(request.connectionId);
    case 'all':
      return app.closeAllTabs();
  }
}

export interface DiscardQuestion {
  count: number;
  /** What goes on after Discard, in the dialog's words ("Closing the tab", "Deleting the connection"). */
  action: string;
  confirmLabel: string;
  proceed: () => void;
}

export const useDiscardQuestion = create<{ question: DiscardQuestion | null }>(() => ({ question: null }));

/**
 * Runs `proceed` at once when the tabs hold no unsaved edits, else asks first and runs it only
 * on Discard.
 */
export function askBeforeDiscarding(tabIds: readonly string[], question: Omit<DiscardQuestion, 'count'>): void {
  const count = pendingEditsIn(tabIds);
  if (count === 0) question.proceed();
  else useDiscardQuestion.setState({ question: { ...question, count } });
}

const CLOSING: Record<CloseRequest['kind'], string> = {
  tab: 'Closing the tab',
  others: 'Closing the other tabs',
  left: 'Closing the tabs to the left',
  right: 'Closing the tabs to the right',
  workspace: 'Closing the workspace',
  all: 'Closing all tabs',
};

/** Closes what the request names, asking first when those tabs hold unsaved edits. */
export function requestClose(request: CloseRequest): void {
  const ids = tabsClosedBy(useAppStore.getState().tabs, request);
  askBeforeDiscarding(ids, { action: CLOSING[request.kind], confirmLabel: 'Discard and Close', proceed: () => runClose(request) });
}

/** The question's title, worded as the run key's. */
export function discardTitle(count: number): string {
  return `Discard ${count.toLocaleString()} pending ${count === 1 ? 'change' : 'changes'}?`;
}
