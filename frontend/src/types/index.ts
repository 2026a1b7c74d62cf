// Records exchanged with the back end. JSON keys as the page sees them;
// `?`/null mark values that may be missing. Integers beyond ±2^53 arrive as `bigint`.

export type DriverKind = 'postgresql' | 'sqlite' | 'redis' | 'mongodb';

/** One cell: null, boolean, number (bigint beyond ±2^53), text, or any JSON value. */
export type CellValue = null | boolean | number | bigint | string | Record<string, unknown> | unknown[];

export interface Column {
  name: string;
  dataType: string;
  isNullable: boolean;
  isPrimaryKey: boolean;
  /** The table column this column reads as it stands: `table` as that table's info names it, `column` its ordinal position. */
  origin?: { table: string; column: number };
}

export type Row = Record<string, CellValue>;

export interface QueryResult {
  columns: Column[];
  rows: Row[];
  affectedRows: number | bigint;
  executionTimeMs: number;
  query: string;
}

export interface StreamChunk {
  rows: Row[];
  chunkIndex: number;
  totalRowsSoFar: number;
  done: boolean;
  /** Set on the last chunk when the statement failed or was cancelled after its first rows. */
  error?: string;
}

export interface QueryExecutionResult {
  query: string;
  rowsAffected: number | bigint;
  executionTimeMs: number;
}

export interface TransactionResult {
  success: boolean;
  queriesExecuted: number;
  totalRowsAffected: number | bigint;
  executionTimeMs: number;
  results: QueryExecutionResult[];
  error?: string | null;
  failedAtIndex?: number | null;
}

/** The back end's analysis of a text (its safety gate's grade). */
export interface BackendQueryAnalysis {
  riskLevel: 'safe' | 'warning' | 'dangerous' | 'blocked';
  operationType: string;
  message: string | null;
  details: string | null;
  requiresConfirmation: boolean;
  estimatedAffectedRows: string | null;
  suggestions: string[];
}

/** The back end's grade of a whole script before it runs: the gravest statement's analysis, and the statements its engine runs. */
export interface BackendScriptAnalysis extends BackendQueryAnalysis {
  statementCount: number;
  dangerousStatementCount: number;
  /** 1-based: the statement the analysis is about; 0 for a text without statements. */
  statementIndex: number;
  statements: string[];
}

export interface SchemaInfo {
  name: string;
  tables: string[];
  views: string[];
}

export type DatabaseObjectType = 'schema' | 'table' | 'view' | 'function' | 'procedure' | 'index' | 'trigger' | 'sequence';

export interface DatabaseObject {
  name: string;
  objectType: DatabaseObjectType;
  schema?: string | null;
  comment?: string | null;
}

export interface ColumnInfo {
  name: string;
  dataType: string;
  isNullable: boolean;
  defaultValue?: string | null;
  isPrimaryKey: boolean;
  isUnique: boolean;
  comment?: string | null;
  ordinalPosition: number;
  enumValues?: string[] | null;
  /** An identity column: the server numbers new rows itself. */
  isIdentity?: boolean;
  /** A generated column: the server computes it and takes no value for it. */
  isGenerated?: boolean;
  /** The type as declared (numeric(8,2), character varying(255), integer[]), where it says more than dataType. */
  fullType?: string;
}

export interface ForeignKey {
  name: string;
  columns: string[];
  referencedTable: string;
  /** The referenced table's schema, which may be another than the table's own; none where the engine has no schemas. */
  referencedSchema?: string | null;
  referencedColumns: string[];
  onDelete?: string | null;
  onUpdate?: string | null;
}

export interface IndexInfo {
  name: string;
  columns: string[];
  isUnique: boolean;
  isPrimary: boolean;
  indexType?: string | null;
}

export interface TableInfo {
  name: string;
  schema?: string | null;
  columns: ColumnInfo[];
  primaryKey?: string[] | null;
  foreignKeys: ForeignKey[];
  indexes: IndexInfo[];
  rowCount?: number | bigint | null;
  /** The driver's name for this very table, as result columns' origins give it. */
  origin?: string;
}

export interface ERPosition {
  x: number;
  y: number;
}
export interface ERColumnInfo {
  name: string;
  dataType: string;
  isNullable: boolean;
  isPrimaryKey: boolean;
  isForeignKey: boolean;
}
export interface ERTableNode {
  name: string;
  schema?: string | null;
  columns: ERColumnInfo[];
  primaryKey: string[];
  position: ERPosition;
}
export interface ERRelationship {
  id: string;
  name: string;
  fromTable: string;
  fromColumns: string[];
  toTable: string;
  /** The referenced table's schema, where the engine has schemas: "other.t" may be this schema's table of that name, or t of schema "other". */
  toSchema?: string | null;
  toColumns: string[];
  onDelete?: string | null;
}
export interface ERDiagramData {
  tables: ERTableNode[];
  relationships: ERRelationship[];
}

export interface DatabaseCapabilities {
  hasSchemas: boolean;
  hasTables: boolean;
  hasSql: boolean;
  hasTransactions: boolean;
  hasErDiagram: boolean;
  hasDdl: boolean;
  hasKeyBrowser: boolean;
  hasStreaming: boolean;
  editorLanguage: string;
  defaultDatabase: string;
}

export interface ConnectionInfo {
  id: string;
  name: string;
  driver: DriverKind | string;
  host: string;
  port: number;
  username: string;
  database: string;
  sslMode: string;
  color?: string | null;
  folderId?: string | null;
  sortOrder: number;
  isConnected: boolean;
  capabilities: DatabaseCapabilities;
  useSrv: boolean;
  options?: string | null;
}

export interface ConnectionConfig {
  name: string;
  driver: DriverKind | string;
  host: string;
  port: number;
  username: string;
  password?: string;
  database: string;
  sslMode: string;
  color?: string | null;
  folderId?: string | null;
  useSrv: boolean;
  options?: string | null;
}

export interface ConnectionUriExport {
  uri: string;
  includedPassword: boolean;
}

export interface Folder {
  id: string;
  name: string;
  color?: string | null;
  sortOrder: number;
  isCollapsed: boolean;
  createdAt: string;
  updatedAt: string;
}

export interface FolderInfo {
  id: string;
  name: string;
  color?: string | null;
  sortOrder: number;
  isCollapsed: boolean;
  connectionCount: number;
}

export interface FolderConfig {
  name: string;
  color?: string | null;
}

export interface MoveConnectionRequest {
  connectionId: string;
  folderId?: string | null;
  sortOrder?: number | null;
}

export interface ReorderFoldersRequest {
  folderIds: string[];
}

export interface ReorderConnectionsRequest {
  folderId?: string | null;
  connectionIds: string[];
}

// Redis and MongoDB records; the page does not re-check them.
export type {
  RedisBrowseResult,
  RedisHashField,
  RedisKeyDetail,
  RedisKeyEntry,
  RedisKeyValue,
  RedisZsetMember,
} from './redis';
export type MongoCollectionStats = Record<string, unknown>;
export type { MongoCursorPage, MongoFieldType, MongoIndexInfo, MongoSchemaAnalysis, MongoSchemaField } from './mongo';
