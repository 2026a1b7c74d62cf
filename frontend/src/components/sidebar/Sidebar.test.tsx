import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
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

const { Sidebar } = await import('./Sidebar');
const { useGlobalShortcuts } = await import('../shell/useGlobalShortcuts');
const { DatabaseStructureTree } = await import('../structure/DatabaseStructureTree');
const { initialAppData, useAppStore } = await import('../../stores/appStore');
// Fetched after the first paint in the page; here up front, so that waits are for the state only.
await Promise.all([import('./ConnectionListRows'), import('./ConnectionListMenu'), import('./SidebarDialogs'), import('../ui/ConfirmDialog'), import('../ui/DbIcon'), import('../ui/Tooltip')]);

const conn = (id: string, folderId: string | null, extra: Partial<ConnectionInfo> = {}): ConnectionInfo =>
  ({ id, name: id, driver: 'postgresql', host: 'localhost', port: 5432, database: 'db', username: 'u', folderId, sortOrder: 0, isConnected: false, capabilities: { hasSql: true }, ...extra }) as ConnectionInfo;
const folder = (id: string, connectionCount: number): FolderInfo => ({ id, name: id, sortOrder: 0, isCollapsed: false, connectionCount });

function serve(connections: ConnectionInfo[], folders: FolderInfo[], extra: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  invoke.mockImplementation(async (cmd: string, args: Record<string, unknown>) => {
    if (extra[cmd]) return extra[cmd](args);
    if (cmd === 'get_connections') return connections;
    if (cmd === 'get_folders') return folders;
    if (cmd === 'docker_list_environments') return [];
    if (cmd === 'docker_check_available') return { available: false };
    return null;
  });
}

// jsdom lays nothing out: give every element a size so that the virtualised list draws its rows.
vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue({ x: 0, y: 0, top: 0, left: 0, bottom: 600, right: 260, width: 260, height: 600, toJSON: () => ({}) });
Object.defineProperty(HTMLElement.prototype, 'clientHeight', { configurable: true, get: () => 600 });
Object.defineProperty(HTMLElement.prototype, 'clientWidth', { configurable: true, get: () => 260 });

beforeEach(() => {
  invoke.mockReset();
  useAppStore.setState(initialAppData());
});

describe('Sidebar', () => {
  it.each<[number, string | null]>([
    [0, null],
    [1, '1 connection will be moved to ungrouped.'],
    [2, '2 connections will be moved to ungrouped.'],
  ])('deleting a folder holding %d connections (by the store, not the stale count) warns: %s', async (count, warning) => {
    // The folder list was read when empty; the connections were moved in since.
    serve(
      Array.from({ length: count }, (_, i) => conn(`c${i}`, 'Prod')),
      [folder('Prod', 0)],
    );
    render(<Sidebar />);
    const folderRow = await screen.findByRole('button', { name: 'Prod' });
    fireEvent.click(within(folderRow).getByRole('button', { name: 'Delete' }));
    const dialog = await screen.findByRole('alertdialog');
    expect(dialog).toHaveTextContent('Delete Folder');
    if (warning) expect(within(dialog).getByRole('alert')).toHaveTextContent(warning);
    else expect(within(dialog).queryByRole('alert')).toBeNull();
  });

  it('a deleted folder is gone and its connections ungrouped even when the list cannot be read again just then', async () => {
    let reads = 0;
    serve([], [folder('Prod', 1)], {
      get_connections: () => {
        reads += 1;
        if (reads > 1) throw { message: 'database is locked' };
        return [conn('c0', 'Prod'), conn('c1', null)];
      },
    });
    render(<Sidebar />);
    const folderRow = await screen.findByRole('button', { name: 'Prod' });
    fireEvent.click(within(folderRow).getByRole('button', { name: 'Delete' }));
    fireEvent.click(within(await screen.findByRole('alertdialog')).getByRole('button', { name: 'Delete' }));
    await waitFor(() => expect(screen.queryByRole('alertdialog')).toBeNull());
    expect(invoke.mock.calls.filter((c) => c[0] === 'delete_folder')).toHaveLength(1);
    expect(useAppStore.getState().folders).toEqual([]);
    expect(useAppStore.getState().connections.map((c) => [c.id, c.folderId ?? null])).toEqual([
      ['c0', null],
      ['c1', null],
    ]);
    const { useNotificationStore } = await import('../../stores/notificationStore');
    expect(useNotificationStore.getState().notifications.map((n) => [n.type, n.title])).toContainEqual(['success', 'Deleted folder "Prod"']);
    expect(useNotificationStore.getState().notifications.some((n) => n.title.startsWith('Failed to delete folder'))).toBe(false);
  });

  it.each([true, false])('a folder shows the collapsed state the store replies (%s), also when another page toggled it meanwhile', async (stored) => {
    // The page read the folder expanded; another page may have collapsed it since, so the
    // click's toggle can answer either state.
    serve([conn('c0', 'Prod')], [folder('Prod', 1)], { toggle_folder: () => stored });
    render(<Sidebar />);
    fireEvent.click(await screen.findByRole('button', { name: 'Prod' }));
    await waitFor(() => expect(invoke.mock.calls.some((c) => c[0] === 'toggle_folder')).toBe(true));
    await act(async () => {});
    expect(useAppStore.getState().folders.find((f) => f.id === 'Prod')?.isCollapsed).toBe(stored);
  });

  it('selecting a connected connection whose schema state is cached does not reload its structure', async () => {
    serve([conn('a', null, { isConnected: true }), conn('b', null, { isConnected: true })], [], {
      get_schemas: () => [{ name: 'public', tables: [], views: [] }],
      get_database_objects: () => [],
      get_all_table_columns: () => ({}),
    });
    render(<Sidebar />);
    fireEvent.click(await screen.findByRole('button', { name: 'a, session active' }));
    await waitFor(() => expect(invoke.mock.calls.filter((c) => c[0] === 'get_schemas')).toHaveLength(1));
    fireEvent.click(screen.getByRole('button', { name: 'b, session active' }));
    await waitFor(() => expect(invoke.mock.calls.filter((c) => c[0] === 'get_schemas')).toHaveLength(2));
    fireEvent.click(screen.getByRole('button', { name: 'a, session active' }));
    await act(async () => {});
    expect(useAppStore.getState().activeConnectionId).toBe('a');
    expect(invoke.mock.calls.filter((c) => c[0] === 'get_schemas')).toHaveLength(2);
  });

  it('a connect failure naming authentication opens the prompt; KEYCHAIN_DENIED wins over a password mention', async () => {
    let failure = 'FATAL: password authentication failed for user "u"';
    serve([conn('a', null)], [], {
      connect_to_database: () => {
        throw { message: failure };
      },
    });
    render(<Sidebar />);
    fireEvent.click(await screen.findByRole('button', { name: 'a, not connected' }));
    expect(await screen.findByRole('dialog', { name: 'Authentication Required' })).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    failure = 'KEYCHAIN_DENIED: password access refused';
    const { useNotificationStore } = await import('../../stores/notificationStore');
    fireEvent.click(screen.getByRole('button', { name: 'a, not connected' }));
    await waitFor(() => expect(useNotificationStore.getState().notifications.at(-1)?.title).toBe('Credential access denied'));
    expect(screen.queryByRole('dialog', { name: 'Authentication Required' })).toBeNull();
  });
});

describe('deleting a connection while it connects', () => {
  /** Starts a connect of a, deletes a while it is on its way; returns how to answer the connect. */
  async function deleteWhileConnecting() {
    const answer = { resolve: (_info: ConnectionInfo) => {}, reject: (_error: unknown) => {} };
    serve([conn('a', null), conn('b', null)], [], {
      connect_to_database: () => new Promise((resolve, reject) => Object.assign(answer, { resolve, reject })),
      get_connections: () => (invoke.mock.calls.some((c) => c[0] === 'delete_connection') ? [conn('b', null)] : [conn('a', null), conn('b', null)]),
      get_schemas: () => [{ name: 'public', tables: [], views: [] }],
      get_database_objects: () => [],
      get_all_table_columns: () => ({}),
    });
    render(<Sidebar />);
    fireEvent.click(await screen.findByRole('button', { name: 'a, not connected' }));
    await waitFor(() => expect(invoke.mock.calls.some((c) => c[0] === 'connect_to_database')).toBe(true));
    fireEvent.contextMenu(screen.getByRole('button', { name: 'a, not connected' }));
    fireEvent.click(await screen.findByRole('menuitem', { name: 'Delete' }));
    fireEvent.click(within(await screen.findByRole('alertdialog')).getByRole('button', { name: 'Delete' }));
    await waitFor(() => expect(useAppStore.getState().connections.map((c) => c.id)).toEqual(['b']));
    return answer;
  }

  it('the connect that finishes after the delete leaves the deleted connection inactive and closes its session', async () => {
    const { useNotificationStore } = await import('../../stores/notificationStore');
    const answer = await deleteWhileConnecting();
    await act(async () => answer.resolve(conn('a', null, { isConnected: true })));
    await act(async () => {});
    expect(useAppStore.getState().activeConnectionId).toBeNull();
    expect(invoke.mock.calls.filter((c) => c[0] === 'get_schemas')).toHaveLength(0);
    expect(invoke.mock.calls.filter((c) => c[0] === 'disconnect_from_database').map((c) => c[1])).toEqual([{ id: 'a' }]);
    expect(useNotificationStore.getState().notifications.map((n) => n.title)).not.toContain('Connected to a');
  });

  // The back end fails a connect that finished after the delete with 'Connection not found'.
  it.each(['FATAL: password authentication failed for user "u"', 'Connection not found'])('the connect that fails after the delete (%s) asks for no password and raises no notice', async (message) => {
    const { useNotificationStore } = await import('../../stores/notificationStore');
    const answer = await deleteWhileConnecting();
    const before = useNotificationStore.getState().notifications.length;
    await act(async () => answer.reject({ message }));
    await act(async () => {});
    expect(screen.queryByRole('dialog', { name: 'Authentication Required' })).toBeNull();
    expect(useNotificationStore.getState().notifications.slice(before).map((n) => n.title)).toEqual([]);
  });
});

describe('a connection row toolbar', () => {
  // Connect and Disconnect take the same place in the toolbar: once the first click's call is
  // answered, the other one is under the pointer for the second click of a double click.
  it.each([
    ['Disconnect', true, 'Connect', 'connect_to_database'],
    ['Connect', false, 'Disconnect', 'disconnect_from_database'],
  ] as const)('a double click on %s does that alone', async (first, connected, second, secondCommand) => {
    let isConnected = connected;
    serve([], [], {
      get_connections: () => [conn('a', null, { isConnected })],
      connect_to_database: () => {
        isConnected = true;
        return conn('a', null, { isConnected: true });
      },
      disconnect_from_database: () => {
        isConnected = false;
        return null;
      },
      get_schemas: () => [],
      get_database_objects: () => [],
      get_all_table_columns: () => ({}),
    });
    render(<Sidebar />);
    const row = await screen.findByRole('button', { name: connected ? 'a, session active' : 'a, not connected' });
    fireEvent.click(within(row).getByRole('button', { name: first }), { detail: 1 });
    const moved = await screen.findByRole('button', { name: connected ? 'a, not connected' : 'a, session active' });
    fireEvent.click(within(moved).getByRole('button', { name: second }), { detail: 2 });
    await act(async () => {});
    expect(invoke.mock.calls.filter((c) => c[0] === secondCommand)).toHaveLength(0);
    expect(screen.getByRole('button', { name: connected ? 'a, not connected' : 'a, session active' })).toBeInTheDocument();
  });
});

describe('keys on a connection row toolbar', () => {
  function Shortcuts() {
    useGlobalShortcuts();
    return null;
  }

  it("the window's shortcuts still work while a toolbar button has the focus; Enter presses the button alone", async () => {
    serve([conn('a', null)], []);
    render(
      <>
        <Shortcuts />
        <Sidebar />
      </>,
    );
    const row = await screen.findByRole('button', { name: 'a, not connected' });
    const edit = within(row).getByRole('button', { name: 'Edit' });
    edit.focus();
    fireEvent.keyDown(edit, { key: 'b', ctrlKey: true });
    expect(useAppStore.getState().isSidebarCollapsed).toBe(true);
    act(() => useAppStore.getState().toggleSidebar());
    const again = within(await screen.findByRole('button', { name: 'a, not connected' })).getByRole('button', { name: 'Edit' });
    fireEvent.keyDown(again, { key: 'Enter' });
    await act(async () => {});
    expect(invoke.mock.calls.some((c) => c[0] === 'connect_to_database')).toBe(false);
  });
});

describe('the structure tree', () => {
  const actEnvironment = globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean };
  const wasAct = actEnvironment.IS_REACT_ACT_ENVIRONMENT;
  afterEach(() => {
    actEnvironment.IS_REACT_ACT_ENVIRONMENT = wasAct;
  });

  // A render left to React's own schedule may come only after another frame in the page: the
  // spinner would stay up for it.
  it('replaces its spinner with the schema in the task the last of its replies arrives in', async () => {
    let columnsArrive: (value: unknown) => void = () => {};
    invoke.mockImplementation((cmd: string) => {
      if (cmd === 'get_schemas') return Promise.resolve([{ name: 'public', tables: [], views: [] }]);
      if (cmd === 'get_database_objects') return Promise.resolve([{ name: 'orders', schema: 'public', objectType: 'table' }]);
      if (cmd === 'get_all_table_columns') return new Promise((resolve) => (columnsArrive = resolve));
      return Promise.resolve(null);
    });
    useAppStore.setState({ connections: [conn('pg', null, { isConnected: true })], activeConnectionId: 'pg' });
    render(<DatabaseStructureTree />);
    await waitFor(() => expect(invoke.mock.calls.some((c) => c[0] === 'get_all_table_columns')).toBe(true));
    expect(screen.getByTestId('tree-loading')).toBeInTheDocument();

    // From here React renders as in the page: only what the reply's own task runs may count.
    actEnvironment.IS_REACT_ACT_ENVIRONMENT = false;
    columnsArrive({ orders: [] });
    for (let i = 0; i < 50; i++) await Promise.resolve();
    expect(screen.queryByTestId('tree-loading')).toBeNull();
    expect(document.querySelector('[data-schema="public"]')).toHaveTextContent('1');
  });
});
