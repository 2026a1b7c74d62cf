import type { ColumnInfo, DatabaseCapabilities, DatabaseObject, ERDiagramData, QueryResult, SchemaInfo, TableInfo } from '../types';
import type { DeferredReply } from '../platform/bridge';
import { callCommand, callCommandDeferred } from './call';

// A missing schema is sent as missing (the key is left out); the back end applies its default.
function args(base: Record<string, unknown>, extra: Record<string, unknown>): Record<string, unknown> {
  const out = { ...base };
  for (const [k, v] of Object.entries(extra)) if (v !== undefined) out[k] = v;
  return out;
}

export const schemaService = {
  getSchemas: (connectionId: string) => callCommand<SchemaInfo[]>('get_schemas', { connectionId }),
  getObjects: (connectionId: string, schema?: string) =>
    callCommand<DatabaseObject[]>('get_database_objects', args({ connectionId }, { schema })),
  getTableInfo: (connectionId: string, table: string, schema?: string) =>
    callCommand<TableInfo>('get_table_info', args({ connectionId, table }, { schema })),
  getTableDDL: (connectionId: string, table: string, schema?: string) =>
    callCommand<string>('get_table_ddl', args({ connectionId, table }, { schema })),
  getFunctionDDL: (connectionId: string, functionName: string, schema?: string) =>
    callCommand<string>('get_function_ddl', args({ connectionId, functionName }, { schema })),
  getColumns: (connectionId: string, table: string, schema?: string) =>
    callCommand<ColumnInfo[]>('get_table_columns', args({ connectionId, table }, { schema })),
  getAllColumns: (connectionId: string, schema?: string) =>
    callCommand<Record<string, ColumnInfo[]>>('get_all_table_columns', args({ connectionId }, { schema })),
  /** `getAllColumns` taken in as soon as it arrives; the map (megabytes for a big schema) is read later. */
  getAllColumnsDeferred: (connectionId: string, schema?: string): Promise<DeferredReply<Record<string, ColumnInfo[]>>> =>
    callCommandDeferred<Record<string, ColumnInfo[]>>('get_all_table_columns', args({ connectionId }, { schema })),
  getCurrentDatabase: (connectionId: string) => callCommand<string>('get_current_database', { connectionId }),
  getServerVersion: (connectionId: string) => callCommand<string>('get_server_version', { connectionId }),
  previewTable: (connectionId: string, table: string, schema?: string, limit?: number) =>
    callCommand<QueryResult>('preview_table_data', args({ connectionId, table }, { schema, limit })),
  getERDiagram: (connectionId: string, schema?: string) =>
    callCommand<ERDiagramData>('get_er_diagram', args({ connectionId }, { schema })),
  getCapabilities: (connectionId: string) => callCommand<DatabaseCapabilities>('get_connection_capabilities', { connectionId }),
};
