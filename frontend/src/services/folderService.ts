import { wrapError } from '../lib/errors';
import type { Folder, FolderConfig, FolderInfo, MoveConnectionRequest, ReorderConnectionsRequest, ReorderFoldersRequest } from '../types';
import { callCommand } from './call';

export const folderService = {
  getAll: () => callCommand<FolderInfo[]>('get_folders'),
  create: (config: FolderConfig) => callCommand<Folder>('create_folder', { config }),
  update: (id: string, config: FolderConfig) => callCommand<void>('update_folder', { id, config }),
  delete: async (id: string): Promise<void> => {
    if (!id) throw wrapError('Folder ID is required');
    return callCommand<void>('delete_folder', { id });
  },
  /** Resolves true when the folder is now collapsed. */
  toggle: (id: string) => callCommand<boolean>('toggle_folder', { id }),
  moveConnection: (request: MoveConnectionRequest) => callCommand<void>('move_connection', { request }),
  reorderFolders: (request: ReorderFoldersRequest) => callCommand<void>('reorder_folders', { request }),
  reorderConnections: (request: ReorderConnectionsRequest) => callCommand<void>('reorder_connections', { request }),
};
