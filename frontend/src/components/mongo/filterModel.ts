// The document filter and sort builder's model: conditions and sort entries, the operators
// offered per field type, and the texts they become.
//
// A typed value follows the field's type, not the look of the text: a string field keeps
// "02134", "123" and "true" as strings, a number field keeps every digit (beyond 2^53 too), an
// ObjectId becomes {"$oid": …} and a date {"$date": …}. Only a field of unknown or mixed type is
// read by the look of its text. "contains" and "starts with" match the text literally.

import { parseJsonLossless, stringifyJsonLossless } from '../../lib/losslessJson';
import { cellDateToIso, isObjectIdText, isPlainObject } from './bsonText';

export type FieldType = 'null' | 'bool' | 'number' | 'string' | 'objectId' | 'date' | 'array' | 'object' | 'mixed' | 'unknown';
export type FilterLogic = 'AND' | 'OR';
export type ValueKind = 'text' | 'array' | 'regex' | 'none' | 'bsonType' | 'number';
export type OperatorCategory = 'compare' | 'set' | 'string' | 'presence' | 'array' | 'element';

export interface FilterCondition {
  id: string;
  field: string;
  operator: string;
  value: string;
  enabled: boolean;
}

export interface SortEntry {
  id: string;
  field: string;
  direction: 1 | -1;
  enabled: boolean;
}

export interface FilterOperator {
  value: string;
  label: string;
  description: string;
  needsValue: boolean;
  valueKind: ValueKind;
  category: OperatorCategory;
}

const op = (value: string, label: string, description: string, valueKind: ValueKind, category: OperatorCategory): FilterOperator => ({
  value,
  label,
  description,
  needsValue: valueKind !== 'none',
  valueKind,
  category,
});

export const mongoFilterOperators: FilterOperator[] = [
  op('$eq', '=', 'Equal', 'text', 'compare'),
  op('$ne', '≠', 'Not equal', 'text', 'compare'),
  op('$gt', '>', 'Greater than', 'text', 'compare'),
  op('$gte', '≥', 'Greater or equal', 'text', 'compare'),
  op('$lt', '<', 'Less than', 'text', 'compare'),
  op('$lte', '≤', 'Less or equal', 'text', 'compare'),
  op('$in', 'in', 'Value is in list', 'array', 'set'),
  op('$nin', 'not in', 'Value is not in list', 'array', 'set'),
  op('$contains', 'contains', 'Substring (case-insensitive)', 'text', 'string'),
  op('$startsWith', 'starts with', 'Prefix (case-insensitive)', 'text', 'string'),
  op('$regex', 'regex', 'Regular expression', 'regex', 'string'),
  op('$exists', 'exists', 'Field is present', 'none', 'presence'),
  op('$notExists', 'not exists', 'Field is missing', 'none', 'presence'),
  op('$type', 'type', 'BSON type match', 'bsonType', 'element'),
  op('$size', 'size', 'Array length equals', 'number', 'array'),
  op('$all', 'all', 'Array contains all values', 'array', 'array'),
  op('$mod', 'mod', 'Modulo (divisor, remainder)', 'array', 'compare'),
];

export const categoryTitles: Record<OperatorCategory, string> = {
  compare: 'Comparison',
  set: 'Set',
  string: 'String',
  presence: 'Presence',
  array: 'Array',
  element: 'Element',
};

const ANY_TYPE_OPERATORS = ['$eq', '$ne', '$gt', '$gte', '$lt', '$lte', '$in', '$nin', '$contains', '$startsWith', '$regex', '$exists', '$notExists', '$type'];
const OPERATORS_BY_TYPE: Partial<Record<FieldType, string[]>> = {
  string: ['$eq', '$ne', '$contains', '$startsWith', '$regex', '$in', '$nin', '$exists', '$notExists', '$type'],
  number: ['$eq', '$ne', '$gt', '$gte', '$lt', '$lte', '$in', '$nin', '$mod', '$exists', '$notExists', '$type'],
  date: ['$eq', '$ne', '$gt', '$gte', '$lt', '$lte', '$exists', '$notExists'],
  bool: ['$eq', '$ne', '$exists', '$notExists'],
  objectId: ['$eq', '$ne', '$in', '$nin', '$exists', '$notExists'],
  array: ['$eq', '$ne', '$in', '$nin', '$all', '$size', '$exists', '$notExists'],
  object: ['$exists', '$notExists'],
  null: ['$exists', '$notExists'],
};

export function operatorsForType(type: FieldType | undefined): FilterOperator[] {
  const names = (type && OPERATORS_BY_TYPE[type]) || ANY_TYPE_OPERATORS;
  return names.map((n) => mongoFilterOperators.find((o) => o.value === n)!);
}

/**
 * A condition as its row shows it: an operator the field's type does not offer becomes the
 * first one it does ("=" where offered), and a true/false choice holds "true" until another is
 * picked, so the text sent is always the one on screen.
 */
export function fitConditionToType(c: FilterCondition, type: FieldType | undefined): FilterCondition {
  const offered = operatorsForType(type);
  let next = c;
  if (!offered.some((o) => o.value === c.operator)) next = { ...next, operator: offered.some((o) => o.value === '$eq') ? '$eq' : offered[0].value };
  const operator = mongoFilterOperators.find((o) => o.value === next.operator)!;
  if (type === 'bool' && operator.valueKind === 'text' && next.value !== 'true' && next.value !== 'false') next = { ...next, value: 'true' };
  return next;
}

export const bsonTypeNames = ['string', 'int', 'long', 'double', 'decimal', 'bool', 'objectId', 'date', 'timestamp', 'object', 'array', 'null', 'binData', 'regex', 'symbol'];

/** The filter type of a result column's dataType as the back end names it. */
export function fieldTypeOfColumn(dataType: string | undefined): FieldType | undefined {
  switch (dataType) {
    case 'integer':
    case 'float':
      return 'number';
    case 'boolean':
      return 'bool';
    case 'string':
    case 'binary':
      return 'string';
    case 'objectId':
    case 'date':
    case 'array':
    case 'object':
    case 'null':
    case 'mixed':
      return dataType;
    default:
      return undefined;
  }
}

let counter = 0;
export function newConditionId(prefix: 'fc' | 'ms'): string {
  counter += 1;
  return `${prefix}_${counter}_${Date.now()}`;
}

const NUMBER_TEXT = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/;

/** The exact number of a numeric text: a bigint for an integer beyond 2^53, else a number. */
function exactNumber(text: string): number | bigint | null {
  if (!NUMBER_TEXT.test(text)) return null;
  if (/^[+-]?\d+$/.test(text)) {
    const big = BigInt(text);
    if (big > BigInt(Number.MAX_SAFE_INTEGER) || big < BigInt(Number.MIN_SAFE_INTEGER)) return big;
  }
  const n = Number(text);
  return Number.isFinite(n) ? n : null;
}

/** A date condition's value: a day is its first instant in UTC; an instant (or a date cell) as given. */
function dateValue(text: string): unknown {
  if (/^\d{4}-\d{2}-\d{2}$/.test(text)) return { $date: `${text}T00:00:00Z` };
  const cell = cellDateToIso(text);
  if (cell) return { $date: cell };
  const ms = Date.parse(text);
  return Number.isNaN(ms) ? text : { $date: new Date(ms).toISOString() };
}

/** A typed condition value; without a known type the text is read by its look. */
export function parseFilterValue(raw: string, type?: FieldType): unknown {
  const text = raw.trim();
  if (text === '') return '';
  switch (type) {
    case 'string':
      return text;
    case 'number':
      return exactNumber(text) ?? text;
    case 'objectId':
      return isObjectIdText(text) ? { $oid: text } : text;
    case 'date':
      return dateValue(text);
    case 'bool':
      return text === 'true' ? true : text === 'false' ? false : text;
    default:
      if (text === 'null') return null;
      if (text === 'true') return true;
      if (text === 'false') return false;
      return exactNumber(text) ?? text;
  }
}

export function parseFilterList(raw: string, type?: FieldType): unknown[] {
  return raw
    .split(',')
    .map((p) => p.trim())
    .filter((p) => p !== '')
    .map((p) => parseFilterValue(p, type));
}

export function escapeRegex(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&');
}

/** The literal text of a pattern that only escapes metacharacters, else null. */
export function unescapeLiteral(pattern: string): string | null {
  let out = '';
  for (let i = 0; i < pattern.length; i++) {
    const c = pattern[i];
    if (c === '\\') {
      const next = pattern[i + 1];
      if (next === undefined || !/[.*+?^${}()|[\]\\/]/.test(next)) return null;
      out += next;
      i++;
    } else if (/[.*+?^${}()|[\]]/.test(c)) {
      return null;
    } else {
      out += c;
    }
  }
  return out;
}

const LIST_OPERATORS = new Set(['$in', '$nin', '$all', '$mod']);

function conditionObject(c: FilterCondition, type: FieldType | undefined): Record<string, unknown> {
  const text = c.value.trim();
  switch (c.operator) {
    case '$contains':
      return { [c.field]: { $regex: escapeRegex(text), $options: 'i' } };
    case '$startsWith':
      return { [c.field]: { $regex: `^${escapeRegex(text)}`, $options: 'i' } };
    case '$exists':
      return { [c.field]: { $exists: true } };
    case '$notExists':
      return { [c.field]: { $exists: false } };
    case '$eq':
      return { [c.field]: parseFilterValue(c.value, type) };
    case '$regex':
      return { [c.field]: { $regex: text } };
    case '$type':
      return { [c.field]: { $type: text } };
    case '$size':
      return { [c.field]: { $size: parseFilterValue(c.value, 'number') } };
    case '$mod':
      return { [c.field]: { $mod: parseFilterList(c.value, 'number') } };
    default:
      if (LIST_OPERATORS.has(c.operator)) return { [c.field]: { [c.operator]: parseFilterList(c.value, type === 'array' ? undefined : type) } };
      return { [c.field]: { [c.operator]: parseFilterValue(c.value, type) } };
  }
}

export function buildMongoFilter(conditions: FilterCondition[], logic: FilterLogic, types: Record<string, FieldType> = {}): string {
  const parts = conditions.filter((c) => c.enabled && c.field).map((c) => conditionObject(c, types[c.field]));
  if (parts.length === 0) return '{}';
  if (parts.length === 1) return stringifyJsonLossless(parts[0]);
  return stringifyJsonLossless({ [logic === 'OR' ? '$or' : '$and']: parts });
}

// The sort's text is written and read by hand: a JavaScript object lists keys that read as
// array indexes ("2024", "7") first, which would change the sort's priority.
export function buildMongoSort(sorts: SortEntry[]): string | null {
  const active = sorts.filter((s) => s.enabled && s.field);
  if (active.length === 0) return null;
  const sort = new Map<string, number>();
  for (const s of active) sort.set(s.field, s.direction);
  return `{${[...sort].map(([field, direction]) => `${JSON.stringify(field)}:${direction}`).join(',')}}`;
}

const SORT_MEMBER = /"((?:[^"\\]|\\.)*)"\s*:\s*(-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?)/gy;
const SORT_SEPARATOR = /\s*,\s*/y;

/** The sort rows of a sort text in force (as `buildMongoSort` writes it); unreadable text gives none. */
export function sortToEntries(sortJson: string | null | undefined): SortEntry[] {
  if (!sortJson) return [];
  try {
    if (!isPlainObject(JSON.parse(sortJson) as unknown)) return [];
  } catch {
    return [];
  }
  const text = sortJson.trim();
  const body = text.slice(1, -1).trim();
  const entries: SortEntry[] = [];
  let pos = 0;
  while (pos < body.length) {
    if (entries.length > 0) {
      SORT_SEPARATOR.lastIndex = pos;
      if (!SORT_SEPARATOR.exec(body)) return [];
      pos = SORT_SEPARATOR.lastIndex;
    }
    SORT_MEMBER.lastIndex = pos;
    const member = SORT_MEMBER.exec(body);
    if (!member) return [];
    pos = SORT_MEMBER.lastIndex;
    const field = JSON.parse(`"${member[1]}"`) as string;
    entries.push({ id: newConditionId('ms'), field, direction: Number(member[2]) === -1 ? -1 : 1, enabled: true });
  }
  return entries;
}

/** The text a condition row shows for a stored value: wrappers unwrapped, strings as they are. */
function valueText(v: unknown): string {
  if (v === null) return 'null';
  if (typeof v === 'string') return v;
  if (isPlainObject(v) && Object.keys(v).length === 1) {
    if (typeof v.$oid === 'string') return v.$oid;
    if (typeof v.$date === 'string') return v.$date.replace(/T00:00:00(\.000)?Z$/, '');
  }
  if (typeof v === 'object') return stringifyJsonLossless(v);
  return String(v);
}

const KNOWN_OPERATORS = new Set(mongoFilterOperators.map((o) => o.value));

export function filterToConditions(filter: unknown): FilterCondition[] {
  if (!isPlainObject(filter)) return [];
  const members = Array.isArray(filter.$and) ? filter.$and : Array.isArray(filter.$or) ? filter.$or : [filter];
  const rows: FilterCondition[] = [];
  const add = (field: string, operator: string, value: string) =>
    rows.push({ id: newConditionId('fc'), field, operator, value, enabled: true });
  for (const member of members) {
    if (!isPlainObject(member)) continue;
    for (const [field, value] of Object.entries(member)) {
      if (!isPlainObject(value) || Object.keys(value).every((k) => !k.startsWith('$')) || ('$oid' in value || '$date' in value)) {
        add(field, '$eq', valueText(value));
        continue;
      }
      for (const [operator, operand] of Object.entries(value)) {
        if (operator === '$options') continue;
        if (operator === '$regex') {
          const pattern = typeof operand === 'string' ? operand : null;
          if (pattern !== null && value.$options === 'i') {
            const prefixed = pattern.startsWith('^');
            const literal = unescapeLiteral(prefixed ? pattern.slice(1) : pattern);
            if (literal !== null) {
              add(field, prefixed ? '$startsWith' : '$contains', literal);
              continue;
            }
          }
          add(field, '$regex', pattern ?? valueText(operand));
        } else if (operator === '$exists') {
          add(field, operand ? '$exists' : '$notExists', '');
        } else if ((operator === '$in' || operator === '$nin' || operator === '$all' || operator === '$mod') && Array.isArray(operand)) {
          add(field, operator, operand.map(valueText).join(', '));
        } else if (KNOWN_OPERATORS.has(operator)) {
          add(field, operator, valueText(operand));
        }
      }
    }
  }
  return rows;
}

/**
 * The logic a filter in force was built with: "OR" for one of ANY (a top-level $or and no
 * $and), else "AND". Rows read back under any other logic would be joined differently the next
 * time they are applied, as removing one of them does at once.
 */
export function filterLogicOf(filter: unknown): FilterLogic {
  return isPlainObject(filter) && !Array.isArray(filter.$and) && Array.isArray(filter.$or) ? 'OR' : 'AND';
}

/** Active conditions of a filter text: $and / $or members, else top-level keys; 0 when unreadable. */
export function activeFilterCount(filter: string): number {
  if (filter.trim() === '{}') return 0;
  try {
    const parsed = parseJsonLossless(filter);
    if (!isPlainObject(parsed)) return 0;
    if (Array.isArray(parsed.$and)) return parsed.$and.length;
    if (Array.isArray(parsed.$or)) return parsed.$or.length;
    return Object.keys(parsed).length;
  } catch {
    return 0;
  }
}
