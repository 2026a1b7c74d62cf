// The filter operators the panel offers, which column classes get which, the default of each
// class, and the normalising of filter and sort rows that arrive from outside the panel (saved
// presets, the assistant): an operator a column is not offered becomes the class default,
// logical operators are AND or OR, directions ASC unless "DESC".

import { classifyColumnType, FILTER_OPERATOR_VALUES, isFilterOperator, type FilterOperator, type FilterRow } from '../../sql';
import { createId } from '../../lib/ids';
import type { ColumnInfo } from '../../types';
import type { SortSpec } from '../results';

export type FilterClass = 'text' | 'numeric' | 'boolean' | 'date' | 'json' | 'uuid' | 'binary' | 'array' | 'enum' | 'other';

export type OperatorGroup = 'Comparison' | 'List' | 'Null' | 'Range' | 'Text Search';

export interface OperatorSpec {
  value: FilterOperator;
  label: string;
  group: OperatorGroup;
  needsValue: boolean;
  needsValue2: boolean;
  /** The classes it is offered for; "all" for every class. */
  classes: 'all' | readonly FilterClass[];
}

const ORDERED: readonly FilterClass[] = ['numeric', 'date', 'text'];
const RANGE: readonly FilterClass[] = ['numeric', 'date'];
const TEXT: readonly FilterClass[] = ['text'];

export interface FilterRowState extends FilterRow {
  id: string;
  operator: FilterOperator;
  value2: string;
  logicalOperator: 'AND' | 'OR';
}

export interface SortRowState extends SortSpec {
  id: string;
  enabled: boolean;
}

export const FILTER_OPERATORS: readonly OperatorSpec[] = [
  { value: '=', label: '=', group: 'Comparison', needsValue: true, needsValue2: false, classes: 'all' },
  { value: '<>', label: '≠', group: 'Comparison', needsValue: true, needsValue2: false, classes: 'all' },
  { value: '<', label: '<', group: 'Comparison', needsValue: true, needsValue2: false, classes: ORDERED },
  { value: '>', label: '>', group: 'Comparison', needsValue: true, needsValue2: false, classes: ORDERED },
  { value: '<=', label: '≤', group: 'Comparison', needsValue: true, needsValue2: false, classes: ORDERED },
  { value: '>=', label: '≥', group: 'Comparison', needsValue: true, needsValue2: false, classes: ORDERED },
  { value: 'IN', label: 'in list', group: 'List', needsValue: true, needsValue2: false, classes: 'all' },
  { value: 'NOT IN', label: 'not in list', group: 'List', needsValue: true, needsValue2: false, classes: 'all' },
  { value: 'IS NULL', label: 'is empty (NULL)', group: 'Null', needsValue: false, needsValue2: false, classes: 'all' },
  { value: 'IS NOT NULL', label: 'has value', group: 'Null', needsValue: false, needsValue2: false, classes: 'all' },
  { value: 'BETWEEN', label: 'between', group: 'Range', needsValue: true, needsValue2: true, classes: RANGE },
  { value: 'NOT BETWEEN', label: 'not between', group: 'Range', needsValue: true, needsValue2: true, classes: RANGE },
  { value: 'LIKE', label: 'like pattern', group: 'Text Search', needsValue: true, needsValue2: false, classes: TEXT },
  { value: 'ILIKE', label: 'like (ignore case)', group: 'Text Search', needsValue: true, needsValue2: false, classes: TEXT },
  { value: 'CONTAINS', label: 'contains', group: 'Text Search', needsValue: true, needsValue2: false, classes: TEXT },
  { value: 'NOT CONTAINS', label: 'not contains', group: 'Text Search', needsValue: true, needsValue2: false, classes: TEXT },
  { value: 'CONTAINS_CI', label: 'contains (ignore case)', group: 'Text Search', needsValue: true, needsValue2: false, classes: TEXT },
  { value: 'NOT CONTAINS_CI', label: 'not contains (ignore case)', group: 'Text Search', needsValue: true, needsValue2: false, classes: TEXT },
  { value: 'STARTS_WITH', label: 'starts with', group: 'Text Search', needsValue: true, needsValue2: false, classes: TEXT },
  { value: 'ENDS_WITH', label: 'ends with', group: 'Text Search', needsValue: true, needsValue2: false, classes: TEXT },
  { value: 'STARTS_WITH_CI', label: 'starts with (ignore case)', group: 'Text Search', needsValue: true, needsValue2: false, classes: TEXT },
  { value: 'ENDS_WITH_CI', label: 'ends with (ignore case)', group: 'Text Search', needsValue: true, needsValue2: false, classes: TEXT },
];

if (FILTER_OPERATORS.length !== FILTER_OPERATOR_VALUES.length) throw new Error('filter operator tables disagree');

const SPEC_OF = new Map(FILTER_OPERATORS.map((o) => [o.value, o]));

export const operatorSpec = (operator: string): OperatorSpec | undefined => SPEC_OF.get(operator as FilterOperator);

const CLASSES: readonly FilterClass[] = ['text', 'numeric', 'boolean', 'date', 'json', 'uuid', 'binary', 'array', 'enum', 'other'];

export interface OperatorGroupList {
  group: OperatorGroup;
  operators: OperatorSpec[];
}

function groupOf(list: readonly OperatorSpec[]): OperatorGroupList[] {
  const groups: OperatorGroupList[] = [];
  for (const o of list) {
    const last = groups[groups.length - 1];
    if (last && last.group === o.group) last.operators.push(o);
    else groups.push({ group: o.group, operators: [o] });
  }
  return groups;
}

// Worked out once: every panel row reads these.
const BY_CLASS = new Map<FilterClass, { list: OperatorSpec[]; groups: OperatorGroupList[]; values: Set<string> }>(
  CLASSES.map((c) => {
    const list = FILTER_OPERATORS.filter((o) => o.classes === 'all' || o.classes.includes(c));
    return [c, { list, groups: groupOf(list), values: new Set(list.map((o) => o.value)) }];
  }),
);
const ALL = { list: [...FILTER_OPERATORS], groups: groupOf(FILTER_OPERATORS), values: new Set<string>(FILTER_OPERATOR_VALUES) };

const entryOf = (cls: string) => BY_CLASS.get(cls as FilterClass) ?? ALL;

export const operatorsFor = (cls: string): readonly OperatorSpec[] => entryOf(cls).list;
export const operatorGroupsFor = (cls: string): readonly OperatorGroupList[] => entryOf(cls).groups;
export const isOffered = (cls: string, operator: string): boolean => entryOf(cls).values.has(operator);
export const defaultOperatorFor = (cls: string): FilterOperator => (cls === 'text' ? 'CONTAINS_CI' : '=');

/** The filter class of a column: "enum" when it has enum values, else its type class. */
export function filterClassOf(column: Pick<ColumnInfo, 'dataType' | 'enumValues'> | undefined): FilterClass {
  if (!column) return 'text';
  if (column.enumValues && column.enumValues.length > 0) return 'enum';
  return classifyColumnType(column.dataType);
}

/** The operator kept for a column: the given one when offered, else the class default. */
export function operatorForColumn(operator: string, cls: string): FilterOperator {
  const upper = typeof operator === 'string' ? operator.trim().toUpperCase() : '';
  return isFilterOperator(upper) && isOffered(cls, upper) ? upper : defaultOperatorFor(cls);
}

export function newFilterRow(column: ColumnInfo | undefined, logicalOperator: 'AND' | 'OR' = 'AND'): FilterRowState {
  return {
    id: createId('filter'),
    column: column?.name ?? '',
    operator: defaultOperatorFor(filterClassOf(column)),
    value: '',
    value2: '',
    enabled: true,
    logicalOperator,
  };
}

const text = (v: unknown): string => (typeof v === 'string' ? v : typeof v === 'number' || typeof v === 'bigint' ? String(v) : '');

/**
 * A filter row from outside the panel made safe to keep: a fresh id, texts as texts, the
 * operator replaced by the column's class default when that column is not offered it.
 */
export function normaliseFilterRow(raw: unknown, columns: readonly ColumnInfo[]): FilterRowState {
  const r = (raw && typeof raw === 'object' ? raw : {}) as Record<string, unknown>;
  const column = text(r.column);
  const info = columns.find((c) => c.name === column);
  const cls = columns.length === 0 ? 'unknown' : filterClassOf(info);
  return {
    id: createId('filter'),
    column,
    operator: operatorForColumn(text(r.operator), cls),
    value: text(r.value),
    value2: text(r.value2),
    enabled: r.enabled !== false,
    logicalOperator: r.logicalOperator === 'OR' ? 'OR' : 'AND',
  };
}

export function normaliseSort(raw: unknown): SortRowState {
  const r = (raw && typeof raw === 'object' ? raw : {}) as Record<string, unknown>;
  return {
    id: createId('sort'),
    column: text(r.column),
    direction: typeof r.direction === 'string' && r.direction.trim().toUpperCase() === 'DESC' ? 'DESC' : 'ASC',
    enabled: r.enabled !== false,
  };
}

/** Rows whose operator is not offered for their column any more get the class default. */
export function fitOperatorsToColumns(rows: readonly FilterRowState[], columns: readonly ColumnInfo[]): FilterRowState[] {
  if (columns.length === 0) return [...rows];
  let changed = false;
  const out = rows.map((r) => {
    const op = operatorForColumn(r.operator, filterClassOf(columns.find((c) => c.name === r.column)));
    if (op === r.operator) return r;
    changed = true;
    return { ...r, operator: op };
  });
  return changed ? out : [...rows];
}
