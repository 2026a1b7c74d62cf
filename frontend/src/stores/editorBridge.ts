// The editor bridge: the query editors register here as they mount, so that the
// assistant can read, write and run them. The map changes in place: registering notifies nobody
// but those waiting for that tab's editor (a tab just opened mounts its editor a moment later).

import { create } from 'zustand';
import { replaceWholeText, type WholeTextEditable } from '../lib/wholeTextEdit';
import { useAppStore } from './appStore';

/** The part of the code-editor instance the bridge uses (the code editor's own API fits it). */
export interface BridgedEditor extends WholeTextEditable {
  getValue(): string;
  getSelection(): unknown | null;
}

export interface RunOptions {
  /** The run cannot change data: the back end runs it read-only (the assistant's runs). */
  readOnly?: boolean;
}

export interface EditorEntry {
  editor: BridgedEditor;
  tabId: string;
  execute: (options?: RunOptions) => unknown | Promise<unknown>;
}

interface EditorBridgeState {
  editors: Map<string, EditorEntry>;
  registerEditor(tabId: string, editor: BridgedEditor, execute: EditorEntry['execute']): void;
  unregisterEditor(tabId: string): void;
  getActiveEditor(): EditorEntry | undefined;
  getEditor(tabId: string | null): EditorEntry | undefined;
  setContent(tabId: string | null, text: string): boolean;
  appendContent(tabId: string | null, text: string): boolean;
  getContent(tabId: string | null): string | undefined;
  replaceSelection(tabId: string | null, text: string): boolean;
  executeQuery(tabId: string | null, options?: RunOptions): Promise<boolean>;
  /** The tab's editor once it has registered, or undefined after `timeoutMs`. */
  waitForEditor(tabId: string, timeoutMs: number): Promise<EditorEntry | undefined>;
}

const waiters = new Map<string, Set<(entry: EditorEntry) => void>>();

export const useEditorBridge = create<EditorBridgeState>()((_set, get) => ({
  editors: new Map(),
  registerEditor(tabId, editor, execute) {
    const entry = { editor, tabId, execute };
    get().editors.set(tabId, entry);
    const waiting = waiters.get(tabId);
    waiters.delete(tabId);
    waiting?.forEach((resolve) => resolve(entry));
  },
  unregisterEditor(tabId) {
    get().editors.delete(tabId);
  },
  getActiveEditor() {
    const active = useAppStore.getState().activeTabId;
    return active === null ? undefined : get().editors.get(active);
  },
  getEditor(tabId) {
    return tabId === null ? get().getActiveEditor() : get().editors.get(tabId);
  },
  setContent(tabId, text) {
    const entry = get().getEditor(tabId);
    if (!entry) return false;
    // The assistant's writes are edits of their own: Ctrl+Z brings the user's text back.
    replaceWholeText(entry.editor, text, 'agent');
    return true;
  },
  appendContent(tabId, text) {
    const entry = get().getEditor(tabId);
    if (!entry) return false;
    const current = entry.editor.getValue();
    const separator = current === '' || current.endsWith('\n') ? '' : '\n';
    replaceWholeText(entry.editor, current + separator + text, 'agent');
    return true;
  },
  getContent(tabId) {
    return get().getEditor(tabId)?.editor.getValue();
  },
  replaceSelection(tabId, text) {
    const entry = get().getEditor(tabId);
    if (!entry) return false;
    const selection = entry.editor.getSelection();
    if (!selection) return false;
    entry.editor.executeEdits('agent', [{ range: selection, text, forceMoveMarkers: true }]);
    return true;
  },
  async executeQuery(tabId, options) {
    const entry = get().getEditor(tabId);
    if (!entry) return false;
    await entry.execute(options);
    return true;
  },
  waitForEditor(tabId, timeoutMs) {
    const present = get().editors.get(tabId);
    if (present) return Promise.resolve(present);
    return new Promise((resolve) => {
      const set = waiters.get(tabId) ?? new Set();
      waiters.set(tabId, set);
      const done = (entry: EditorEntry | undefined) => {
        clearTimeout(timer);
        set.delete(done);
        if (set.size === 0 && waiters.get(tabId) === set) waiters.delete(tabId);
        resolve(entry);
      };
      const timer = setTimeout(() => done(undefined), timeoutMs);
      set.add(done);
    });
  },
}));
