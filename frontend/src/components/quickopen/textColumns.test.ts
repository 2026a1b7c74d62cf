import { describe, expect, it } from 'vitest';
import type { ConnectionInfo, DatabaseObject } from '../../types';
import { objectScore, prepareQuickOpen, scatteredObjectScore } from './quickOpenModel';
import { buildTextColumns, columnsCanScore, scorePlaces } from './textColumns';

const conn = (id: string): ConnectionInfo => ({ id, name: id, driver: 'postgresql', host: 'localhost', port: 5432, database: 'db', isConnected: true, sortOrder: 0 }) as ConnectionInfo;
const object = (name: string, schema = 'public', comment: string | null = null): DatabaseObject => ({ name, schema: schema || undefined, objectType: 'table', comment }) as DatabaseObject;

describe('scores from the joined texts', () => {
  // Texts where the places matter: more than five of them, overlapping, a suffix past the fifth,
  // a name equal to the query, words that repeat, a comment, no schema, characters only apart.
  const objects = [
    object('aaaaaaaa'),
    // The best place of "aa" is the fifth in one name, the sixth in the other.
    object('xaaaaa_aa'),
    object('xaaaaaa_aa'),
    object('.aa', ''),
    object('aa_aa_aa_aa_aa_aa_x.aa', 'aa'),
    object('aa'),
    object('my table'),
    object('orders', ''),
    object('t1', 'sales', 'Refunds of the Day'),
    object('o_r_d', 'ops'),
    object('public'),
    object('x.y', 'a.b'),
    object(''),
  ];
  const index = prepareQuickOpen({ connections: [conn('shop a')], activeConnectionId: 'shop a', tabs: [], activeTabId: null, schemas: [], databaseObjects: objects, connectionCache: new Map() });
  const columns = buildTextColumns(index.objects);

  it.each(['a', 'aa', 'aaa', 'aa.aa', '.aa', 'my table', 'my t', 'table my', 'a a', 'aa aa aa', 'orders', 'ord', 'shop a orders', 'public', 'pub aa', 'refunds', 'of the', 'ord x', 'x.y', 'b.x', 'b x y', 'shop', '_', 'zz', 'é'])(
    '%j: a place score equals the full score; with none, the full score is the score of characters apart',
    (q) => {
      expect(columnsCanScore(q)).toBe(true);
      const best = new Float64Array(index.objects.length);
      scorePlaces(columns, q, best);
      index.objects.forEach((o, i) => {
        const expected = objectScore(q, o);
        if (best[i] > 0) expect([o.key, best[i]]).toEqual([o.key, expected]);
        else expect([o.key, scatteredObjectScore(q, o)]).toEqual([o.key, expected]);
      });
    },
  );

  it('a query holding the join character is left to the full scorer', () => {
    expect(columnsCanScore('a\u0000b')).toBe(false);
    expect(columnsCanScore('')).toBe(false);
  });
});
