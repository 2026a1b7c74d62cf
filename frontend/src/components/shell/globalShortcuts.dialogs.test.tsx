import { beforeEach, describe, expect, it } from 'vitest';
import { render } from '@testing-library/react';
import type { ReactElement } from 'react';
import { initialAppData, useAppStore } from '../../stores/appStore';
import { useAiStore } from '../../stores/aiStore';
import { useDockerStore } from '../../stores/dockerStore';
import type { ConnectionInfo } from '../../types';
import { DockerPanel } from '../docker/DockerPanel';
import { ConfirmDialog } from '../ui/ConfirmDialog';
import { Dialog, DialogContent, DialogTitle } from '../ui/Dialog';
import { QuickOpen } from '../quickopen/QuickOpen';
import { SettingsDialog } from '../settings/SettingsDialog';
import { runGlobalShortcut } from './globalShortcuts';

const s = () => useAppStore.getState();
const conn = (id: string): ConnectionInfo => ({ id, name: id, driver: 'postgresql', sortOrder: 0, isConnected: true }) as ConnectionInfo;
const titles = () => s().tabs.map((t) => t.data.title);

// Mod+K is taken before the views see it, the other keys after them.
const press = (key: string, shiftKey = false) =>
  runGlobalShortcut({ key, ctrlKey: true, metaKey: false, shiftKey, target: document.activeElement ?? document.body }, s(), key === 'k' ? 'capture' : 'bubble');

/** Two workspaces, b active on b1, and one tab closed before (so that reopening has one). */
function twoWorkspaces() {
  s().setConnections([conn('a'), conn('b')]);
  s().openQueryTab('a', 'a1');
  s().openQueryTab('b', 'closed');
  s().removeTab(s().activeTabId!);
  s().openQueryTab('b', 'b1');
}

beforeEach(() => {
  useAppStore.setState(initialAppData());
  useAiStore.setState({ isOpen: false });
  // The panel's loads would ask the back end; the test needs only its modal card.
  useDockerStore.setState({ isPanelOpen: false, initPanel: async () => {}, loadEnvironments: async () => {} });
});

const dialogs: [string, ReactElement][] = [
  ['a confirm dialog', <ConfirmDialog isOpen title="Delete Connection" onConfirm={() => {}} onCancel={() => {}} />],
  ['the settings dialog', <SettingsDialog isOpen onClose={() => {}} />],
  [
    'a dialog of the UI kit',
    <Dialog open>
      <DialogContent>
        <DialogTitle>Edit connection</DialogTitle>
      </DialogContent>
    </Dialog>,
  ],
];

const tabKeys: [string, string, boolean][] = [
  ['Mod+W', 'w', false],
  ['Mod+Shift+W', 'W', true],
  ['Mod+Shift+T', 'T', true],
  ['Mod+1', '1', false],
  ['Mod+Shift+]', '}', true],
  ['Control+Tab', 'Tab', false],
];

it('Mod+T closes quick open, itself a modal dialog', () => {
  s().setQuickOpenVisible(true);
  render(<QuickOpen open onOpenChange={s().setQuickOpenVisible} />);
  expect(press('t')).toBe(true);
  expect(s().isQuickOpenVisible).toBe(false);
});

describe.each(dialogs)('behind %s', (_name, dialog) => {
  it.each(tabKeys)('%s leaves the tabs the user cannot see alone', (_keys, key, shiftKey) => {
    twoWorkspaces();
    const view = render(dialog);
    expect(press(key, shiftKey)).toBe(false);
    expect(titles()).toEqual(['a1', 'b1']);
    expect(s().activeConnectionId).toBe('b');
    expect(s().tabs.find((t) => t.data.id === s().activeTabId)?.data.title).toBe('b1');
    // Once the dialog is closed the key acts again.
    view.unmount();
    expect(press(key, shiftKey)).toBe(true);
  });

  it('Mod+T opens no quick open over it, which would switch the tabs behind it', () => {
    twoWorkspaces();
    render(dialog);
    expect(press('t')).toBe(false);
    expect(s().isQuickOpenVisible).toBe(false);
  });

  it('Mod+B, Mod+D and Mod+K change nothing behind it and act again once it is closed', () => {
    const view = render(dialog);
    for (const key of ['b', 'd', 'k']) expect(press(key)).toBe(false);
    expect(s().isSidebarCollapsed).toBe(false);
    expect(useDockerStore.getState().isPanelOpen).toBe(false);
    expect(useAiStore.getState().isOpen).toBe(false);
    view.unmount();
    for (const key of ['b', 'd', 'k']) expect(press(key)).toBe(true);
    expect(s().isSidebarCollapsed).toBe(true);
    expect(useDockerStore.getState().isPanelOpen).toBe(true);
    expect(useAiStore.getState().isOpen).toBe(true);
  });
});

describe('the Docker panel, itself a modal dialog', () => {
  it('is closed by Mod+D', () => {
    useDockerStore.setState({ isPanelOpen: true });
    render(<DockerPanel />);
    expect(press('d')).toBe(true);
    expect(useDockerStore.getState().isPanelOpen).toBe(false);
  });

  it('stays open under a confirmation opened over it', () => {
    useDockerStore.setState({ isPanelOpen: true });
    render(
      <>
        <DockerPanel />
        <ConfirmDialog isOpen title="Delete instance" onConfirm={() => {}} onCancel={() => {}} />
      </>,
    );
    expect(press('d')).toBe(false);
    expect(useDockerStore.getState().isPanelOpen).toBe(true);
  });
});
