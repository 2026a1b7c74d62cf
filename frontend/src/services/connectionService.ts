import type { ConnectionConfig, ConnectionInfo, ConnectionUriExport } from '../types';
import { callCommand } from './call';

export const connectionService = {
  getAll: () => callCommand<ConnectionInfo[]>('get_connections'),
  create: (config: ConnectionConfig) => callCommand<ConnectionInfo>('create_connection', { config }),
  update: (id: string, config: ConnectionConfig) => callCommand<ConnectionInfo>('update_connection', { id, config }),
  delete: (id: string) => callCommand<void>('delete_connection', { id }),
  connect: (id: string, password?: string) =>
    callCommand<ConnectionInfo>('connect_to_database', password === undefined ? { id } : { id, password }),
  disconnect: (id: string) => callCommand<boolean>('disconnect_from_database', { id }),
  /** `id`: the saved connection being edited; its stored password stands in for an empty one. */
  test: (config: ConnectionConfig, id?: string) => callCommand<boolean>('test_connection', id === undefined ? { config } : { config, id }),
  isConnected: (id: string) => callCommand<boolean>('is_connected', { id }),
  parseUrl: (url: string, name?: string) =>
    callCommand<ConnectionConfig>('parse_connection_url', name === undefined ? { url } : { url, name }),
  getUri: (id: string, includePassword = false) =>
    callCommand<ConnectionUriExport>('get_connection_uri', { id, includePassword }),
};
