import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useRowHighlightStore } from './rowHighlightStore';
import { useEditorBridge, type BridgedEditor } from './editorBridge';
import { initialAppData, useAppStore } from './appStore';

describe('row highlights', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    useRowHighlightStore.getState().clearAllHighlights();
    vi.useRealTimers();
  });

  it('a second call within 3.5 s keeps only its rows, cleared 3.5 s after it', () => {
    const h = useRowHighlightStore.getState();
    h.addHighlights('public.users', [{ pkValue: '1', type: 'updated' }]);
    vi.advanceTimersByTime(2000);
    h.addHighlights('public.users', [{ pkValue: '2', type: 'inserted' }]);
    expect([...useRowHighlightStore.getState().highlights.get('public.users')!.keys()]).toEqual(['2']);
    vi.advanceTimersByTime(3499);
    expect(useRowHighlightStore.getState().highlights.has('public.users')).toBe(true);
    vi.advanceTimersByTime(1);
    expect(useRowHighlightStore.getState().highlights.has('public.users')).toBe(false);
  });

  it('clearAllHighlights cancels pending clears', () => {
    const h = useRowHighlightStore.getState();
    h.addHighlights('a', [{ pkValue: '1', type: 'updated' }]);
    h.clearAllHighlights();
    h.addHighlights('b', [{ pkValue: '1', type: 'updated' }]);
    vi.advanceTimersByTime(3500);
    expect(useRowHighlightStore.getState().highlights.size).toBe(0);
  });
});

const WHOLE = { whole: true };

function fakeEditor(initial = ''): BridgedEditor & { text: string; edits: unknown[]; selection: unknown } {
  const e = {
    text: initial,
    edits: [] as unknown[],
    selection: { startLineNumber: 1 } as unknown,
    getValue: () => e.text,
    setValue: (t: string) => {
      e.text = t;
    },
    getSelection: () => e.selection,
    executeEdits: (source: string, edits: { range: unknown; text: string }[]) => {
      // A whole-text edit stands in for the editor's model here; others are recorded.
      if (edits.length === 1 && edits[0].range === WHOLE) e.text = edits[0].text;
      else e.edits.push({ source, edits });
      return true;
    },
    getModel: () => ({ getFullModelRange: () => WHOLE }),
    pushUndoStop: () => true,
  };
  return e;
}

describe('editor bridge', () => {
  beforeEach(() => {
    useAppStore.setState(initialAppData());
    useEditorBridge.getState().editors.clear();
  });

  it('registers in place without notifying and finds the active tab for null', async () => {
    const listener = vi.fn();
    const unsubscribe = useEditorBridge.subscribe(listener);
    const tab = useAppStore.getState().openQueryTab('c1');
    const editor = fakeEditor('SELECT 1');
    const execute = vi.fn(async () => {});
    useEditorBridge.getState().registerEditor(tab, editor, execute);
    expect(listener).not.toHaveBeenCalled();
    unsubscribe();
    const b = useEditorBridge.getState();
    expect(b.getActiveEditor()?.tabId).toBe(tab);
    expect(b.getContent(null)).toBe('SELECT 1');
    expect(b.appendContent(null, 'SELECT 2')).toBe(true);
    expect(editor.text).toBe('SELECT 1\nSELECT 2');
    b.setContent(tab, '');
    b.appendContent(tab, 'x');
    expect(editor.text).toBe('x');
    expect(b.replaceSelection(tab, 'y')).toBe(true);
    expect(editor.edits).toEqual([{ source: 'agent', edits: [{ range: { startLineNumber: 1 }, text: 'y', forceMoveMarkers: true }] }]);
    editor.selection = null;
    expect(b.replaceSelection(tab, 'y')).toBe(false);
    expect(await b.executeQuery(null)).toBe(true);
    expect(execute).toHaveBeenCalledOnce();
    b.unregisterEditor(tab);
    expect(b.setContent(tab, 'z')).toBe(false);
    expect(b.getContent(tab)).toBeUndefined();
    expect(await b.executeQuery('nope')).toBe(false);
  });
});
