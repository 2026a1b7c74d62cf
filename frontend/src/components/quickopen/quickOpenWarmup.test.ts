import { beforeEach, describe, expect, it } from 'vitest';
import type { ConnectionInfo, DatabaseObject } from '../../types';
import { useAppStore } from '../../stores/appStore';
import { FIRST_KEYS, catalogParts, catalogPreparation, objectScore, prepareQuickOpen, rankQuickOpen, type ObjectEntry } from './quickOpenModel';
import { startQuickOpenWarmup } from './quickOpenWarmup';

const conn = (id: string): ConnectionInfo => ({ id, name: id, driver: 'postgresql', host: 'h', port: 5432, database: 'db', isConnected: true, sortOrder: 0 }) as ConnectionInfo;
const stems = ['orders', 'users', 'invoices', 'events', 'accounts'];
const objects = (count: number): DatabaseObject[] => Array.from({ length: count }, (_, i) => ({ name: `${stems[i % stems.length]}_${i}`, schema: 'public', objectType: 'table' }));

/** Idle periods run by hand: each grants `ms` of work, counted by calls to timeRemaining. */
function idlePeriods() {
  const queue: Array<(deadline: { timeRemaining(): number }) => void> = [];
  const schedule = (run: (typeof queue)[number]) => {
    queue.push(run);
    return () => queue.splice(queue.indexOf(run) >>> 0, 1);
  };
  const runAll = (stepsPerPeriod = 4) => {
    let periods = 0;
    while (queue.length > 0) {
      periods++;
      let left = stepsPerPeriod;
      queue.shift()!({ timeRemaining: () => (left-- > 0 ? 10 : 0) });
    }
    return periods;
  };
  return { schedule, runAll, pending: () => queue.length };
}

const state = () => useAppStore.getState();
const catalogKeys = (q: string) =>
  rankQuickOpen(prepareQuickOpen(state()), q)
    .filter((s) => s.id.startsWith('catalog-'))
    .flatMap((s) => s.rows.map((r) => (r as ObjectEntry).key));

describe('quick open warm-up', () => {
  beforeEach(() => {
    useAppStore.setState({ connections: [conn('shop')], activeConnectionId: 'shop', tabs: [], activeTabId: null, schemas: [], databaseObjects: objects(25_000), connectionCache: new Map() });
  });

  it('prepares the catalog a slice at a time while idle, and the palette then finds its entries made', () => {
    const idle = idlePeriods();
    const stop = startQuickOpenWarmup(idle.schedule);
    // Many short periods, never the whole catalog in one.
    expect(idle.runAll()).toBeGreaterThan(10);
    const first = prepareQuickOpen(state());
    expect(first.objects).toHaveLength(25_000);
    // A change that leaves the catalog as it is (a tab) keeps the same entries.
    useAppStore.setState({ tabs: [] });
    expect(prepareQuickOpen(state()).objects).toBe(first.objects);
    stop();
  });

  it("each first key's best matches are those of full scoring", () => {
    const idle = idlePeriods();
    const stop = startQuickOpenWarmup(idle.schedule);
    idle.runAll();
    const entries = prepareQuickOpen(state()).objects;
    for (const key of FIRST_KEYS.filter((_, i) => i % 6 === 0)) {
      const expected = entries
        .map((row) => ({ row, score: objectScore(key, row) }))
        .filter((x) => x.score > 0)
        .sort((a, b) => b.score - a.score || (a.row.object.name < b.row.object.name ? -1 : a.row.object.name > b.row.object.name ? 1 : 0))
        .slice(0, 50)
        .map((x) => x.row.key);
      expect([key, catalogKeys(key)]).toEqual([key, expected]);
    }
    stop();
  });

  it("the saved connections' first keys, made ahead, rank as a fresh list does, and so do the keys after them", () => {
    const saved = [
      conn('shop'),
      ...Array.from({ length: 60 }, (_, i) => ({ ...conn(`conn-${i}`), isConnected: i % 3 === 0, host: i % 2 ? 'localhost' : 'db.example', database: `orders_${i}` }) as ConnectionInfo),
    ];
    useAppStore.setState({ connections: saved });
    const idle = idlePeriods();
    const stop = startQuickOpenWarmup(idle.schedule);
    idle.runAll();
    const shown = (connections: ConnectionInfo[], q: string) =>
      rankQuickOpen(prepareQuickOpen({ ...state(), connections }), q)
        .filter((s) => s.id === 'connections')
        .flatMap((s) => s.rows.map((r) => r.key));
    for (const q of ['o', 'c', 'x', 's', '1', 'or', 'co', 'c1', 'db', 'ol', 'o', 'lo'])
      // A copy of the list is a list nothing was made ahead for.
      expect([q, shown(saved, q)]).toEqual([q, shown([...saved], q)]);
    expect(shown(saved, 'o').length).toBeGreaterThan(10);
    stop();
  }, 30_000);

  it('a new catalog starts over; a stopped warm-up leaves nothing scheduled', () => {
    const idle = idlePeriods();
    const stop = startQuickOpenWarmup(idle.schedule);
    idle.runAll();
    const before = prepareQuickOpen(state()).objects;
    useAppStore.setState({ databaseObjects: objects(3) });
    expect(idle.pending()).toBe(1);
    idle.runAll();
    const after = prepareQuickOpen(state()).objects;
    expect(after).not.toBe(before);
    expect(after.map((o) => o.name)).toEqual(['orders_0', 'users_1', 'invoices_2']);
    useAppStore.setState({ databaseObjects: objects(10) });
    stop();
    expect(idle.pending()).toBe(0);
  });

  it('lets the entries go once no catalog is left in memory', () => {
    const idle = idlePeriods();
    const stop = startQuickOpenWarmup(idle.schedule);
    idle.runAll();
    const parts = catalogParts(state());
    const entries = catalogPreparation(parts).entries;
    expect(entries).toHaveLength(25_000);
    useAppStore.setState({ databaseObjects: [] });
    expect(idle.pending()).toBe(0);
    // The same parts again are prepared anew, not taken from the released catalog.
    expect(catalogPreparation(parts).entries).not.toBe(entries);
    stop();
  });
});
