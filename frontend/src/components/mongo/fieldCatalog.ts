// The field catalog of a collection: the dotted paths and value types seen in the pages loaded
// so far, which feed the filter builder's field lists and operator choices and the grid's type
// labels. Top-level types come from the result's columns (what the server stored), nested
// ones from the values.

import type { QueryResult } from '../../types';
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

export function inferFieldTypes(documents: Record<string, unknown>[]): Record<string, FieldType> {
  const types: Record<string, FieldType> = {};
  const walk = (value: unknown, path: string, depth: number) => {
    const v = unpack(value);
    types[path] = mergeType(types[path], typeOfValue(v));
    if (depth >= MAX_DEPTH) return;
    if (Array.isArray(v)) {
      const first = v[0];
      if (isPlainObject(first) && !wrapperType(first)) for (const [k, inner] of Object.entries(first)) walk(inner, `${path}.${k}`, depth + 1);
    } else if (isPlainObject(v) && !wrapperType(v)) {
      for (const [k, inner] of Object.entries(v)) walk(inner, `${path}.${k}`, depth + 1);
    }
  };
  for (const doc of documents.slice(0, SAMPLE)) for (const [key, value] of Object.entries(doc)) walk(value, key, 1);
  return types;
}

export function collectFieldPaths(documents: Record<string, unknown>[]): string[] {
  const paths = new Set<string>();
  const walk = (value: unknown, path: string, depth: number) => {
    paths.add(path);
    if (depth >= MAX_DEPTH) return;
    const v = unpack(value);
    if (Array.isArray(v)) {
      if (v.length > 0) walkChildren(v[0], path, depth);
    } else walkChildren(v, path, depth);
  };
  const walkChildren = (v: unknown, path: string, depth: number) => {
    if (!isPlainObject(v) || isPathWrapper(v)) return;
    for (const [k, inner] of Object.entries(v)) walk(inner, `${path}.${k}`, depth + 1);
  };
  for (const doc of documents.slice(0, SAMPLE)) for (const [key, value] of Object.entries(doc)) walk(value, key, 1);
  return [...paths].sort((a, b) => a.localeCompare(b));
}

/**
 * Whether a cell could hold a value of the stored type: ids, dates and binaries arrive as text,
 * objects and arrays as their JSON (or as themselves), numbers beyond 2^53 as exact wrappers.
 */
function cellFitsType(type: FieldType, value: unknown): boolean {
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
      return Array.isArray(unpack(value));
    case 'object': {
      const v = unpack(value);
      return isPlainObject(v) && wrapperType(v) === null;
    }
    default:
      return true;
  }
}

const RANK: Record<FieldType, number> = { unknown: 0, null: 1, mixed: 2, bool: 3, number: 3, string: 3, objectId: 3, date: 3, array: 3, object: 3 };

export interface FieldCatalog {
  paths: Set<string>;
  types: Record<string, FieldType>;
}

export const emptyCatalog = (): FieldCatalog => ({ paths: new Set(), types: {} });

/** Adds one page: its columns, the paths of its rows, and types that outrank what is recorded. */
export function addPageToCatalog(catalog: FieldCatalog, result: QueryResult): FieldCatalog {
  const paths = new Set(catalog.paths);
  const types = { ...catalog.types };
  const rows = result.rows as Record<string, unknown>[];
  for (const c of result.columns) paths.add(c.name);
  for (const p of collectFieldPaths(rows)) paths.add(p);
  const inferred = inferFieldTypes(rows);
  // A top-level field's type is what the server reported for its column, not what its text
  // looks like; the server names the type of the first document holding the field, so a field
  // whose values are of other kinds in later documents is mixed.
  for (const c of result.columns) {
    const t = fieldTypeOfColumn(c.dataType);
    if (!t) continue;
    inferred[c.name] = rows.every((r) => cellFitsType(t, r[c.name])) ? t : 'mixed';
  }
  for (const [path, type] of Object.entries(inferred)) {
    const recorded = types[path];
    if (recorded === undefined || RANK[recorded] < RANK[type]) types[path] = type;
  }
  return { paths, types };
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
