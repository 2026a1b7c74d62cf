import { describe, expect, it } from 'vitest';
import type { SchemaBrowserState, Tab } from '../../stores/appStore';
import type { ConnectionInfo, DatabaseCapabilities, DatabaseObject } from '../../types';
import { scatteredScore } from '../../lib/fuzzyMatch';
import { firstBit, leadingMask } from './characterMask';
import { boundOf, characterMask, connectionScore, flattenRows, objectScore, tabScore, prepareQuickOpen, rankQuickOpen, scatteredBound, scatteredBoundsOf, scoringText, type ObjectEntry, type QuickOpenSource } from './quickOpenModel';

const caps = (extra: Partial<DatabaseCapabilities> = {}) => ({ hasSql: true, hasErDiagram: true, hasKeyBrowser: false, ...extra }) as DatabaseCapabilities;
const conn = (id: string, isConnected = true, extra: Partial<ConnectionInfo> = {}): ConnectionInfo =>
  ({ id, name: id, driver: 'postgresql', host: 'localhost', port: 5432, database: 'db', isConnected, capabilities: caps(), sortOrder: 0, ...extra }) as ConnectionInfo;
const table = (name: string, schema = 'public', objectType: DatabaseObject['objectType'] = 'table'): DatabaseObject => ({ name, schema, objectType });
const queryTab = (id: string, connectionId: string, title: string, query = ''): Tab => ({ type: 'query', data: { id, connectionId, title, query, isExecuting: false } });
const tableTab = (id: string, connectionId: string, tableName: string): Tab => ({ type: 'table', data: { id, connectionId, tableName, schema: 'public', isLoading: false } });
const cached = (objects: DatabaseObject[]): SchemaBrowserState => ({ schemas: [{ name: 'public', tables: [], views: [] }], databaseObjects: objects, tableColumns: {}, expandedSchemas: new Set(), loadedSchemas: new Set(), lastAccessedAt: 0 });

function source(extra: Partial<QuickOpenSource> = {}): QuickOpenSource {
  return { connections: [], activeConnectionId: null, tabs: [], activeTabId: null, schemas: [], databaseObjects: [], connectionCache: new Map(), ...extra };
}
const labels = (src: QuickOpenSource, q: string) => rankQuickOpen(prepareQuickOpen(src), q).map((s) => s.label);
const titles = (src: QuickOpenSource, q: string) => flattenRows(rankQuickOpen(prepareQuickOpen(src), q)).map((r) => (r.kind === 'connection' ? r.connection.name : r.kind === 'action' ? r.label : r.kind === 'tab' ? r.title : r.object.name));

describe('catalog object score', () => {
  const entry = (name: string, schema = 'public') => prepareQuickOpen(source({ connections: [conn('c')], activeConnectionId: 'c', databaseObjects: [table(name, schema)] })).objects[0];
  it.each([
    ['orders', 'orders', 330],
    ['ord', 'orders', 287],
    ['', 'orders', 1],
    ['zzz', 'orders', 0],
  ])('%j against %s is %d', (q, name, expected) => {
    expect(objectScore(q, entry(name))).toBe(expected);
  });
});

describe('quick open sections', () => {
  it('empty query: quick actions, open tabs, sample, connections', () => {
    const src = source({ connections: [conn('shop'), conn('idle', false)], activeConnectionId: 'shop', databaseObjects: [table('orders')], tabs: [queryTab('q1', 'shop', 'New Query')], activeTabId: 'q1' });
    expect(labels(src, '')).toEqual(['Quick actions', 'Open tabs', 'Sample', 'Connections']);
    expect(titles(src, '').slice(0, 2)).toEqual(['New Query', 'ER Diagram']);
  });

  it('sample is a round robin over three connected connections of ten tables each', () => {
    const objs = (p: string) => Array.from({ length: 10 }, (_, i) => table(`${p}${i}`));
    const src = source({
      connections: [conn('a'), conn('b'), conn('c')],
      activeConnectionId: 'a',
      databaseObjects: objs('a'),
      connectionCache: new Map([
        ['b', cached(objs('b'))],
        ['c', cached(objs('c'))],
      ]),
    });
    const sample = rankQuickOpen(prepareQuickOpen(src), '').find((s) => s.label === 'Sample')!;
    expect(sample.rows.map((r) => (r.kind === 'object' ? r.object.name : ''))).toEqual(['a0', 'b0', 'c0', 'a1', 'b1', 'c1']);
  });

  it('30 open tabs list 12 with an empty query, 25 when filtering', () => {
    const tabs = Array.from({ length: 30 }, (_, i) => queryTab(`t${i}`, 'c', `report ${i}`));
    const src = source({ connections: [conn('c')], tabs });
    expect(rankQuickOpen(prepareQuickOpen(src), '').find((s) => s.label === 'Open tabs')!.rows).toHaveLength(12);
    expect(rankQuickOpen(prepareQuickOpen(src), 'report').find((s) => s.label === 'Open tabs')!.rows).toHaveLength(25);
  });

  it('a query that matches nothing gives no rows', () => {
    const src = source({ connections: [conn('shop')], activeConnectionId: 'shop', databaseObjects: [table('orders')] });
    expect(rankQuickOpen(prepareQuickOpen(src), 'qqqqxx')).toEqual([]);
  });

  it('sections go by their best score; equal scores by tie priority (catalog, tabs, actions, connections)', () => {
    const src = source({
      connections: [conn('orders')],
      activeConnectionId: 'orders',
      databaseObjects: [table('orders')],
      tabs: [tableTab('t', 'orders', 'customers')],
    });
    expect(labels(src, 'orders').slice(0, 2)).toEqual(['Tables', 'Connections']);
    expect(labels(src, 'customers')[0]).toBe('Open tabs');
    // A tab titled like its connection: both score 310, the tabs' tie priority wins.
    const tie = source({ connections: [conn('orders', false)], tabs: [queryTab('q', 'orders', 'orders')] });
    expect(labels(tie, 'orders')).toEqual(['Open tabs', 'Connections']);
  });

  it('catalog groups: higher score first, tables before views at equal scores', () => {
    const src = source({ connections: [conn('c')], activeConnectionId: 'c', databaseObjects: [table('order_view', 'public', 'view'), table('order_tbl')] });
    expect(labels(src, 'order')).toEqual(['Tables', 'Views']);
  });

  it('objects at equal score go by type, connection name, then name in character order', () => {
    const src = source({ connections: [conn('c')], activeConnectionId: 'c', databaseObjects: [table('orders'), table('order_items'), table('ordersB')] });
    expect(titles(src, 'ord')).toEqual(['order_items', 'orders', 'ordersB']);
  });

  it('connections: the active one first among equals, then connected before disconnected', () => {
    const src = source({ connections: [conn('prod-b', false), conn('prod-a'), conn('prod-c')], activeConnectionId: 'prod-c' });
    expect(titles(src, 'prod')).toEqual(['prod-c', 'prod-a', 'prod-b']);
  });

  it('a key-browser target offers a Redis command editor and no diagram', () => {
    const src = source({ connections: [conn('r', true, { capabilities: caps({ hasSql: false, hasKeyBrowser: true, hasErDiagram: false }) })], activeConnectionId: 'r' });
    const actions = prepareQuickOpen(src).actions;
    expect(actions.map((a) => [a.label, a.description])).toEqual([['New Query', 'Open a Redis command editor']]);
  });
});

describe('tabs and connections while typing', () => {
  const words = ['prod', 'stage', 'orders', 'db', 'eu-west', 'analytics', 'pub'];
  const connections = Array.from({ length: 120 }, (_, i) =>
    conn(`${words[i % words.length]}-${words[(i * 3) % words.length]}-${i}`, i % 4 !== 0, { host: i % 5 === 0 ? 'pub.example' : 'localhost', database: words[(i * 5) % words.length] }),
  );
  const tabs = Array.from({ length: 40 }, (_, i) => (i % 2 ? queryTab(`q${i}`, connections[i].id, `report ${words[i % words.length]}`, `select * from ${words[(i * 2) % words.length]}`) : tableTab(`t${i}`, connections[i].id, words[i % words.length])));
  const src = source({ connections, activeConnectionId: connections[1].id, tabs, activeTabId: 'q3' });
  const shown = (sections: ReturnType<typeof rankQuickOpen>) =>
    sections.filter((s) => s.id === 'tabs' || s.id === 'connections').map((s) => [s.id, s.rows.map((r) => r.key)]);

  it('rank as a fresh list does while typing, going back and typing on', () => {
    const index = prepareQuickOpen(src);
    for (const q of ['p', 'pr', 'pro', 'prod', 'prod ', 'prod s', 'prod st', 'prod', 'pr', 'pu', 'pub', 'pub o', 'pub or', 'pub', 'e', 'eu', 'eu-', 'eu-w', 'r', 're', 'rep', 'report d', 'zz', 'z', 'db', 'd'])
      expect([q, shown(rankQuickOpen(index, q))]).toEqual([q, shown(rankQuickOpen(prepareQuickOpen(src), q))]);
  });
});

describe('scoring text', () => {
  it.each([
    ['ord', '', 'ord'],
    ['orde', 'ord', 'ord'],
    ['ord', 'ord', 'ord'],
    ['cus', 'ord', 'cus'],
    [' Ord ', '', 'ord'],
  ])('current %j, deferred %j → %j', (current, deferred, expected) => {
    expect(scoringText(current, deferred)).toBe(expected);
  });
});

describe('character prefilter', () => {
  it('never skips an object that scores', () => {
    const objects = ['orders_49', 'user_accounts', 'invoices_2024', 'x9', 'Événements'].map((n) => ({ ...table(n), comment: n === 'x9' ? 'daily totals' : null }));
    const index = prepareQuickOpen(source({ connections: [conn('shop db')], activeConnectionId: 'shop db', databaseObjects: objects }));
    for (const q of ['ord', 'o49', 'ua', 'pub ord', 'shop', 'totals', '2024', 'é', '_', 'zz', 'public.x9', 'db x']) {
      const mask = characterMask(q);
      for (const entry of index.objects) if (objectScore(q, entry) > 0) expect((entry.mask & mask) === mask, `${q} / ${entry.name}`).toBe(true);
    }
  });

  it('never skips a connection or tab that scores', () => {
    const connections = [conn('Shop EU', true, { host: 'db-1.example', database: 'orders_2024', port: 6543 }), conn('x9', false, { driver: 'redis' as ConnectionInfo['driver'] })];
    const tabs = [queryTab('q', 'Shop EU', 'Daily  Totals', 'SELECT *\n  FROM public.orders'), tableTab('t', 'x9', 'user_accounts')];
    const index = prepareQuickOpen(source({ connections, tabs, activeConnectionId: 'Shop EU' }));
    for (const q of ['shop', 'se', 'eu', 'db-1', '6543', 'db-1.example:6543', 'ord 2024', 'redis', 'x9', 'totals', 'dt', 'from pub', 'query', 'ua', 'public', 'zz', 'é', ':']) {
      const mask = characterMask(q);
      for (const entry of index.connections) if (connectionScore(q, entry) > 0) expect((entry.mask & mask) === mask, `${q} / ${entry.name}`).toBe(true);
      for (const entry of index.tabs) if (tabScore(q, entry) > 0) expect((entry.mask & mask) === mask, `${q} / ${entry.title}`).toBe(true);
    }
  });
});

describe('catalog ranking over many objects', () => {
  // Names that tie on score, repeat across schemas and connections, and match only scattered.
  const stems = ['orders', 'users', 'user_sessions', 'invoices', 'events', 'accounts', 'order_items', 'audit_log'];
  const objects = (salt: number) =>
    Array.from({ length: 2500 }, (_, i) => table(`${stems[(i * 7 + salt) % stems.length]}_${i % 997}`, ['public', 'sales', 'ops'][i % 3], i % 11 === 0 ? 'view' : 'table'));
  const src = source({
    connections: [conn('shop'), conn('Archive'), conn('idle', false)],
    activeConnectionId: 'shop',
    databaseObjects: objects(0),
    connectionCache: new Map([['Archive', cached(objects(3))]]),
  });

  /** Every object scored and the whole list sorted, as a plain reading of the ranking. */
  function reference(q: string): string[] {
    const index = prepareQuickOpen(src);
    const all = index.objects.map((row) => ({ row, score: objectScore(q, row) })).filter((x) => x.score > 0);
    all.sort(
      (a, b) =>
        b.score - a.score ||
        a.row.type.priority - b.row.type.priority ||
        a.row.connectionName.localeCompare(b.row.connectionName) ||
        (a.row.object.name < b.row.object.name ? -1 : a.row.object.name > b.row.object.name ? 1 : 0),
    );
    return all.slice(0, 50).map((x) => x.row.key);
  }

  it('a query found only in comments, or only apart, still matches and narrows', () => {
    const noted = [
      { ...table('t1'), comment: 'Ledger of refunds' },
      { ...table('t2'), comment: null },
      table('r_e_f_u_n_d'),
      table('zz'),
    ];
    const index = prepareQuickOpen(source({ connections: [conn('shop')], activeConnectionId: 'shop', databaseObjects: noted }));
    const names = (q: string) => flattenRows(rankQuickOpen(index, q)).flatMap((r) => (r.kind === 'object' ? [r.object.name] : []));
    const scored = (q: string) =>
      index.objects
        .map((o) => ({ name: o.object.name, score: objectScore(q, o) }))
        .filter((x) => x.score > 0)
        .sort((a, b) => b.score - a.score || (a.name < b.name ? -1 : 1))
        .map((x) => x.name);
    for (const q of ['re', 'ref', 'refund', 'refunds', 'ledger']) expect([q, names(q)]).toEqual([q, scored(q)]);
  });

  it('an empty box samples the first objects of a full sort, per connection in turn', () => {
    const index = prepareQuickOpen(src);
    const sorted = [...index.objects].sort(
      (a, b) =>
        a.type.priority - b.type.priority ||
        a.connectionName.localeCompare(b.connectionName) ||
        (a.object.name < b.object.name ? -1 : a.object.name > b.object.name ? 1 : 0),
    );
    const first = (id: string) => sorted.filter((o) => o.connectionId === id).map((o) => o.key);
    const [shop, archive] = [first('shop'), first('Archive')];
    const sample = rankQuickOpen(index, '').find((s) => s.id === 'sample')!;
    expect(sample.rows.map((r) => (r as ObjectEntry).key)).toEqual([shop[0], archive[0], shop[1], archive[1], shop[2], archive[2]]);
    const alone = prepareQuickOpen({ ...src, connections: [conn('shop')], connectionCache: new Map() });
    expect(rankQuickOpen(alone, '').find((s) => s.id === 'sample')!.rows.map((r) => (r as ObjectEntry).key)).toEqual(first('shop').slice(0, 6));
  });

  it('shows the best fifty of a full sort while typing, going back and retyping', () => {
    const index = prepareQuickOpen(src);
    // Names equal to the query and prefixes of many names among them.
    const typed = ['o', 'or', 'ord', 'orde', 'order', 'orders_9', 'orders_', 'order', 'order_items_5', 'audit_log_1', 'audit_log_19', 'o', 'u', 'us', 'uss', 'us', 'ui', 'uio', 'pub', 'pub o', 'pub or', 'sales ord', 'sal', 'ar oi', 'zzz', 'z'];
    for (const q of typed) {
      const expected = reference(q);
      const sections = rankQuickOpen(index, q).filter((s) => s.id.startsWith('catalog-'));
      const shown = sections.flatMap((s) => s.rows.map((r) => (r as ObjectEntry).key));
      expect([...shown].sort(), q).toEqual([...expected].sort());
      // Within a section, in the full sort's order.
      for (const section of sections) {
        const keys = section.rows.map((r) => (r as ObjectEntry).key);
        expect(keys, `${q} ${section.label}`).toEqual(expected.filter((k) => keys.includes(k)));
      }
    }
  });
});

describe('catalog ranking at 50,000 objects', () => {
  // Large enough for the joined-text search; ties on score across types, connections and names.
  const stems = ['orders', 'users', 'invoices', 'events', 'accounts', 'order_items', 'user_sessions', 'pub_log'];
  const types: DatabaseObject['objectType'][] = ['table', 'table', 'table', 'view', 'function', 'sequence'];
  const objects = (count: number, salt: number) =>
    Array.from({ length: count }, (_, i) => ({
      ...table(`${stems[(i * 3 + salt) % stems.length]}_${i}`, ['public', 'sales', 'ops'][i % 3], types[i % types.length]),
      comment: i % 17 === 0 ? 'Refunds per day' : null,
    }));
  const src = source({
    connections: [conn('shop'), conn('Archive')],
    activeConnectionId: 'shop',
    databaseObjects: objects(30_000, 0),
    connectionCache: new Map([['Archive', cached(objects(20_000, 5))]]),
  });
  const index = prepareQuickOpen(src);

  /** Every object scored and sorted: the catalog rows the box must show, in order. */
  function reference(q: string): string[] {
    const all = index.objects.map((row) => ({ row, score: objectScore(q, row) })).filter((x) => x.score > 0);
    all.sort(
      (a, b) =>
        b.score - a.score ||
        a.row.type.priority - b.row.type.priority ||
        a.row.connectionName.localeCompare(b.row.connectionName) ||
        (a.row.object.name < b.row.object.name ? -1 : a.row.object.name > b.row.object.name ? 1 : 0),
    );
    return all.slice(0, 50).map((x) => x.row.key);
  }

  it('shows the same fifty in the same order as full scoring, while typing and going back', () => {
    expect(index.objects).toHaveLength(50_000);
    rankQuickOpen(index, '');
    const typed = ['p', 'pu', 'pub', 'pub o', 'pub ord', 'pub o', 'pub', '', 'o', 'or', 'orders_4', 'orders_49', 'or', '', 'u', 'us', 'usr', 'us', 'usi', 'us', 'usa', 'o', 'oi', 'oid', 'ops.orders_12', 'orders_12', 's', 'sa', 'sales ev', 'refunds', 'ref day', 'pub_log', '_4', '9', 'shop', 'archive us', 'xq', 'o o'];
    for (const q of typed) {
      if (q === '') {
        rankQuickOpen(index, q);
        continue;
      }
      const expected = reference(q);
      const sections = rankQuickOpen(index, q).filter((s) => s.id.startsWith('catalog-'));
      const shown = sections.flatMap((s) => s.rows.map((r) => (r as ObjectEntry).key));
      expect([q, [...shown].sort()]).toEqual([q, [...expected].sort()]);
      for (const section of sections) {
        const keys = section.rows.map((r) => (r as ObjectEntry).key);
        expect(keys, `${q} ${section.label}`).toEqual(expected.filter((k) => keys.includes(k)));
      }
    }
    // Full scoring of 50,000 objects for every key takes seconds on a loaded machine: the test is
    // of what is shown, not of how fast.
  }, 60_000);
});

describe('catalog ranking of characters found apart at 20,000 objects', () => {
  // Short names over a few letters and separators: most queries match only apart, with many
  // equal scores and bounds, so that which candidates are scored decides what is shown.
  let seed = 7;
  const random = () => ((seed = (Math.imul(seed, 1103515245) + 12345) >>> 0) / 2 ** 32);
  const letters = ['u', 's', 'r', 'x', '_', 'a'];
  const name = () => Array.from({ length: 3 + Math.floor(random() * 5) }, () => letters[Math.floor(random() * letters.length)]).join('');
  const objects = Array.from({ length: 20_000 }, (_, i) => table(`${name()}${i % 3 === 0 ? `_${i}` : ''}`, ['public', 'xs'][i % 2], i % 5 === 0 ? 'view' : 'table'));
  const index = prepareQuickOpen(source({ connections: [conn('ar')], activeConnectionId: 'ar', databaseObjects: objects }));

  it('shows the best fifty of full scoring in their order', () => {
    for (const q of ['usr', 'rsu', 'uxr', 'sau', 'u_r', 'xxs', 'aus', 'usrx', 'ruxa', 'usrxa', 'uxsra', 'rsaux', 'a_u_s', 'srxua', 'usr', 'us', 'usr_']) {
      const all = index.objects.map((row) => ({ row, score: objectScore(q, row) })).filter((x) => x.score > 0);
      all.sort((a, b) => b.score - a.score || a.row.type.priority - b.row.type.priority || (a.row.object.name < b.row.object.name ? -1 : a.row.object.name > b.row.object.name ? 1 : 0) || a.row.order - b.row.order);
      const expected = all.slice(0, 50).map((x) => x.row.key);
      const shown = rankQuickOpen(index, q)
        .filter((s) => s.id.startsWith('catalog-'))
        .flatMap((s) => s.rows.map((r) => (r as ObjectEntry).key));
      expect([q, [...shown].sort()]).toEqual([q, [...expected].sort()]);
    }
  }, 60_000);
});

describe('bound of characters found apart', () => {
  // Every text of up to seven characters over a small alphabet of word and non-word characters.
  const alphabet = ['a', 'b', '_', ' '];
  const texts: string[] = [''];
  for (let length = 1, from = 0; length <= 7; length++) {
    const to = texts.length;
    for (let i = from; i < to; i++) for (const c of alphabet) texts.push(texts[i] + c);
    from = to;
  }

  it.each(['a', 'ab', 'aa', 'a_b', 'ab a', '_a', 'a_', 'aab', 'abab', 'a b_a'])('%j: no text without it whole scores above the bound, and one reaches it', (q) => {
    let highest = 0;
    for (const text of texts) if (!text.includes(q)) highest = Math.max(highest, scatteredScore(q, text));
    expect(highest).toBeLessThanOrEqual(scatteredBound(q));
    if (q.length <= 3) expect(highest).toBe(scatteredBound(q));
  });

  // Non-word letters, and two digits that share a bit, in texts of up to six characters.
  const wider = [''];
  for (let length = 1, from = 0; length <= 6; length++) {
    const to = wider.length;
    for (let i = from; i < to; i++) for (const c of ['a', 'b', '_', ' ', 'é', '1', '6']) wider.push(wider[i] + c);
    from = to;
  }

  it.each(['ab', 'ba', 'aa', 'a_b', 'ab a', ' a', 'a1', '16', 'é1a', 'aba', 'b6b', 'éé'])("%j: no text without it whole scores above the bound its own leading characters give", (q) => {
    const bounds = scatteredBoundsOf(q);
    const above: string[] = [];
    let reached = false;
    for (const text of wider) {
      if (text.includes(q)) continue;
      const score = scatteredScore(q, text);
      const bound = boundOf(bounds, leadingMask(text), firstBit(text));
      if (score > bound) above.push(text);
      reached ||= score > 0 && score === bound;
    }
    expect(above).toEqual([]);
    expect(reached).toBe(true);
  });
});
