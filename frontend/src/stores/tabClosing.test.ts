import { beforeEach, describe, expect, it } from 'vitest';
import { initialAppData, useAppStore } from './appStore';
import { reportPendingEdits, requestClose, tabsClosedBy, useDiscardQuestion, type CloseRequest } from './tabClosing';
import type { ConnectionInfo } from '../types';

const s = () => useAppStore.getState();
const conn = (id: string): ConnectionInfo => ({ id, name: id, driver: 'postgresql', sortOrder: 0, isConnected: true }) as ConnectionInfo;
const titles = (): string[] => s().tabs.map((t) => String(t.data.title));
const idOf = (title: string) => s().tabs.find((t) => t.data.title === title)!.data.id;

/** Workspace a holds a1, a2, a3; workspace b holds b1. */
beforeEach(() => {
  useAppStore.setState(initialAppData());
  useDiscardQuestion.setState({ question: null });
  s().setConnections([conn('a'), conn('b')]);
  for (const [c, t] of [['a', 'a1'], ['a', 'a2'], ['b', 'b1'], ['a', 'a3']]) s().openQueryTab(c, t);
});

describe('closing tabs with unsaved edits', () => {
  it.each<[string, () => CloseRequest, string[]]>([
    ['one tab', () => ({ kind: 'tab', id: idOf('a2') }), ['a2']],
    ['the others of its workspace', () => ({ kind: 'others', id: idOf('a2') }), ['a1', 'a3']],
    ['those to its left, in its workspace', () => ({ kind: 'left', id: idOf('a3') }), ['a1', 'a2']],
    ['those to its right, in its workspace', () => ({ kind: 'right', id: idOf('a1') }), ['a2', 'a3']],
    ['a workspace', () => ({ kind: 'workspace', connectionId: 'b' }), ['b1']],
    ['all', () => ({ kind: 'all' }), ['a1', 'a2', 'b1', 'a3']],
  ])('names the tabs the store closes: %s', (_, request, closed) => {
    const r = request();
    const before = titles();
    expect(tabsClosedBy(s().tabs, r).map((id) => s().tabs.find((t) => t.data.id === id)!.data.title)).toEqual(closed);
    requestClose(r);
    expect(titles()).toEqual(before.filter((t) => !closed.includes(t)));
  });

  it('asks before edits go, keeps everything until Discard, and forgets the count with the tab', () => {
    reportPendingEdits(idOf('a1'), 2);
    reportPendingEdits(idOf('a3'), 1);
    requestClose({ kind: 'workspace', connectionId: 'a' });
    expect(useDiscardQuestion.getState().question?.count).toBe(3);
    expect(titles()).toHaveLength(4);
    useDiscardQuestion.getState().question!.proceed();
    expect(titles()).toEqual(['b1']);

    // A tab opened again under a new id starts without edits; one whose edits were saved asks nothing.
    useDiscardQuestion.setState({ question: null });
    s().openQueryTab('a', 'a4');
    reportPendingEdits(idOf('a4'), 1);
    reportPendingEdits(idOf('a4'), 0);
    requestClose({ kind: 'tab', id: idOf('a4') });
    expect(useDiscardQuestion.getState().question).toBeNull();
    expect(titles()).toEqual(['b1']);
  });
});
