// The connection list as flat rows for the virtualised list, in the order shown: the ungrouped
// connections (or, while a connection is dragged and none is ungrouped, the "Remove from folder"
// strip), then each folder followed by its strip, its connections or its empty note.

import type { ConnectionInfo, FolderInfo } from '../../types';

export type SidebarRow =
  | { kind: 'connection'; connection: ConnectionInfo; inFolder: boolean }
  | { kind: 'remove-strip' }
  | { kind: 'folder'; folder: FolderInfo; connections: ConnectionInfo[] }
  | { kind: 'drop-strip'; folderId: string }
  | { kind: 'empty-folder'; folderId: string };

export interface RowInputs {
  connections: ConnectionInfo[];
  folders: FolderInfo[];
  draggingConnection: boolean;
  /** "folder-" + id of the folder targeted by the drag, if any. */
  targetFolderId: string | null;
}

const bySortOrder = <T extends { sortOrder: number }>(list: T[]): T[] => [...list].sort((a, b) => a.sortOrder - b.sortOrder);

export function buildSidebarRows({ connections, folders, draggingConnection, targetFolderId }: RowInputs): SidebarRow[] {
  const rows: SidebarRow[] = [];
  const ungrouped = bySortOrder(connections.filter((c) => !c.folderId));
  for (const c of ungrouped) rows.push({ kind: 'connection', connection: c, inFolder: false });
  if (ungrouped.length === 0 && draggingConnection && folders.length > 0) rows.push({ kind: 'remove-strip' });
  for (const folder of bySortOrder(folders)) {
    const inside = bySortOrder(connections.filter((c) => c.folderId === folder.id));
    rows.push({ kind: 'folder', folder, connections: inside });
    const targeted = targetFolderId === folder.id;
    if (folder.isCollapsed) {
      if (targeted) rows.push({ kind: 'drop-strip', folderId: folder.id });
      continue;
    }
    if (targeted) rows.push({ kind: 'drop-strip', folderId: folder.id });
    if (inside.length === 0) rows.push({ kind: 'empty-folder', folderId: folder.id });
    for (const c of inside) rows.push({ kind: 'connection', connection: c, inFolder: true });
  }
  return rows;
}

/** The drag-and-drop ids in display order (the sortable list's items). */
export function sortableIds(rows: SidebarRow[]): string[] {
  const ids: string[] = [];
  for (const row of rows) {
    if (row.kind === 'connection') ids.push(`conn-${row.connection.id}`);
    else if (row.kind === 'folder') ids.push(`folder-${row.folder.id}`);
  }
  return ids;
}
