import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { ConnectionInfo, FolderInfo } from '../../types';

const invoke = vi.fn();
vi.mock('../../platform/bridge', async (original) => {
  const bridge = await original<typeof import('../../platform/bridge')>();
  return {
    ...bridge,
    invoke: (...a: unknown[]) => invoke(...a),
    invokeDeferred: async (...a: unknown[]) => bridge.readyReply(await invoke(...a)),
  };
});

const { runDrop } = await import('./runDrop');
const { initialAppData, useAppStore } = await import('../../stores/appStore');

const conn = (id: string, folderId: string | null, isConnected = false): ConnectionInfo => ({ id, name: id, folderId, sortOrder: 0, isConnected }) as ConnectionInfo;
const folder = (id: string, sortOrder: number): FolderInfo => ({ id, name: id, sortOrder, isCollapsed: false, connectionCount: 0 });

beforeEach(() => {
  invoke.mockReset();
  useAppStore.setState(initialAppData());
});

// A drop whose store write is refused after a while (another program held the store file),
// while the page changed meanwhile: what the page shows afterwards is what the store holds,
// not the list as it was before the drop.
describe('a refused drop', () => {
  it('keeps a connect that landed while the move was pending, and shows the connection where the store left it', async () => {
    let refuse: (reason: unknown) => void = () => {};
    const stored = [conn('a', null), conn('b', null, true)];
    invoke.mockImplementation((cmd: string) => {
      if (cmd === 'move_connection') return new Promise((_, reject) => (refuse = reject));
      if (cmd === 'get_connections') return Promise.resolve(stored);
      return Promise.resolve(null);
    });
    useAppStore.setState({ connections: [conn('a', null), conn('b', null)], folders: [folder('F', 1)] });
    const dropped = runDrop({ kind: 'move-connection', connectionId: 'a', folderId: 'F' });
    expect(useAppStore.getState().connections.find((c) => c.id === 'a')?.folderId).toBe('F');
    useAppStore.getState().updateConnection(conn('b', null, true));
    refuse({ message: 'database is locked' });
    await dropped;
    const shown = useAppStore.getState().connections;
    expect(shown.find((c) => c.id === 'a')?.folderId).toBeNull();
    expect(shown.find((c) => c.id === 'b')?.isConnected).toBe(true);
  });

  it('keeps a folder created while the reorder was pending', async () => {
    let refuse: (reason: unknown) => void = () => {};
    const stored = [folder('A', 1), folder('B', 2), folder('New', 3)];
    invoke.mockImplementation((cmd: string) => {
      if (cmd === 'reorder_folders') return new Promise((_, reject) => (refuse = reject));
      if (cmd === 'get_folders') return Promise.resolve(stored);
      return Promise.resolve(null);
    });
    useAppStore.setState({ folders: [folder('A', 1), folder('B', 2)] });
    const dropped = runDrop({ kind: 'reorder-folders', folderIds: ['B', 'A'] });
    useAppStore.getState().addFolder(folder('New', 3));
    refuse({ message: 'database is locked' });
    await dropped;
    expect(useAppStore.getState().folders).toEqual(stored);
  });

  it('falls back to the list before the drop when the store cannot be read either', async () => {
    invoke.mockImplementation((cmd: string) => Promise.reject({ message: `${cmd}: database is locked` }));
    const before = [conn('a', null), conn('b', 'F')];
    useAppStore.setState({ connections: before, folders: [folder('F', 1)] });
    await runDrop({ kind: 'move-connection', connectionId: 'a', folderId: 'F' });
    expect(useAppStore.getState().connections).toEqual(before);
    await runDrop({ kind: 'reorder-folders', folderIds: ['F'] });
    expect(useAppStore.getState().folders).toEqual([folder('F', 1)]);
  });
});
