import { beforeEach, describe, expect, it } from 'vitest';
import { initialAppData, useAppStore } from '../../stores/appStore';
import { useAiStore } from '../../stores/aiStore';
import { useDockerStore } from '../../stores/dockerStore';
import type { ConnectionInfo } from '../../types';
import { runGlobalShortcut, type ShortcutKeyEvent } from './globalShortcuts';

const s = () => useAppStore.getState();
const conn = (id: string): ConnectionInfo => ({ id, name: id, driver: 'postgresql', sortOrder: 0, isConnected: true }) as ConnectionInfo;

type Mod = 'Control' | 'Meta';
function press(key: string, mod: Mod | null, extra: Partial<ShortcutKeyEvent> = {}): boolean {
  return runGlobalShortcut({ key, ctrlKey: mod === 'Control', metaKey: mod === 'Meta', shiftKey: false, target: document.body, ...extra });
}

/** Two workspaces: a (tabs a1, a2) and b (tab b1), b active on b1. */
function twoWorkspaces() {
  s().setConnections([conn('a'), conn('b')]);
  s().openQueryTab('a', 'a1');
  s().openQueryTab('a', 'a2');
  s().openQueryTab('b', 'b1');
}
const activeTitle = () => s().tabs.find((t) => t.data.id === s().activeTabId)?.data.title;

beforeEach(() => {
  useAppStore.setState(initialAppData());
  useAiStore.setState({ isOpen: false });
  useDockerStore.setState({ isPanelOpen: false });
});

describe.each<Mod>(['Control', 'Meta'])('global shortcuts with %s', (mod) => {
  const rows: [string, () => void, string, Partial<ShortcutKeyEvent>, () => void][] = [
    ['Mod+B toggles the sidebar', () => {}, 'b', {}, () => expect(s().isSidebarCollapsed).toBe(true)],
    ['Mod+B with Caps Lock', () => {}, 'B', {}, () => expect(s().isSidebarCollapsed).toBe(true)],
    ['Mod+T toggles quick open', () => {}, 't', {}, () => expect(s().isQuickOpenVisible).toBe(true)],
        ['Mod+D toggles the Docker panel', () => {}, 'd', {}, () => expect(useDockerStore.getState().isPanelOpen).toBe(true)],
    [
      'Mod+Shift+T reopens the last closed tab',
      () => {
        twoWorkspaces();
        s().removeTab(s().activeTabId!);
      },
      'T',
      { shiftKey: true },
      () => expect(activeTitle()).toBe('b1'),
    ],
    ['Mod+Shift+W closes the active workspace', twoWorkspaces, 'W', { shiftKey: true }, () => expect(s().tabs.map((t) => t.data.title)).toEqual(['a1', 'a2'])],
    ['Mod+W closes the active tab', twoWorkspaces, 'w', {}, () => expect(s().tabs.map((t) => t.data.title)).toEqual(['a1', 'a2'])],
    ['Mod+1 shows the first workspace', twoWorkspaces, '1', {}, () => expect(s().activeConnectionId).toBe('a')],
    ['Mod+Shift+] goes to the next workspace, cyclically', twoWorkspaces, '}', { shiftKey: true }, () => expect(s().activeConnectionId).toBe('a')],
    ['Mod+Shift+[ goes to the previous workspace', twoWorkspaces, '{', { shiftKey: true }, () => expect(s().activeConnectionId).toBe('a')],
  ];
  it.each(rows)('%s', (_name, setup, key, extra, check) => {
    setup();
    expect(press(key, mod, extra)).toBe(true);
    check();
  });

  it.each([
    ['Mod+Shift+W without an active connection', 'W', { shiftKey: true }],
    ['Mod+W without an active tab', 'w', {}],
    ['Mod+3 with no third workspace', '3', {}],
    ['Mod+Shift+] without workspaces', ']', { shiftKey: true }],
  ])('%s lets the key through', (_name, key, extra) => {
    expect(press(key, mod, extra)).toBe(false);
  });

  it('Mod+W in a text field keeps the tab and leaves the key alone', () => {
    twoWorkspaces();
    const input = document.createElement('input');
    expect(press('w', mod, { target: input })).toBe(false);
    const editable = document.createElement('div');
    editable.setAttribute('contenteditable', 'true');
    expect(press('w', mod, { target: editable })).toBe(false);
    expect(s().tabs).toHaveLength(3);
  });

  it('a key a view already took (Mod+D duplicating a table row) is left alone', () => {
    expect(press('d', mod, { defaultPrevented: true })).toBe(false);
    expect(useDockerStore.getState().isPanelOpen).toBe(false);
  });

  it('Mod+K toggles the assistant before any view sees the key, and only then', () => {
    const early = (extra: Partial<ShortcutKeyEvent> = {}) =>
      runGlobalShortcut({ key: 'k', ctrlKey: mod === 'Control', metaKey: mod === 'Meta', shiftKey: false, target: document.body, ...extra }, undefined, 'capture');
    expect(press('k', mod)).toBe(false);
    expect(early()).toBe(true);
    expect(useAiStore.getState().isOpen).toBe(true);
    useAiStore.getState().close();
    expect(early()).toBe(true);
    expect(useAiStore.getState().isOpen).toBe(true);
    expect(early({ key: 'b' })).toBe(false);
    expect(s().isSidebarCollapsed).toBe(false);
  });
});

describe('Control+Tab', () => {
  it.each([
    [false, 'a1', 'a2'],
    [false, 'a2', 'a1'],
    [true, 'a1', 'a2'],
  ])('shift=%s from %s goes to %s (cyclically, within the workspace)', (shiftKey, from, to) => {
    twoWorkspaces();
    s().setActiveTab(s().tabs.find((t) => t.data.title === from)!.data.id);
    expect(press('Tab', 'Control', { shiftKey })).toBe(true);
    expect(activeTitle()).toBe(to);
  });

  it('Meta+Tab is not a tab switch', () => {
    twoWorkspaces();
    expect(press('Tab', 'Meta')).toBe(false);
  });
});
