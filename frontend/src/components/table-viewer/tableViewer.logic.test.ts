import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAppStore } from '../../stores/appStore';
import { useNotificationStore } from '../../stores/notificationStore';
import { useTableViewerRegistry, type ViewerOperations } from '../../stores/tableViewerRegistry';
import type { ColumnInfo } from '../../types';
import { FILTER_OPERATORS, defaultOperatorFor, filterClassOf, fitOperatorsToColumns, normaliseFilterRow, normaliseSort, operatorGroupsFor, operatorsFor, type FilterRowState } from './filterOperators';
import { act, renderHook } from '@testing-library/react';
import { presetStorageKey, presetSummary, readPresets, sortPresets, useFilterPresets, viewerTableKey, type FilterPreset } from './filterPresets';
import { placePopup } from './placePopup';
import { notifyQueryError, queryErrorHint } from './queryErrorHints';
import { countOf, countText, nextSorts, orderByText, qualifiedTable, rangeLabel, targetPage } from './tablePaging';

const col = (name: string, dataType: string, extra: Partial<ColumnInfo> = {}): ColumnInfo => ({
  name,
  dataType,
  isNullable: true,
  isPrimaryKey: false,
  isUnique: false,
  ordinalPosition: 1,
  ...extra,
});

describe('query error hints', () => {
  it.each([
    ['operator does not exist: integer ~~ unknown', 'LIKE only works with text columns. Use =, >, <, or BETWEEN for dates and numbers.'],
    ['operator does not exist: integer !~~* unknown', 'LIKE only works with text columns. Use =, >, <, or BETWEEN for dates and numbers.'],
    ['like: invalid operator for integer', 'LIKE only works with text columns. Use =, >, <, or BETWEEN for dates and numbers.'],
    ['invalid input syntax for type timestamp: "yesterday"', 'Use format: YYYY-MM-DD or YYYY-MM-DD HH:MM:SS'],
    ['invalid input syntax for type integer: "abc"', 'Enter a valid number without quotes'],
    ['invalid input syntax for type boolean: "maybe"', 'Use true or false for boolean values'],
    ['column "nmae" does not exist', 'The column may have been renamed. Try refreshing the table structure.'],
    ['relation "x" does not exist', undefined],
    ['connection reset; syntax error', 'Check your database connection and try again'],
    ['permission denied for table t', 'You may not have permission to perform this operation'],
    ['pg_stat_statements must be loaded via shared_preload_libraries', 'This extension must be added to shared_preload_libraries in postgresql.conf and requires a server restart.'],
    ['syntax error at or near "FROM"', 'Check your query syntax for typos or missing quotes'],
    ['near "x": SYNTAX error', 'Check your query syntax for typos or missing quotes'],
    ['something else', undefined],
  ])('%s', (message, hint) => {
    expect(queryErrorHint(message)).toBe(hint);
  });

  it('raises "Query Failed" for 12 s with the message unchanged', () => {
    useNotificationStore.getState().clearAll();
    notifyQueryError('column "Nmae" does not exist');
    const [n] = useNotificationStore.getState().notifications;
    expect(n).toMatchObject({ type: 'error', title: 'Query Failed', message: 'column "Nmae" does not exist', duration: 12_000, hint: 'The column may have been renamed. Try refreshing the table structure.' });
    useNotificationStore.getState().clearAll();
  });
});

describe('filter operators', () => {
  it('22 operators in order; a class gets only its own, grouped in table order', () => {
    expect(FILTER_OPERATORS.map((o) => o.value)).toHaveLength(22);
    expect(operatorsFor('numeric').some((o) => o.group === 'Text Search')).toBe(false);
    expect(operatorsFor('boolean').map((o) => o.value)).toEqual(['=', '<>', 'IN', 'NOT IN', 'IS NULL', 'IS NOT NULL']);
    expect(operatorGroupsFor('text').map((g) => g.group)).toEqual(['Comparison', 'List', 'Null', 'Text Search']);
    expect(operatorGroupsFor('date').map((g) => g.group)).toEqual(['Comparison', 'List', 'Null', 'Range']);
    expect(operatorsFor('no such class')).toHaveLength(22);
    expect(defaultOperatorFor('text')).toBe('CONTAINS_CI');
    expect(defaultOperatorFor('numeric')).toBe('=');
    expect(filterClassOf(col('mood', 'USER-DEFINED', { enumValues: ['happy'] }))).toBe('enum');
  });

  it('rows from outside are normalised: operator fitted to the column, AND/OR, texts', () => {
    const columns = [col('qty', 'integer'), col('name', 'text')];
    expect(normaliseFilterRow({ column: 'qty', operator: 'LIKE', value: 5, logicalOperator: 'XOR' }, columns)).toMatchObject({ column: 'qty', operator: '=', value: '5', logicalOperator: 'AND', enabled: true });
    expect(normaliseFilterRow({ column: 'name', operator: '1=1; DROP', value: 'x' }, columns).operator).toBe('CONTAINS_CI');
    expect(normaliseFilterRow({ column: 'name', operator: 'starts_with', logicalOperator: 'OR', enabled: false }, columns)).toMatchObject({ operator: 'STARTS_WITH', logicalOperator: 'OR', enabled: false });
    expect(normaliseFilterRow(null, columns)).toMatchObject({ column: '', operator: 'CONTAINS_CI', value: '' });
    expect(normaliseSort({ column: 'qty', direction: 'desc' }).direction).toBe('DESC');
    expect(normaliseSort({ column: 'qty', direction: 'DESC; DROP TABLE x' }).direction).toBe('ASC');
    // A preset saved when the column was text, loaded now that it is numeric.
    const loaded = fitOperatorsToColumns([normaliseFilterRow({ column: 'qty', operator: 'LIKE', value: '1%' }, [])], columns);
    expect(loaded[0].operator).toBe('=');
  });
});

describe('presets', () => {
  beforeEach(() => localStorage.clear());

  it('summary: two filters in short, "+n more", cut to 50', () => {
    const f = (column: string, operator: string, value = '', logicalOperator: 'AND' | 'OR' = 'AND') => ({ column, operator, value, enabled: true, logicalOperator });
    expect(presetSummary([])).toBe('');
    expect(presetSummary([f('name', 'CONTAINS_CI', 'ada'), f('note', 'IS NULL')])).toBe('name ~ ada AND note empty');
    expect(presetSummary([f('a', '=', '1'), f('b', 'STARTS_WITH', 'x', 'OR'), f('c', 'ENDS_WITH', 'y')])).toBe('a = 1 OR b starts x +1 more');
    // The joiner is the second row's own, as the WHERE text reads it; the first row's joins nothing.
    expect(presetSummary([f('a', '=', '1', 'OR'), f('b', '=', '2', 'AND')])).toBe('a = 1 AND b = 2');
    expect(presetSummary([f('a', '=', '1'), { ...f('x', '='), enabled: false }, f('b', '=', '2', 'OR')])).toBe('a = 1 OR b = 2');
    expect(presetSummary([f('name', '=', 'abcdefghijklmnopqrstuvwxyz')])).toBe('name = abcdefghijklmno…');
    expect([...presetSummary([f('a_very_long_column_name_indeed', '=', 'abcdefghijklmnopq'), f('another_long_one', '=', 'x')])]).toHaveLength(50);
    expect(presetSummary([{ ...f('x', '='), enabled: false }])).toBe('');
  });

  it('keys, order and unreadable content', () => {
    const key = viewerTableKey('conn-1', '', 'items');
    expect(key).toBe('conn-1:public:items');
    expect(presetStorageKey(key)).toBe('zentrova-filter-presets:conn-1:public:items');
    const p = (id: string, createdAt: number, isFavorite = false): FilterPreset => ({ id, name: id, filters: [], createdAt, isFavorite });
    expect(sortPresets([p('old', 1), p('new', 3), p('fav', 2, true)]).map((x) => x.id)).toEqual(['fav', 'new', 'old']);
    localStorage.setItem(presetStorageKey(key), '{not json');
    expect(readPresets(key)).toEqual([]);
    localStorage.setItem(presetStorageKey(key), JSON.stringify([{ name: 'x', filters: [{ column: 'a', operator: 'EVIL', logicalOperator: 'NAND' }], sorts: [{ column: 'a', direction: 'down' }] }, 7]));
    const [read] = readPresets(key);
    expect(read.filters[0]).toMatchObject({ operator: '=', logicalOperator: 'AND' });
    expect(read.sorts![0].direction).toBe('ASC');
  });

  it('two viewers of one table keep each other\'s presets: saves, stars and deletes start from what is stored', () => {
    const key = viewerTableKey('conn-1', 'public', 'items');
    const row: FilterRowState = { id: 'f', column: 'a', operator: '=', value: '1', value2: '', enabled: true, logicalOperator: 'AND' };
    const first = renderHook(() => useFilterPresets(key));
    const second = renderHook(() => useFilterPresets(key));
    act(() => first.result.current.savePreset('mine', [row]));
    act(() => second.result.current.savePreset('theirs', [row]));
    const names = (list: readonly FilterPreset[]) => list.map((p) => p.name).sort();
    expect(names(readPresets(key))).toEqual(['mine', 'theirs']);
    // Each viewer lists what the other saved.
    expect(names(first.result.current.presets)).toEqual(['mine', 'theirs']);
    expect(names(second.result.current.presets)).toEqual(['mine', 'theirs']);
    const mine = first.result.current.presets.find((p) => p.name === 'mine')!;
    act(() => second.result.current.toggleFavorite(mine.id));
    act(() => first.result.current.deletePreset(first.result.current.presets.find((p) => p.name === 'theirs')!.id));
    expect(readPresets(key).map((p) => [p.name, p.isFavorite])).toEqual([['mine', true]]);
    expect(second.result.current.presets.map((p) => [p.name, p.isFavorite])).toEqual([['mine', true]]);
    // Another table's viewer is left alone.
    const other = renderHook(() => useFilterPresets(viewerTableKey('conn-1', 'public', 'orders')));
    expect(other.result.current.presets).toEqual([]);
  });

  it('a stored preset without an id can still be starred and deleted', () => {
    const key = viewerTableKey('conn-1', 'public', 'items');
    localStorage.setItem(presetStorageKey(key), JSON.stringify([{ name: 'old', filters: [], createdAt: 1 }, { name: 'older', filters: [], createdAt: 0 }]));
    const view = renderHook(() => useFilterPresets(key));
    act(() => view.result.current.toggleFavorite(view.result.current.presets[1].id));
    act(() => view.result.current.deletePreset(view.result.current.presets[0].id));
    expect(readPresets(key).map((p) => [p.name, p.isFavorite])).toEqual([['older', true]]);
  });
});

describe('placePopup', () => {
  const base = { windowWidth: 1200, windowHeight: 800, width: 400, preferredHeight: 480, minHeight: 200 };
  const at = (top: number, left = 100, height = 24, width = 120) => ({ top, bottom: top + height, left, right: left + width });

  it.each([
    ['room below', at(100), { placement: 'below', top: 132, left: 100, maxHeight: 480 }],
    ['at the bottom of the window: above', at(700), { placement: 'above', bottom: 108, maxHeight: 480 }],
    ['neither has 480: the roomier, clamped', { ...at(380) }, { placement: 'below', maxHeight: 376 }],
    ['near the right edge: left kept inside', at(100, 1150), { placement: 'below', left: 788 }],
  ])('%s', (_name, anchor, expected) => {
    expect(placePopup({ ...base, anchor })).toMatchObject(expected);
  });

  it('a short window with no 200 px above or below opens at a side with room', () => {
    const small = { ...base, windowHeight: 300 };
    expect(placePopup({ ...small, anchor: at(130, 100) })).toMatchObject({ placement: 'right', left: 228, maxHeight: 276, top: 12 });
    expect(placePopup({ ...small, anchor: at(130, 700) })).toMatchObject({ placement: 'left', left: 292 });
    expect(placePopup({ ...small, windowWidth: 500, anchor: at(100, 100, 24, 300) })).toMatchObject({ placement: 'below' });
  });
});

describe('table paging texts', () => {
  it('ORDER BY, count and qualification double inner double quotes; SQLite names the table bare', () => {
    expect(orderByText([])).toBe('ORDER BY 1');
    expect(orderByText([{ column: 'a', direction: 'ASC', enabled: false }])).toBe('ORDER BY 1');
    expect(orderByText([{ column: 'we"ird', direction: 'DESC' }, { column: 'b', direction: 'asc; DROP' }])).toBe('ORDER BY "we""ird" DESC, "b" ASC');
    expect(orderByText([{ column: 'we`ird', direction: 'DESC' }, { column: 'b"', direction: 'ASC' }], 'sqlite')).toBe('ORDER BY `we``ird` DESC, `b"` ASC');
    expect(qualifiedTable('t"x', 'shop', true)).toBe('"shop"."t""x"');
    expect(qualifiedTable('items', 'main', false)).toBe('"items"');
    expect(countText('"items"', '')).toBe('SELECT COUNT(*) as count FROM "items"');
    expect(countText('"s"."t"', 'WHERE "a" = 1')).toBe('SELECT COUNT(*) as count FROM "s"."t" WHERE "a" = 1');
  });

  it('reads a count as number, bigint or decimal text', () => {
    const r = (count: unknown) => ({ columns: [], rows: [{ count }], affectedRows: 0, executionTimeMs: 0, query: '' }) as never;
    expect(countOf(r(12))).toBe(12);
    expect(countOf(r(10000000n))).toBe(10_000_000);
    expect(countOf(r('100000'))).toBe(100_000);
    expect(countOf(r('x'))).toBeNull();
    expect(countOf({ columns: [], rows: [], affectedRows: 0, executionTimeMs: 0, query: '' })).toBeNull();
  });

  it('row range label', () => {
    expect(rangeLabel(null, 1, 100)).toBe('Loading...');
    expect(rangeLabel(0, 1, 100)).toBe('No rows');
    expect(rangeLabel(100_000, 1, 100)).toBe('1-100 of 100,000');
    expect(rangeLabel(100_000, 1000, 100)).toBe('99,901-100,000 of 100,000');
  });

  it('header clicks: a click sorts alone or flips the only sort; Shift goes ASC → DESC → out', () => {
    const a = nextSorts([], 'a', false);
    expect(a).toMatchObject([{ column: 'a', direction: 'ASC' }]);
    expect(nextSorts(a, 'a', false)).toMatchObject([{ column: 'a', direction: 'DESC' }]);
    const ab = nextSorts(a, 'b', true);
    expect(ab).toMatchObject([{ column: 'a' }, { column: 'b', direction: 'ASC' }]);
    const abDesc = nextSorts(ab, 'b', true);
    expect(abDesc).toMatchObject([{ column: 'a' }, { column: 'b', direction: 'DESC' }]);
    expect(nextSorts(abDesc, 'b', true)).toMatchObject([{ column: 'a' }]);
    expect(nextSorts(abDesc, 'a', false)).toMatchObject([{ column: 'a', direction: 'ASC' }]);
  });

  it.each([
    ['next', 1, 100, 1000, 2],
    ['prev', 1, 100, 1000, 1],
    ['last', 3, 100, 1001, 11],
    ['last', 3, 100, null, 3],
    [7, 1, 100, 1000, 7],
    [70, 1, 100, 1000, 10],
    ['4', 1, 100, null, 4],
    [2.5, 3, 100, 1000, 3],
    [-2, 3, 100, 1000, 3],
    ['sideways', 3, 100, 1000, 3],
    ['first', 3, 100, 0, 1],
  ])('navigate %s from page %i', (direction, page, size, total, expected) => {
    expect(targetPage(direction, page, size, total)).toBe(expected);
  });
});

describe('table-viewer registry', () => {
  const ops = (): ViewerOperations & { calls: unknown[] } => {
    const calls: unknown[] = [];
    return {
      calls,
      applyFilters: (p) => calls.push(['apply', p]),
      getState: () => ({ tableName: 't', schema: 'public', filters: [], sorts: [], page: 1, pageSize: 100, totalRows: null }),
      navigatePage: (d) => calls.push(['page', d]),
    };
  };
  afterEach(() => {
    useTableViewerRegistry.getState().viewers.clear();
    vi.restoreAllMocks();
  });

  it('finds a viewer by the given id only, else by the active tab, without re-rendering', () => {
    const active = ops();
    const listener = vi.fn();
    const unsubscribe = useTableViewerRegistry.subscribe(listener);
    const registry = useTableViewerRegistry.getState();
    registry.registerViewer('tab-a', active);
    expect(listener).not.toHaveBeenCalled();
    useAppStore.setState({ activeTabId: 'tab-a' });
    expect(registry.navigatePage('tab-b', 'next')).toBe(false);
    expect(registry.navigatePage(undefined, 'next')).toBe(true);
    expect(active.calls).toEqual([['page', 'next']]);
    expect(registry.getViewerState('tab-b')).toBeNull();
    expect(registry.getViewerState()?.tableName).toBe('t');
    registry.unregisterViewer('tab-a');
    expect(registry.applyFilters(null, { filters: [] })).toBe(false);
    useAppStore.setState({ activeTabId: null });
    unsubscribe();
  });
});
