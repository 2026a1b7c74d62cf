import { describe, expect, it } from 'vitest';
import type { Column, Row } from '../../types';
import {
  CHART_ROW_LIMIT,
  applySuggestion,
  compactNumber,
  drawnRows,
  gradientId,
  labelOf,
  moveCard,
  newCard,
  newCardId,
  nextCard,
  numberOf,
  rowCountText,
  seriesData,
  spansBoth,
  suggestFirstChart,
} from './chartModel';

const c = (name: string, dataType: string): Column => ({ name, dataType, isNullable: true, isPrimaryKey: false });
const rowsOf = (n: number, make: (i: number) => Row): Row[] => Array.from({ length: n }, (_, i) => make(i));

describe('first-chart suggestion', () => {
  it.each([
    ['one row of two numbers: a number card with two tiles', [c('total', 'bigint'), c('avg', 'numeric')], 1, { type: 'number', xKey: 'total', yKeys: ['total', 'avg'] }],
    ['a date and a number: a line over the date', [c('day', 'date'), c('amount', 'numeric')], 5, { type: 'line', xKey: 'day', yKeys: ['amount'] }],
    ['text and one number, 8 rows: a donut', [c('name', 'varchar'), c('count', 'bigint')], 8, { type: 'pie', xKey: 'name', yKeys: ['count'] }],
    ['text and one number, 13 rows: bars', [c('name', 'varchar'), c('count', 'bigint')], 13, { type: 'bar', xKey: 'name', yKeys: ['count'] }],
    ['text and five numbers: bars of the first four', [c('n', 'text'), ...['a', 'b', 'c', 'd', 'e'].map((x) => c(x, 'int4'))], 3, { type: 'bar', xKey: 'n', yKeys: ['a', 'b', 'c', 'd'] }],
    ['two numbers only: scatter', [c('x', 'float8'), c('y', 'double precision')], 20, { type: 'scatter', xKey: 'x', yKeys: ['y'] }],
    ['boolean and json: bars over the first column with the second as y', [c('flag', 'boolean'), c('note', 'json')], 2, { type: 'bar', xKey: 'flag', yKeys: ['note'] }],
    ['"interval" counts as numeric', [c('flag', 'boolean'), c('span', 'interval')], 2, { type: 'bar', xKey: 'flag', yKeys: ['span'] }],
    ['no columns at all', [], 0, { type: 'bar', xKey: '', yKeys: [''] }],
  ] as const)('%s', (_, columns, rowCount, expected) => {
    expect(suggestFirstChart([...columns], rowsOf(rowCount, () => ({})))).toEqual(expected);
  });
});

describe('cards follow the suggestion', () => {
  it('makes one card, fills a blank first card, and otherwise keeps the cards', () => {
    const s = { type: 'line' as const, xKey: 'day', yKeys: ['amount'] };
    expect(applySuggestion([], s)).toMatchObject([{ type: 'line', xKey: 'day', yKeys: ['amount'] }]);
    const blank = newCard({ type: 'scatter' });
    expect(applySuggestion([blank], s)[0]).toMatchObject({ id: blank.id, type: 'scatter', xKey: 'day', yKeys: ['amount'] });
    const kept = [newCard({ xKey: 'gone', yKeys: ['old'] })];
    expect(applySuggestion(kept, s)).toBe(kept);
  });

  it('adds a donut after a bar chart over a text and a number column', () => {
    const columns = [c('name', 'varchar'), c('qty', 'int'), c('price', 'numeric')];
    expect(nextCard([newCard({ type: 'bar' })], columns, [])).toMatchObject({ type: 'pie', xKey: 'name', yKeys: ['qty'] });
    expect(nextCard([newCard({ type: 'pie' })], columns, [])).toMatchObject({ type: 'bar', xKey: 'name', yKeys: ['qty', 'price'] });
    // Nothing numeric: a bar over the first column, without series.
    expect(nextCard([], [c('flag', 'boolean')], [])).toMatchObject({ type: 'bar', xKey: 'flag', yKeys: [] });
  });

  it('gives every card its own id', () => {
    expect(newCardId(0)).not.toBe(newCardId(0));
    expect(newCardId(36)).toMatch(/^c-\d+-10$/);
  });
});

describe('series values', () => {
  it.each([
    [null, '(null)'],
    [undefined, '(null)'],
    ['x'.repeat(24), 'x'.repeat(24)],
    ['abcdefghijklmnopqrstuvwxyz0123', 'abcdefghijklmnopqrstuv…'],
    [9007199254740993n, '9007199254740993'],
    [{ a: [1, 2] }, '{"a":[1,2]}'],
    [true, 'true'],
    // Characters, not UTF-16 halves: a label cut inside an emoji holds half of it, which the
    // image export cannot encode ("URI malformed"), so no chart with such a label exported.
    ['a'.repeat(21) + '😀😀😀😀', 'a'.repeat(21) + '😀…'],
    ['😀'.repeat(24), '😀'.repeat(24)],
    ['😀'.repeat(25), '😀'.repeat(22) + '…'],
  ])('label of %o is %s', (value, label) => {
    expect(labelOf(value)).toBe(label);
    expect(() => encodeURIComponent(labelOf(value))).not.toThrow();
  });

  it.each([
    [12.5, 12.5],
    [null, 0],
    ['42', 42],
    ['not a number', 0],
    [true, 1],
    [false, 0],
    [9007199254740993n, 9007199254740992],
    [{ k: 1 }, 0],
  ])('y of %o is %d', (value, n) => expect(numberOf(value)).toBe(n));

  it('draws every row in order, a missing column as (null) and 0', () => {
    const rows: Row[] = [{ k: 'a', v: 1 }, { k: 'a', v: 2 }, { v: 3 }];
    expect(seriesData({ xKey: 'k', yKeys: ['v', 'gone'] }, rows)).toEqual([
      { __label: 'a', s0: 1, s1: 0 },
      { __label: 'a', s0: 2, s1: 0 },
      { __label: '(null)', s0: 3, s1: 0 },
    ]);
  });
});

describe('rows drawn', () => {
  it('are the first thousand of a longer result, and the footer says so', () => {
    const rows = rowsOf(100_000, (i) => ({ n: i }));
    expect(CHART_ROW_LIMIT).toBe(1000);
    expect(drawnRows(rows)).toEqual(rows.slice(0, 1000));
    const few = rowsOf(1000, (i) => ({ n: i }));
    expect(drawnRows(few)).toBe(few);
    expect([rowCountText(1), rowCountText(6), rowCountText(1000), rowCountText(100_000)]).toEqual(['1 row', '6 rows', '1,000 rows', '1,000 of 100,000 rows drawn']);
  });
});

describe('compact number format', () => {
  it.each([
    [1500, '1.5K'],
    [999.5, '999.50'],
    [2_500_000, '2.5M'],
    [12, '12'],
    [-1500, '-1.5K'],
    [3_200_000_000, '3.2B'],
    [999, '999'],
    [9007199254740993n, '9007199.3B'],
    ['1000', '1.0K'],
    ['abc', 'abc'],
    [undefined, ''],
  ])('%o → %s', (value, text) => expect(compactNumber(value)).toBe(text));
});

describe('card grid', () => {
  it.each([
    [1, [false], [false]],
    [2, [true, true], [false, false]], // two cards: wide has no effect
    [3, [false, true, false], [false, true, false]],
    [5, [false, false, false, false, false], [false, false, false, false, true]], // the odd last one spans
    [6, [false, false, true, false, false, false], [false, false, true, false, false, false]],
  ])('%i cards', (count, wide, spans) => {
    expect(wide.map((w, i) => spansBoth(i, count, w))).toEqual(spans);
  });

  it('moves a dragged card to the position of the card it is dropped on', () => {
    const [a, b, cc] = [newCard(), newCard(), newCard()];
    expect(moveCard([a, b, cc], a.id, cc.id).map((x) => x.id)).toEqual([b.id, cc.id, a.id]);
    expect(moveCard([a, b, cc], cc.id, a.id).map((x) => x.id)).toEqual([cc.id, a.id, b.id]);
  });
});

describe('gradient ids', () => {
  it('are id-safe for any column name and stay distinct', () => {
    expect(gradientId('c-1-x', 'total sales')).toBe('area-c-1-x-total_20sales');
    expect(gradientId('c-1-x', 'total_sales')).not.toBe(gradientId('c-1-x', 'total sales'));
    expect(gradientId('c-1-x', 'a"b>ü')).toMatch(/^[A-Za-z0-9_-]+$/);
  });
});
