// Carrying out a drop in the connection list: the page shows the change at once, then the
// store is told.
//
// A refused write is answered with the lists the store holds. Putting back the list from
// before the drop would also undo what landed while the write waited for the store file (a
// connect, a folder made or collapsed); only when the store cannot be read either is that
// list the best there is.

import { logger } from '../../lib/logger';
import { connectionService, folderService } from '../../services';
import { useAppStore } from '../../stores/appStore';
import type { ConnectionInfo, FolderInfo } from '../../types';
import { applyConnectionOrder, applyFolderOrder, applyMove, type DropPlan } from './dropRules';

async function showStoredFolders(previous: FolderInfo[]): Promise<void> {
  try {
    useAppStore.getState().setFolders(await folderService.getAll());
  } catch (error) {
    logger.warn('Failed to reload folders', error);
    useAppStore.getState().setFolders(previous);
  }
}

async function showStoredConnections(previous: ConnectionInfo[]): Promise<void> {
  try {
    useAppStore.getState().setConnections(await connectionService.getAll());
  } catch (error) {
    logger.warn('Failed to reload connections', error);
    useAppStore.getState().setConnections(previous);
  }
}

export async function runDrop(plan: DropPlan): Promise<void> {
  const store = useAppStore.getState();
  if (plan.kind === 'reorder-folders') {
    const previous = store.folders;
    store.setFolders(applyFolderOrder(previous, plan.folderIds));
    try {
      await folderService.reorderFolders({ folderIds: plan.folderIds });
    } catch (error) {
      logger.warn('Failed to reorder folders', error);
      await showStoredFolders(previous);
    }
    return;
  }
  const previous = store.connections;
  if (plan.kind === 'reorder-connections') {
    store.setConnections(applyConnectionOrder(previous, plan.connectionIds));
  } else {
    store.setConnections(applyMove(previous, plan.connectionId, plan.folderId));
  }
  try {
    if (plan.kind === 'reorder-connections') {
      await folderService.reorderConnections({ folderId: plan.folderId ?? undefined, connectionIds: plan.connectionIds });
    } else {
      await folderService.moveConnection({ connectionId: plan.connectionId, folderId: plan.folderId ?? undefined });
    }
  } catch (error) {
    logger.warn('Failed to move the connection', error);
    await showStoredConnections(previous);
    return;
  }
  // Done: the list shown is right even when it cannot be read again now.
  await showStoredConnections(useAppStore.getState().connections);
}
