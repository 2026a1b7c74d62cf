import { describe, expect, it } from 'vitest';
import type { ConnectionInfo, FolderInfo } from '../../types';
import { classifySidebarConnectFailure, quickOpenConnectNotice } from './connectFailure';
import { applyFolderOrder, applyMove, highlightTarget, planDrop, UNGROUPED_ZONE_ID } from './dropRules';
import { shortHostLabel } from './hostLabel';
import { buildSidebarRows } from './sidebarRows';

const conn = (id: string, folderId: string | null, sortOrder: number): ConnectionInfo => ({ id, name: id, folderId, sortOrder }) as ConnectionInfo;
const folder = (id: string, sortOrder: number, isCollapsed = false): FolderInfo => ({ id, name: id, sortOrder, isCollapsed, connectionCount: 0 });

describe('shortHostLabel', () => {
  it.each([
    ['localhost', 5432, 'localhost:5432'],
    ['127.0.0.1', 6379, '127.0.0.1:6379'],
    ['mydb.abc123.eu-west-1.rds.amazonaws.com', 5432, 'mydb...rds:5432'],
    ['db.internal.example.co', 5432, 'db.internal.…ple.co:5432'],
    ['a'.repeat(20), 1, `${'a'.repeat(20)}:1`],
    ['localhost-but-a-very-long-name', 1, 'localhost-bu…g-name:1'],
  ])('%s:%s → %s', (host, port, expected) => {
    expect(shortHostLabel(host, port)).toBe(expected);
  });
});

describe('drop rules', () => {
  // Ungrouped u1, u2; folder A (a1, a2, a3); folder B (b1); folders in sort order B, A.
  const connections = [conn('u1', null, 0), conn('u2', null, 1), conn('a3', 'A', 2), conn('a1', 'A', 0), conn('a2', 'A', 1), conn('b1', 'B', 0)];
  const folders = [folder('A', 1), folder('B', 0)];

  it.each([
    ['connection on a connection of the same folder', 'conn-a1', 'conn-a3', { kind: 'reorder-connections', folderId: 'A', connectionIds: ['a2', 'a3', 'a1'] }],
    ['both ungrouped', 'conn-u2', 'conn-u1', { kind: 'reorder-connections', folderId: null, connectionIds: ['u2', 'u1'] }],
    ['connection on a connection of another folder', 'conn-a1', 'conn-b1', { kind: 'move-connection', connectionId: 'a1', folderId: 'B' }],
    ['folder connection on an ungrouped connection', 'conn-b1', 'conn-u1', { kind: 'move-connection', connectionId: 'b1', folderId: null }],
    ['connection on a folder', 'conn-u1', 'folder-A', { kind: 'move-connection', connectionId: 'u1', folderId: 'A' }],
    ['connection on the ungrouped zone', 'conn-a2', UNGROUPED_ZONE_ID, { kind: 'move-connection', connectionId: 'a2', folderId: null }],
    ['folder on a folder, in shown order', 'folder-A', 'folder-B', { kind: 'reorder-folders', folderIds: ['A', 'B'] }],
    ['folder on a connection', 'folder-A', 'conn-u1', null],
    ['folder on the ungrouped zone', 'folder-A', UNGROUPED_ZONE_ID, null],
    ['on itself', 'conn-u1', 'conn-u1', null],
    ['without a target', 'conn-u1', null, null],
  ])('%s', (_name, active, over, expected) => {
    expect(planDrop(active, over, connections, folders)).toEqual(expected);
  });

  it.each([
    ['conn-a1', 'conn-b1', 'folder-B'],
    ['conn-b1', 'conn-u2', UNGROUPED_ZONE_ID],
    ['conn-a1', 'conn-a2', 'conn-a2'],
    ['folder-A', 'folder-B', 'folder-B'],
  ])('dragging %s over %s highlights %s', (active, over, expected) => {
    expect(highlightTarget(active, over, connections)).toBe(expected);
  });

  it('a folder reorder writes each position as the sort order, so the drop shows at once', () => {
    const next = applyFolderOrder(folders, ['A', 'B']);
    expect([...next].sort((x, y) => x.sortOrder - y.sortOrder).map((f) => f.id)).toEqual(['A', 'B']);
  });

  it('a move puts the connection after the last one of the target folder', () => {
    const next = applyMove(connections, 'u1', 'A');
    expect(next.find((c) => c.id === 'u1')).toMatchObject({ folderId: 'A', sortOrder: 3 });
  });

  it('rows: "Remove from folder" only while dragging a connection with nothing ungrouped; strips for the target folder', () => {
    const grouped = [conn('a1', 'A', 0)];
    const kinds = (dragging: boolean, target: string | null, list = grouped) =>
      buildSidebarRows({ connections: list, folders: [folder('A', 0), folder('B', 1, true)], draggingConnection: dragging, targetFolderId: target }).map((r) => r.kind);
    expect(kinds(false, null)).toEqual(['folder', 'connection', 'folder']);
    expect(kinds(true, null)).toEqual(['remove-strip', 'folder', 'connection', 'folder']);
    expect(kinds(true, null, [...grouped, conn('u', null, 0)])).toEqual(['connection', 'folder', 'connection', 'folder']);
    expect(kinds(true, 'A')).toEqual(['remove-strip', 'folder', 'drop-strip', 'connection', 'folder']);
    expect(kinds(true, 'B')).toEqual(['remove-strip', 'folder', 'connection', 'folder', 'drop-strip']);
    expect(kinds(false, null, [])).toEqual(['folder', 'empty-folder', 'folder']);
  });
});

describe('connect failures', () => {
  it.each([
    ['KEYCHAIN_DENIED: password prompt refused', 'notice', 'Credential access denied', 'The system denied access to the stored password for "Shop".'],
    ['KEYCHAIN_UNAVAILABLE: no bus', 'notice', 'Credential store unavailable', 'Cannot access the system credential store to retrieve the password for "Shop".'],
    ['KEYCHAIN_CORRUPTED: bad item', 'notice', 'Stored credential corrupted', 'The saved password for "Shop" is corrupted.'],
    ['FATAL: password authentication failed for user "x"', 'password', '', ''],
    ['SCRAM Authentication failed', 'password', '', ''],
    ['could not connect: Connection refused', 'notice', 'Failed to connect to "Shop"', 'could not connect: Connection refused'],
  ])('sidebar: %s', (message, kind, title, text) => {
    const failure = classifySidebarConnectFailure(message, 'Shop');
    expect(failure.kind).toBe(kind);
    if (failure.kind === 'notice') expect(failure.notice).toMatchObject({ title, message: text });
    // The prompt shows why the server refused.
    else expect(failure.reason).toBe(message);
  });

  it('quick open: a login failure points to the sidebar with the platform key', () => {
    expect(quickOpenConnectNotice('fe_sendauth: no password supplied', 'Shop')).toEqual({
      title: 'Password required',
      message: 'Use the sidebar to connect to "Shop" and enter your password when prompted.',
      hint: 'Ctrl+B to open the sidebar, then click this connection',
    });
    expect(quickOpenConnectNotice('KEYCHAIN_DENIED: no password for you', 'Shop').title).toBe('Credential access denied');
  });
});
