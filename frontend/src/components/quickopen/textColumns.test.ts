import { describe, expect, it } from 'vitest';
import type { ConnectionInfo, DatabaseObject } from '../../types';
import { boundOf, objectScore, prepareQuickOpen, scatteredBoundsOf, scatteredObjectScore } from './quickOpenModel';
import { TextColumnsBuild, buildTextColumns, columnsCanScore, scatteredScorer, scorePlaces } from './textColumns';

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
    // A letter first inside a word, then after a separator: a last word of one letter scores its first place.
    object('foo_oops'),
    object('x.y', 'a.b'),
    // A word holding a "." may match across the qualified name's "." and score less there than in the haystack.
    object('x_b.x_x', 'zb'),
    // A schema holding the query five times and more: the name's places come too late to count.
    object('a_aa', 'aaaaaaa'),
    object('xa', 'a_a_a_a'),
    // Its sixth place would score more than its first five.
    object('t', 'xaaaaaa_aa'),
    object(''),
  ];
  // A second connection whose name holds the words typed, so that the words are found in the
  // prefix before the name, in the name, or across both.
  const others = [object('orders', 'pub.x'), object('x_y', 'a'), object('a.b.c', 'a.b'), object('public', 'public'), object('y', '')];
  const index = prepareQuickOpen({
    connections: [conn('shop a'), conn('pub x.y')],
    activeConnectionId: 'shop a',
    tabs: [],
    activeTabId: null,
    schemas: [],
    databaseObjects: objects,
    connectionCache: new Map([['pub x.y', { schemas: [], databaseObjects: others, tableColumns: {}, expandedSchemas: new Set(), loadedSchemas: new Set(), lastAccessedAt: 0 }]]),
  });
  const columns = buildTextColumns(index.objects);

  it.each(['a', 'aa', 'aaa', 'aa.aa', '.aa', 'my table', 'my t', 'table my', 'a a', 'aa aa aa', 'orders', 'ord', 'shop a orders', 'public', 'pub aa', 'refunds', 'of the', 'ord x', 'x.y', 'y', 'b.x', 'b x y', 'shop', '_', 'zz', 'é', 'pub x', 'pub o', 'pub x.y orders', 'x.y ord', 'b.c a', 'a.b c', 'a b c', 'x y', 'x x', 'y y', 'pub pub', 'public public', 'lic pub', 'shop aa', 'a aa', 'aa a', 'x.o o', 'x.o r', 'b.a c', 'p.x o', 'b.x x'])(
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

  it.each(['a', 'aa', 'ax', 'c.o', 'b x', 'p.o', 'pxo', 'ba o', 'y.y', 'a_x', 'ho', 'shp', 'sao', 'pox', 'x.xo', 'axy', 'ss', 'rfd', 'oo', 'p b', 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa'])(
    '%j: characters apart from each prefix and the name score as from the whole texts',
    (q) => {
      const scattered = scatteredScorer(columns, q);
      index.objects.forEach((o, i) => expect([o.key, scattered(i)]).toEqual([o.key, scatteredObjectScore(q, o)]));
      // An object the places do not score stays within the bound of its leading characters.
      const best = new Float64Array(index.objects.length);
      scorePlaces(columns, q, best);
      const bounds = scatteredBoundsOf(q);
      index.objects.forEach((o, i) => {
        if (best[i] === 0) expect([o.key, scattered(i) <= boundOf(bounds, columns.leadMasks[i], columns.firstMasks[i])]).toEqual([o.key, true]);
      });
    },
  );

  it('a query holding the join character is left to the full scorer', () => {
    expect(columnsCanScore('a\u0000b')).toBe(false);
    expect(columnsCanScore('')).toBe(false);
  });
});

describe('building the joined texts a step at a time', () => {
  // Building 25,000 objects' texts three times over takes a second alone and several on a
  // loaded machine; the default five seconds read a busy machine as a fault of the build.
  it('gives the same columns whether stepped, finished midway or built at once, in steps of a bounded size', () => {
    const many = Array.from({ length: 25_000 }, (_, i) => object(`t_${i}`, ['public', 'sales'][i % 2], i % 7 === 0 ? 'Daily' : null));
    const index = prepareQuickOpen({ connections: [conn('shop')], activeConnectionId: 'shop', tabs: [], activeTabId: null, schemas: [], databaseObjects: many, connectionCache: new Map() });
    const whole = buildTextColumns(index.objects);
    const build = new TextColumnsBuild(index.objects);
    // Several parts of 25,000 objects each take three steps: no step goes over all of them.
    expect(build.remaining).toBeGreaterThan(30);
    for (let k = 0; k < 7; k++) build.step();
    const stepped = build.finish();
    expect(build.done).toBe(true);
    expect(stepped).toEqual(whole);
    const q = 'sales t_1';
    const [a, b] = [new Float64Array(many.length), new Float64Array(many.length)];
    scorePlaces(stepped, q, a);
    scorePlaces(whole, q, b);
    expect(a).toEqual(b);
  }, 30_000);
});
