// What a drop in the connection list means, and the store change that shows it at once.
// Ids: "conn-" + connection id, "folder-" + folder id, and the fixed "ungrouped-drop-zone".

import type { ConnectionInfo, FolderInfo } from '../../types';
import { moveId } from '../tabs/tabModel';

export const UNGROUPED_ZONE_ID = 'ungrouped-drop-zone';
export const connectionDragId = (id: string): string => `conn-${id}`;
export const folderDragId = (id: string): string => `folder-${id}`;

export type DragRef = { type: 'connection'; id: string } | { type: 'folder'; id: string } | { type: 'ungrouped' };

export function parseDragId(id: string | null | undefined): DragRef | null {
  if (!id) return null;
  if (id === UNGROUPED_ZONE_ID) return { type: 'ungrouped' };
  if (id.startsWith('conn-')) return { type: 'connection', id: id.slice(5) };
  if (id.startsWith('folder-')) return { type: 'folder', id: id.slice(7) };
  return null;
}

export type DropPlan =
  | { kind: 'reorder-connections'; folderId: string | null; connectionIds: string[] }
  | { kind: 'move-connection'; connectionId: string; folderId: string | null }
  | { kind: 'reorder-folders'; folderIds: string[] };

const folderOf = (c: ConnectionInfo | undefined): string | null => c?.folderId ?? null;
const bySortOrder = <T extends { sortOrder: number }>(list: T[]): T[] => [...list].sort((a, b) => a.sortOrder - b.sortOrder);

/**
 * The target to highlight while dragging: a connection dragged over a connection of another
 * folder highlights that folder (or the ungrouped zone), since that is where it will land.
 */
export function highlightTarget(activeId: string | null, overId: string | null, connections: ConnectionInfo[]): string | null {
  const active = parseDragId(activeId);
  const over = parseDragId(overId);
  if (!active || !over || active.type !== 'connection' || over.type !== 'connection') return overId;
  const dragged = connections.find((c) => c.id === active.id);
  const target = connections.find((c) => c.id === over.id);
  if (!target || folderOf(dragged) === folderOf(target)) return overId;
  const folder = folderOf(target);
  return folder ? folderDragId(folder) : UNGROUPED_ZONE_ID;
}

/** The six drop rules; null when the drop does nothing. */
export function planDrop(activeId: string | null, overId: string | null, connections: ConnectionInfo[], folders: FolderInfo[]): DropPlan | null {
  if (!activeId || !overId || activeId === overId) return null;
  const active = parseDragId(activeId);
  const over = parseDragId(overId);
  if (!active || !over) return null;

  if (active.type === 'connection') {
    const dragged = connections.find((c) => c.id === active.id);
    if (!dragged) return null;
    if (over.type === 'connection') {
      const target = connections.find((c) => c.id === over.id);
      if (!target) return null;
      const folderId = folderOf(target);
      if (folderOf(dragged) !== folderId) return { kind: 'move-connection', connectionId: dragged.id, folderId };
      const ids = bySortOrder(connections.filter((c) => folderOf(c) === folderId)).map((c) => c.id);
      const reordered = moveId(ids, dragged.id, target.id);
      return reordered ? { kind: 'reorder-connections', folderId, connectionIds: reordered } : null;
    }
    if (over.type === 'folder') return folders.some((f) => f.id === over.id) ? { kind: 'move-connection', connectionId: dragged.id, folderId: over.id } : null;
    return { kind: 'move-connection', connectionId: dragged.id, folderId: null };
  }

  if (active.type === 'folder' && over.type === 'folder') {
    // Reordered in the order the user sees (by sort order), so that the drop shows at once.
    const reordered = moveId(bySortOrder(folders).map((f) => f.id), active.id, over.id);
    return reordered ? { kind: 'reorder-folders', folderIds: reordered } : null;
  }
  return null;
}

/** The folders with each listed folder's position as its sort order. */
export function applyFolderOrder(folders: FolderInfo[], folderIds: string[]): FolderInfo[] {
  const position = new Map(folderIds.map((id, i) => [id, i]));
  return folders.map((f) => (position.has(f.id) ? { ...f, sortOrder: position.get(f.id) as number } : f));
}

/** The connections with each listed connection's position as its sort order. */
export function applyConnectionOrder(connections: ConnectionInfo[], connectionIds: string[]): ConnectionInfo[] {
  const position = new Map(connectionIds.map((id, i) => [id, i]));
  return connections.map((c) => (position.has(c.id) ? { ...c, sortOrder: position.get(c.id) as number } : c));
}

/** The connection moved into the folder (or out of every folder), after its last connection. */
export function applyMove(connections: ConnectionInfo[], connectionId: string, folderId: string | null): ConnectionInfo[] {
  const last = Math.max(-1, ...connections.filter((c) => c.id !== connectionId && folderOf(c) === folderId).map((c) => c.sortOrder));
  return connections.map((c) => (c.id === connectionId ? { ...c, folderId, sortOrder: last + 1 } : c));
}
