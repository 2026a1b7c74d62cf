import type { MongoCollectionStats, MongoCursorPage, MongoIndexInfo, MongoSchemaAnalysis } from '../types';
import { callCommand, emptyToNull, missingToNull } from './call';

export interface MongoCursorQueryOptions {
  whereClause?: string | null;
  sortJson?: string | null;
  limit: number;
  cursorAfter?: string | null;
}

/** The arguments of `mongo_execute_table_query_cursor`, absent options sent as null. */
export const cursorQueryArgs = (connectionId: string, database: string, collection: string, options: MongoCursorQueryOptions) => ({
  connectionId,
  database,
  collection,
  whereClause: missingToNull(options.whereClause),
  sortJson: missingToNull(options.sortJson),
  limit: options.limit,
  cursorAfter: missingToNull(options.cursorAfter),
});

export const mongoService = {
  createCollection: (connectionId: string, database: string, name: string) =>
    callCommand<void>('mongo_create_collection', { connectionId, database, name }),
  dropCollection: (connectionId: string, database: string, name: string) =>
    callCommand<void>('mongo_drop_collection', { connectionId, database, name }),
  dropDatabase: (connectionId: string, database: string) => callCommand<void>('mongo_drop_database', { connectionId, database }),
  getCollectionStats: (connectionId: string, database: string, collection: string) =>
    callCommand<MongoCollectionStats>('mongo_get_collection_stats', { connectionId, database, collection }),
  listIndexes: (connectionId: string, database: string, collection: string) =>
    callCommand<MongoIndexInfo[]>('mongo_list_indexes', { connectionId, database, collection }),
  createIndex: (
    connectionId: string,
    database: string,
    collection: string,
    keysJson: string,
    unique: boolean,
    sparse: boolean,
    name?: string | null,
  ) =>
    callCommand<string>('mongo_create_index', {
      connectionId,
      database,
      collection,
      keysJson,
      unique,
      sparse,
      name: emptyToNull(name),
    }),
  dropIndex: (connectionId: string, database: string, collection: string, indexName: string) =>
    callCommand<void>('mongo_drop_index', { connectionId, database, collection, indexName }),
  analyzeSchema: (connectionId: string, database: string, collection: string, sampleSize?: number | null) =>
    callCommand<MongoSchemaAnalysis>('mongo_analyze_schema', { connectionId, database, collection, sampleSize: emptyToNull(sampleSize) }),
  insertDocument: (connectionId: string, database: string, collection: string, documentJson: string) =>
    callCommand<string>('mongo_insert_document', { connectionId, database, collection, documentJson }),
  updateDocument: (connectionId: string, database: string, collection: string, idJson: string, documentJson: string) =>
    callCommand<void>('mongo_update_document', { connectionId, database, collection, idJson, documentJson }),
  /** The stored document as canonical Extended JSON text (two-space indented), null when gone. */
  getDocument: (connectionId: string, database: string, collection: string, idJson: string) =>
    callCommand<string | null>('mongo_get_document', { connectionId, database, collection, idJson }),
  deleteDocument: (connectionId: string, database: string, collection: string, idJson: string) =>
    callCommand<void>('mongo_delete_document', { connectionId, database, collection, idJson }),
  executeTableQueryCursor: (connectionId: string, database: string, collection: string, options: MongoCursorQueryOptions) =>
    callCommand<MongoCursorPage>('mongo_execute_table_query_cursor', cursorQueryArgs(connectionId, database, collection, options)),
};
