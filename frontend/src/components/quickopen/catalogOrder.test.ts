import { describe, expect, it } from 'vitest';
import type { SchemaBrowserState } from '../../stores/appStore';
import type { ConnectionInfo, DatabaseObject } from '../../types';
import { CatalogOrderBuild } from './catalogOrder';
import { prepareQuickOpen } from './quickOpenModel';

const conn = (id: string): ConnectionInfo => ({ id, name: id, driver: 'postgresql', host: 'h', port: 5432, database: 'db', isConnected: true, sortOrder: 0 }) as ConnectionInfo;
const cached = (databaseObjects: DatabaseObject[]) => ({ schemas: [], databaseObjects, tableColumns: {}, expandedSchemas: new Set(), loadedSchemas: new Set(), lastAccessedAt: 0 }) as unknown as SchemaBrowserState;

describe('catalog order in steps', () => {
  // Connections whose locale order differs from their order in the list, types of every
  // priority, names that differ only in case or past ASCII, and the same name twice.
  const names = ['orders', 'Orders', 'éte', 'zeta', 'a_b', 'a-b', 'ab', 'orders', '10', '9'];
  const types: DatabaseObject['objectType'][] = ['table', 'view', 'function', 'sequence', 'procedure', 'trigger' as DatabaseObject['objectType']];
  const objects = (salt: number) => Array.from({ length: 97 }, (_, i) => ({ name: `${names[(i * 7 + salt) % names.length]}${i % 4 === 0 ? '' : i % 3}`, schema: 'public', objectType: types[(i + salt) % types.length] }));
  const index = prepareQuickOpen({
    connections: [conn('beta'), conn('Alpha'), conn('alpha')],
    activeConnectionId: 'beta',
    tabs: [],
    activeTabId: null,
    schemas: [],
    databaseObjects: objects(0),
    connectionCache: new Map([
      ['Alpha', cached(objects(1))],
      ['alpha', cached(objects(2))],
    ]),
  });

  it.each([1, 7, 50, 291, 10_000])('runs of %d objects sorted and merged give the order of one sort', (run) => {
    const catalog = index.objects;
    const plain = [...catalog].sort(
      (x, y) =>
        x.type.priority - y.type.priority ||
        x.connectionName.localeCompare(y.connectionName) ||
        (x.object.name < y.object.name ? -1 : x.object.name > y.object.name ? 1 : 0) ||
        x.order - y.order,
    );
    const build = new CatalogOrderBuild(catalog, run);
    if (run < catalog.length) expect(build.remaining).toBeGreaterThan(3);
    build.step();
    const ranks = build.finish();
    expect(plain.map((o) => ranks[o.order])).toEqual(plain.map((_, r) => r));
    expect(plain.map((o) => o.rank)).toEqual(plain.map((_, r) => r));
  });
});
