import { describe, expect, it } from 'vitest';
import type { ConnectionInfo, DatabaseObject } from '../../types';
import { buildLetterIndex, isIndexedLetter, letterScore } from './letterIndex';
import { objectScorer, prepareQuickOpen } from './quickOpenModel';

const conn = (id: string): ConnectionInfo => ({ id, name: id, driver: 'postgresql', host: 'h', port: 5432, database: 'db', isConnected: true, sortOrder: 0 }) as ConnectionInfo;

// Names that reach every branch of the one-letter score: the letter alone, at the start, after
// each separator, only past its fifth occurrence, at the end after a dot, in a comment only,
// in the schema only, and upper case that the list lowers.
const objects: DatabaseObject[] = [
  { name: 'o', schema: 'public', objectType: 'table' },
  { name: 'orders', schema: 'public', objectType: 'table' },
  { name: 'line_items', schema: 'sales', objectType: 'view' },
  { name: 'baaaaa_a', schema: 'x', objectType: 'table' },
  { name: 'a.b-c/d e', schema: 'x', objectType: 'table' },
  { name: 'file.z', schema: null, objectType: 'table' },
  { name: 'qq', schema: 'public', objectType: 'table', comment: 'Keeps the Weekly totals' },
  { name: 'calc_total(o integer)', schema: 'public', objectType: 'function' },
  { name: 'Users', schema: 'Auth', objectType: 'table' },
  { name: '', schema: 'public', objectType: 'table' },
];
const letters = 'abcdefghijklmnopqrstuvwxyz'.split('');

describe('single-letter index', () => {
  const prepared = prepareQuickOpen({ connections: [conn('shop')], activeConnectionId: 'shop', tabs: [], activeTabId: null, schemas: [], databaseObjects: objects, connectionCache: new Map() });
  const index = buildLetterIndex(prepared.objects);

  it('scores every letter exactly as the full scorer does', () => {
    for (const q of letters) {
      const full = objectScorer(q);
      prepared.objects.forEach((o, i) => expect([q, o.qualified, letterScore(index, i, q)]).toEqual([q, o.qualified, full(o)]));
    }
  });

  it.each([
    ['o', true],
    ['z', true],
    ['O', false],
    ['1', false],
    ['_', false],
    ['or', false],
  ])('%j is a query of the index: %s', (q, indexed) => {
    expect(isIndexedLetter(q)).toBe(indexed);
  });
});
