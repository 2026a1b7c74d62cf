// The records of the MongoDB commands as the page reads them.

import type { QueryResult } from './index';

export interface MongoCursorPage {
  result: QueryResult;
  nextCursor: string | null;
  /** Each row's _id as canonical Extended JSON text, in row order; what writes send as idJson. */
  ids?: string[];
  /** Per row, the columns its document has no field for (the row holds null there only as filling). */
  absent?: string[][];
  /**
   * Asked for in pieces (a streamId): how many rows are not in `result` but follow as events,
   * after the rows it holds.
   */
  rowsToFollow?: number;
}

export interface MongoIndexInfo {
  name: string;
  keys: string;
  unique: boolean;
  sparse: boolean;
  ttl?: number | null;
  size: number;
}

export interface MongoFieldType {
  typeName: string;
  count: number;
  percentage: number;
}

export interface MongoSchemaField {
  path: string;
  types: MongoFieldType[];
  coverage: number;
  children: MongoSchemaField[];
}

export interface MongoSchemaAnalysis {
  collection: string;
  sampleSize: number;
  totalDocuments: number;
  fields: MongoSchemaField[];
}
