// The field catalog of a collection: the dotted paths and value types seen in the pages loaded
// so far, which feed the filter builder's field lists and operator choices and the grid's type
// labels. Top-level types come from the result's columns (what the server stored), nested
// ones from the values.

import type { Column, QueryResult } from '../../types';
import { isCellDateText, isObjectIdText, isPlainObject } from './bsonText';
import { fieldTypeOfColumn, type FieldType } from './filterModel';

const SAMPLE = 50;
const MAX_DEPTH = 4;
const DATE_TEXT = /^\d{4}-\d{2}-\d{2}([T ]\d{2}:\d{2}(:\d{2}(\.\d+)?)?(Z|[+-]\d{2}:?\d{2})?)?$/;

const TYPE_WRAPPERS: [string, FieldType][] = [
  ['$oid', 'objectId'],
  ['$date', 'date'],
  ['$numberLong', 'number'],
  ['$numberInt', 'number'],
  ['$numberDouble', 'number'],
  ['$numberDecimal', 'number'],
  ['$timestamp', 'date'],
  ['$uuid', 'string'],
  ['$binary', 'string'],
  ['$regularExpression', 'string'],
  ['$regex', 'string'],
  ['$minKey', 'unknown'],
  ['$maxKey', 'unknown'],
];
const PATH_WRAPPERS = new Set([...TYPE_WRAPPERS.map(([k]) => k), '$symbol', '$code', '$undefined']);

function wrapperType(value: Record<string, unknown>): FieldType | null {
  const keys = Object.keys(value);
  if (keys.length < 1 || keys.length > 2) return null;
  for (const [key, type] of TYPE_WRAPPERS) if (key in value) return type;
  return null;
}

function isPathWrapper(value: Record<string, unknown>): boolean {
  const keys = Object.keys(value);
  return keys.length >= 1 && keys.length <= 2 && keys.some((k) => PATH_WRAPPERS.has(k));
}

function unpack(value: unknown): unknown {
  if (typeof value === 'string' && (value.startsWith('{') || value.startsWith('['))) {
    try {
      return JSON.parse(value);
    } catch {
      return value;
    }
  }
  return value;
}

export function typeOfValue(value: unknown): FieldType {
  if (value === null || value === undefined) return 'null';
  if (typeof value === 'boolean') return 'bool';
  if (typeof value === 'number' || typeof value === 'bigint') return 'number';
  if (typeof value === 'string') {
    if (isObjectIdText(value)) return 'objectId';
    if (DATE_TEXT.test(value) || isCellDateText(value)) return 'date';
    return 'string';
  }
  if (Array.isArray(value)) return 'array';
  if (isPlainObject(value)) return wrapperType(value) ?? 'object';
  return 'unknown';
}

export function mergeType(recorded: FieldType | undefined, next: FieldType): FieldType {
  if (recorded === undefined || recorded === 'unknown') return next;
  if (recorded === next) return recorded;
  if (recorded === 'null') return next;
  if (next === 'null') return recorded;
  return 'mixed';
}

/**
 * A path → type table without a prototype: a field may be named "constructor", "toString" or
 * "__proto__", and a plain object would read those as its inherited members (or drop a write).
 */
export function typeTable(from?: Record<string, FieldType>): Record<string, FieldType> {
  const table = Object.create(null) as Record<string, FieldType>;
  return from ? Object.assign(table, from) : table;
}

function walkTypes(types: Record<string, FieldType>, value: unknown, path: string, depth: number): void {
  const v = unpack(value);
  types[path] = mergeType(types[path], typeOfValue(v));
  if (depth >= MAX_DEPTH) return;
  if (Array.isArray(v)) {
    const first = v[0];
    if (isPlainObject(first) && !wrapperType(first)) for (const [k, inner] of Object.entries(first)) walkTypes(types, inner, `${path}.${k}`, depth + 1);
  } else if (isPlainObject(v) && !wrapperType(v)) {
    for (const [k, inner] of Object.entries(v)) walkTypes(types, inner, `${path}.${k}`, depth + 1);
  }
}

function walkPaths(paths: Set<string>, value: unknown, path: string, depth: number): void {
  paths.add(path);
  if (depth >= MAX_DEPTH) return;
  const v = unpack(value);
  const children = Array.isArray(v) ? (v.length > 0 ? v[0] : undefined) : v;
  if (!isPlainObject(children) || isPathWrapper(children)) return;
  for (const [k, inner] of Object.entries(children)) walkPaths(paths, inner, `${path}.${k}`, depth + 1);
}

export function inferFieldTypes(documents: Record<string, unknown>[]): Record<string, FieldType> {
  const types = typeTable();
  for (const doc of documents.slice(0, SAMPLE)) for (const [key, value] of Object.entries(doc)) walkTypes(types, value, key, 1);
  return types;
}

export function collectFieldPaths(documents: Record<string, unknown>[]): string[] {
  const paths = new Set<string>();
  for (const doc of documents.slice(0, SAMPLE)) for (const [key, value] of Object.entries(doc)) walkPaths(paths, value, key, 1);
  return [...paths].sort((a, b) => a.localeCompare(b));
}

/**
 * Whether a cell could hold a value of the stored type: ids, dates and binaries arrive as text,
 * objects and arrays as their JSON (or as themselves), numbers beyond 2^53 as exact wrappers.
 */
function cellFitsType(type: FieldType, value: unknown, unpacked: unknown = unpack(value)): boolean {
  if (value === null || value === undefined) return true;
  switch (type) {
    case 'bool':
      return typeof value === 'boolean';
    case 'number':
      return typeof value === 'number' || typeof value === 'bigint' || (isPlainObject(value) && wrapperType(value) === 'number');
    case 'string':
    case 'objectId':
    case 'date':
      return typeof value === 'string' || (isPlainObject(value) && wrapperType(value) !== null && wrapperType(value) !== 'number');
    case 'array':
      return Array.isArray(unpacked);
    case 'object':
      return isPlainObject(unpacked) && wrapperType(unpacked) === null;
    default:
      return true;
  }
}

const RANK: Record<FieldType, number> = { unknown: 0, null: 1, mixed: 2, bool: 3, number: 3, string: 3, objectId: 3, date: 3, array: 3, object: 3 };

export interface FieldCatalog {
  paths: Set<string>;
  types: Record<string, FieldType>;
}

export const emptyCatalog = (): FieldCatalog => ({ paths: new Set(), types: typeTable() });

/**
 * One page on its way into the catalog, taken in a row at a time (a page of large documents
 * arrives in pieces, and reading every row again for each piece would cost the page's whole
 * size per piece). Each row is unpacked once for its paths, its types and its column's check.
 */
export interface PageCatalog {
  base: FieldCatalog;
  columns: Column[];
  /** Rows taken in so far. */
  seen: number;
  paths: Set<string>;
  types: Record<string, FieldType>;
  /** Columns some row so far holds a value of another kind than the server named. */
  misfits: Set<string>;
}

export function startPageCatalog(base: FieldCatalog, columns: Column[]): PageCatalog {
  return { base, columns, seen: 0, paths: new Set(), types: typeTable(), misfits: new Set() };
}

export function addRowToPageCatalog(page: PageCatalog, row: Record<string, unknown>): void {
  const sampled = page.seen < SAMPLE;
  page.seen++;
  const unpacked = new Map<string, unknown>();
  for (const [key, value] of Object.entries(row)) {
    const v = unpack(value);
    unpacked.set(key, v);
    if (!sampled) continue;
    walkPaths(page.paths, v, key, 1);
    walkTypes(page.types, v, key, 1);
  }
  for (const c of page.columns) {
    if (page.misfits.has(c.name)) continue;
    const t = fieldTypeOfColumn(c.dataType);
    if (t && !cellFitsType(t, row[c.name], unpacked.has(c.name) ? unpacked.get(c.name) : undefined)) page.misfits.add(c.name);
  }
}

/** The catalog with the page's rows taken in so far. */
export function pageCatalogResult(page: PageCatalog): FieldCatalog {
  const paths = new Set(page.base.paths);
  const types = typeTable(page.base.types);
  for (const c of page.columns) paths.add(c.name);
  for (const p of page.paths) paths.add(p);
  const inferred = typeTable(page.types);
  // A top-level field's type is what the server reported for its column, not what its text
  // looks like; the server names the type of the first document holding the field, so a field
  // whose values are of other kinds in later documents is mixed.
  for (const c of page.columns) {
    const t = fieldTypeOfColumn(c.dataType);
    if (t) inferred[c.name] = page.misfits.has(c.name) ? 'mixed' : t;
  }
  for (const [path, type] of Object.entries(inferred)) {
    const recorded = types[path];
    if (recorded === undefined || RANK[recorded] < RANK[type]) types[path] = type;
  }
  return { paths, types };
}

/** Adds one page: its columns, the paths of its rows, and types that outrank what is recorded. */
export function addPageToCatalog(catalog: FieldCatalog, result: QueryResult): FieldCatalog {
  const page = startPageCatalog(catalog, result.columns);
  for (const row of result.rows as Record<string, unknown>[]) addRowToPageCatalog(page, row);
  return pageCatalogResult(page);
}

export function filterablePaths(catalog: FieldCatalog, columns: string[]): string[] {
  if (catalog.paths.size === 0) return columns;
  return [...catalog.paths].filter((p) => !p.split('.').some((s) => s.startsWith('$'))).sort((a, b) => a.localeCompare(b));
}

/** The options a field picker lists for a typed text, at most 50. */
export function fieldPickerOptions(options: string[], typed: string): string[] {
  const q = typed.trim().toLowerCase();
  let matched = options;
  if (q) {
    const starts = options.filter((o) => o.toLowerCase().startsWith(q));
    const contains = options.filter((o) => !o.toLowerCase().startsWith(q) && o.toLowerCase().includes(q));
    matched = [...starts, ...contains];
  }
  const groups = new Map<string, string[]>();
  for (const o of matched) {
    const head = o.split('.')[0];
    const g = groups.get(head);
    if (g) g.push(o);
    else groups.set(head, [o]);
  }
  const out: string[] = [];
  for (const g of groups.values()) {
    g.sort((a, b) => a.split('.').length - b.split('.').length || a.localeCompare(b));
    for (const o of g) {
      if (out.length >= 50) return out;
      out.push(o);
    }
  }
  return out;
}
