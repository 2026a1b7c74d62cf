// What the language providers read of the application store: the SQL tables with their
// columns, and the MongoDB databases, collections and fields. Each is rebuilt only when the
// store hands over new schema data, so the providers' caches hold between keystrokes.

import type { ColumnInfo, ConnectionInfo, DatabaseObject, SchemaInfo } from '../../types';
import { sqlEngineOf } from '../../sql/engineStatements';
import type { MongoData } from './mongoLanguage';
import type { SqlData } from './sqlLanguage';

export interface SchemaState {
  schemas: SchemaInfo[];
  databaseObjects: DatabaseObject[];
  tableColumns: Record<string, ColumnInfo[]>;
  /** The connection the schema is of, which decides how the completion writes names. */
  activeConnectionId?: string | null;
  connections?: ConnectionInfo[];
}

/** "schema.table" → [schema, table]; a key without a dot has no schema. */
function splitKey(key: string): [string, string] {
  const dot = key.indexOf('.');
  return dot < 0 ? ['', key] : [key.slice(0, dot), key.slice(dot + 1)];
}

let lastSql: { state: unknown[]; data: SqlData } | null = null;

export function sqlDataOf(state: SchemaState): SqlData {
  const engine = sqlEngineOf(state.connections?.find((c) => c.id === state.activeConnectionId)?.driver);
  const key: unknown[] = [state.schemas, state.databaseObjects, state.tableColumns, engine];
  if (lastSql && lastSql.state.every((part, i) => part === key[i])) return lastSql.data;
  const tables = Object.entries(state.tableColumns).map(([tableKey, columns]) => {
    const [schema, name] = splitKey(tableKey);
    return { name, schema, columns: columns.map((c) => ({ name: c.name, type: c.dataType, nullable: c.isNullable, isPrimaryKey: c.isPrimaryKey })) };
  });
  const data: SqlData = { tables, schemas: state.schemas, databaseObjects: state.databaseObjects, engine };
  lastSql = { state: key, data };
  return data;
}

let lastMongo: { state: [unknown, unknown, unknown, unknown]; data: MongoData } | null = null;

export function mongoDataOf(state: SchemaState, database: string | undefined): MongoData {
  const key: [unknown, unknown, unknown, unknown] = [state.schemas, state.databaseObjects, state.tableColumns, database];
  if (lastMongo && lastMongo.state.every((part, i) => part === key[i])) return lastMongo.data;
  const collections = [...new Set(state.databaseObjects.filter((o) => !o.schema || o.schema === database).map((o) => o.name))];
  const fieldsByCollection: Record<string, string[]> = {};
  for (const [tableKey, columns] of Object.entries(state.tableColumns)) fieldsByCollection[splitKey(tableKey)[1]] = columns.map((c) => c.name);
  const data: MongoData = { databases: state.schemas.map((s) => s.name), collections, fieldsByCollection };
  lastMongo = { state: key, data };
  return data;
}
