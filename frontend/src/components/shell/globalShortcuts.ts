// The window's global shortcuts as one ordered table. The first row whose keys match and whose
// condition holds acts and takes the key; a row whose condition fails lets the next rows try.
// "Mod" is Control or Command; letters are compared in lower case so Caps Lock changes nothing.

import { useAppStore, type AppState } from '../../stores/appStore';
import { useAiStore } from '../../stores/aiStore';
import { useDockerStore } from '../../stores/dockerStore';
import { groupTabsByWorkspace } from '../tabs/tabModel';
import { requestClose } from '../../stores/tabClosing';
import { modalDialogOpen, openModals } from '../../lib/openModals';

export interface ShortcutKeyEvent {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  target: EventTarget | null;
  /** Set when a view already took the key (see `useActiveTabKeydown`). */
  defaultPrevented?: boolean;
}

/** What a row decides: act (and take the key), fall through to the next row, or stop and leave the key alone. */
type Outcome = 'act' | 'next' | 'stop';

interface ShortcutRow {
  name: string;
  /**
   * Taken before any view or editor sees the key (the capture phase): the code editor would
   * otherwise swallow Mod+K as the start of one of its own two-key chords.
   */
  beforeViews?: boolean;
  /**
   * Acts on what a modal dialog covers: refused while one is open, which would otherwise lose
   * tabs the user cannot see (a whole workspace, not remembered for reopening), switch the one a
   * dialog about it was opened from, or open a panel underneath a confirmation.
   */
  heldByModal?: boolean;
  keys(event: ShortcutKeyEvent, key: string, mod: boolean): boolean;
  run(event: ShortcutKeyEvent, app: AppState): Outcome;
}

/** True when a modal dialog other than the Docker panel is open: one opened over it included. */
function modalOtherThanDockerOpen(): boolean {
  return openModals().some((modal) => modal.getAttribute('aria-labelledby') !== 'docker-dialog-title');
}

function isEditableTarget(target: EventTarget | null): boolean {
  if (!target || typeof (target as HTMLElement).tagName !== 'string') return false;
  const element = target as HTMLElement;
  const tag = element.tagName.toLowerCase();
  return tag === 'input' || tag === 'textarea' || element.isContentEditable || element.closest?.('[contenteditable]:not([contenteditable="false"])') != null;
}

function workspaceIds(app: AppState): string[] {
  return groupTabsByWorkspace(app.tabs, app.connections).map((w) => w.connection.id);
}

function stepWorkspace(app: AppState, step: 1 | -1): Outcome {
  const ids = workspaceIds(app);
  if (ids.length === 0) return 'next';
  const at = app.activeConnectionId ? ids.indexOf(app.activeConnectionId) : -1;
  const next = at < 0 ? (step === 1 ? 0 : ids.length - 1) : (at + step + ids.length) % ids.length;
  app.setActiveConnection(ids[next]);
  return 'act';
}

function stepTab(app: AppState, step: 1 | -1): Outcome {
  if (!app.activeConnectionId) return 'next';
  const tabs = app.tabs.filter((t) => t.data.connectionId === app.activeConnectionId);
  if (tabs.length === 0) return 'next';
  const at = tabs.findIndex((t) => t.data.id === app.activeTabId);
  const next = at < 0 ? 0 : (at + step + tabs.length) % tabs.length;
  app.setActiveTab(tabs[next].data.id);
  return 'act';
}

const act = (fn: () => void): Outcome => {
  fn();
  return 'act';
};

export const GLOBAL_SHORTCUTS: ShortcutRow[] = [
  { name: 'toggle sidebar', heldByModal: true, keys: (_e, k, mod) => mod && k === 'b', run: (_e, app) => act(app.toggleSidebar) },
  {
    // Closes the palette, itself a modal; opens it over no other one, whose tabs it would switch.
    name: 'quick open',
    keys: (e, k, mod) => mod && !e.shiftKey && k === 't',
    run: (_e, app) => (app.isQuickOpenVisible || !modalDialogOpen() ? act(app.toggleQuickOpen) : 'stop'),
  },
  {
    // The one handler of Mod+K, whatever opened or closed the assistant last.
    name: 'assistant',
    beforeViews: true,
    heldByModal: true,
    keys: (e, k, mod) => mod && !e.shiftKey && k === 'k',
    run: () => act(useAiStore.getState().toggle),
  },
  {
    // The panel is a modal itself: the key closes it, unless a dialog was opened over it.
    name: 'docker panel',
    keys: (_e, k, mod) => mod && k === 'd',
    run: () => (modalOtherThanDockerOpen() ? 'stop' : act(useDockerStore.getState().togglePanel)),
  },
  { name: 'reopen closed tab', heldByModal: true, keys: (e, k, mod) => mod && e.shiftKey && k === 't', run: (_e, app) => act(app.reopenLastClosedTab) },
  {
    name: 'close workspace',
    heldByModal: true,
    keys: (e, k, mod) => mod && e.shiftKey && k === 'w',
    run: (_e, app) => (app.activeConnectionId ? act(() => requestClose({ kind: 'workspace', connectionId: app.activeConnectionId as string })) : 'next'),
  },
  {
    name: 'close tab',
    heldByModal: true,
    keys: (e, k, mod) => mod && !e.shiftKey && k === 'w',
    run: (e, app) => {
      if (isEditableTarget(e.target)) return 'stop';
      return app.activeTabId ? act(() => requestClose({ kind: 'tab', id: app.activeTabId as string })) : 'next';
    },
  },
  {
    name: 'workspace by position',
    heldByModal: true,
    keys: (e, k, mod) => mod && !e.shiftKey && k.length === 1 && k >= '1' && k <= '9',
    run: (e, app) => {
      const id = workspaceIds(app)[Number(e.key) - 1];
      return id ? act(() => app.setActiveConnection(id)) : 'next';
    },
  },
  { name: 'next workspace', heldByModal: true, keys: (e, k, mod) => mod && e.shiftKey && (k === ']' || k === '}'), run: (_e, app) => stepWorkspace(app, 1) },
  { name: 'previous workspace', heldByModal: true, keys: (e, k, mod) => mod && e.shiftKey && (k === '[' || k === '{'), run: (_e, app) => stepWorkspace(app, -1) },
  { name: 'next or previous tab', heldByModal: true, keys: (e, k) => e.ctrlKey && k === 'tab', run: (e, app) => stepTab(app, e.shiftKey ? -1 : 1) },
];

/**
 * Runs the first matching row; true when it acted (the caller then prevents the default).
 * The capture phase tries only the rows taken before views, the bubble phase only the others.
 */
export function runGlobalShortcut(event: ShortcutKeyEvent, app: AppState = useAppStore.getState(), phase: 'capture' | 'bubble' = 'bubble'): boolean {
  if (event.defaultPrevented) return false;
  const key = event.key.toLowerCase();
  const mod = event.ctrlKey || event.metaKey;
  for (const row of GLOBAL_SHORTCUTS) {
    if ((row.beforeViews === true) !== (phase === 'capture')) continue;
    if (!row.keys(event, key, mod)) continue;
    if (row.heldByModal && modalDialogOpen()) return false;
    const outcome = row.run(event, app);
    if (outcome === 'act') return true;
    if (outcome === 'stop') return false;
  }
  return false;
}
