import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { ConnectionInfo, DatabaseObject } from '../../types';

const invoke = vi.fn();
/** The schemas whose columns reply was read, in order. */
const columnReads: unknown[] = [];
vi.mock('../../platform/bridge', async (actual) => {
  const bridge = await actual<typeof import('../../platform/bridge')>();
  return {
    ...bridge,
    invoke: (...args: unknown[]) => invoke(...args),
    invokeDeferred: async (...args: unknown[]) => {
      const value = await invoke(...args);
      return {
        read: () => {
          columnReads.push((args[1] as Record<string, unknown>).schema);
          return bridge.readyReply(value).read();
        },
      };
    },
  };
});

const { initialAppData, useAppStore } = await import('../../stores/appStore');
const { useNotificationStore } = await import('../../stores/notificationStore');
const { loadConnectionStructure, loadSchemaObjects, refreshConnectionStructure } = await import('./structureLoading');
const { qualifiedObjectName, shortRoutineName } = await import('./objectNames');

const s = () => useAppStore.getState();
const conn = (id: string): ConnectionInfo => ({ id, name: id, driver: 'postgresql', isConnected: true, capabilities: { hasSql: true } }) as ConnectionInfo;
const obj = (name: string, schema: string): DatabaseObject => ({ name, schema, objectType: 'table' });

/** Replies per command and schema; a deferred reply waits until released. */
function backend(replies: Record<string, (args: Record<string, unknown>) => unknown>) {
  invoke.mockImplementation(async (cmd: string, args: Record<string, unknown>) => {
    const reply = replies[cmd];
    if (!reply) throw { message: `unexpected ${cmd}` };
    return reply(args);
  });
}

beforeEach(() => {
  invoke.mockReset();
  columnReads.length = 0;
  useAppStore.setState(initialAppData());
  useNotificationStore.setState({ notifications: [] });
  s().setConnections([conn('a'), conn('b')]);
});

describe('loading the structure', () => {
  it('fills the schemas and files the "public" objects under the first schema when "public" is missing', async () => {
    backend({
      get_schemas: () => [{ name: 'main', tables: [], views: [] }],
      get_database_objects: () => [obj('products', 'main')],
      get_all_table_columns: () => ({ products: [] }),
    });
    s().setActiveConnection('a');
    const load = await loadConnectionStructure('a');
    expect(s().schemas.map((x) => x.name)).toEqual(['main']);
    expect([...s().loadedSchemas]).toEqual(['main']);
    await load.columns;
    expect(s().tableColumns).toEqual({ products: [] });
  });

  it("drops a reply for a connection that is no longer active: A's schemas never show under B", async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    backend({
      get_schemas: async (args) => {
        if (args.connectionId === 'a') await gate;
        return [{ name: `${args.connectionId}-schema`, tables: [], views: [] }];
      },
      get_database_objects: (args) => [obj(`${args.connectionId}-t`, 'public')],
      get_all_table_columns: () => ({}),
    });
    s().setActiveConnection('a');
    const slow = loadConnectionStructure('a');
    s().setActiveConnection('b');
    await loadConnectionStructure('b');
    release();
    await slow;
    expect(s().activeConnectionId).toBe('b');
    expect(s().schemas.map((x) => x.name)).toEqual(['b-schema']);
    expect(s().databaseObjects.map((o) => o.name)).toEqual(['b-t']);
  });

  it('a failed schema list raises "Failed to load structure"', async () => {
    backend({ get_database_objects: () => [], get_all_table_columns: () => ({}) });
    s().setActiveConnection('a');
    await loadConnectionStructure('a');
    expect(useNotificationStore.getState().notifications.map((n) => n.title)).toEqual(['Failed to load structure']);
  });

  it('Refresh reloads the other expanded schemas and forgets collapsed ones', async () => {
    const calls: string[] = [];
    backend({
      get_schemas: () => ['public', 'sales', 'hr'].map((name) => ({ name, tables: [], views: [] })),
      get_database_objects: (args) => {
        calls.push(String(args.schema));
        return [obj(`${args.schema}-new`, String(args.schema))];
      },
      get_all_table_columns: () => ({}),
    });
    s().setActiveConnection('a');
    s().setSchemas(['public', 'sales', 'hr'].map((name) => ({ name, tables: [], views: [] })));
    for (const name of ['public', 'sales', 'hr']) s().addDatabaseObjects(name, [obj(`${name}-old`, name)]);
    s().toggleSchema('sales');
    await (await refreshConnectionStructure('a')).columns;
    expect(calls.sort()).toEqual(['public', 'sales']);
    expect(s().databaseObjects.map((o) => o.name).sort()).toEqual(['hr-old', 'public-new', 'sales-new']);
    expect(s().loadedSchemas.has('hr')).toBe(false);
    expect(s().loadedSchemas.has('sales')).toBe(true);
  });
});

describe('refreshing after a schema was dropped', () => {
  it('drops its objects, so quick open no longer offers them, and its marks', async () => {
    backend({
      get_schemas: () => [{ name: 'public', tables: [], views: [] }],
      get_database_objects: (args) => [obj(`${args.schema}-new`, String(args.schema))],
      get_all_table_columns: () => ({}),
    });
    s().setActiveConnection('a');
    s().setSchemas(['public', 'gone', 'folded'].map((name) => ({ name, tables: [], views: [] })));
    for (const name of ['public', 'gone', 'folded']) s().addDatabaseObjects(name, [obj(`${name}-old`, name)]);
    s().toggleSchema('gone');
    await (await refreshConnectionStructure('a')).columns;
    expect(s().databaseObjects.map((o) => o.name)).toEqual(['public-new']);
    expect([...s().loadedSchemas]).toEqual(['public']);
    expect(s().expandedSchemas.has('gone')).toBe(false);
  });

  it('keeps everything when the schema list fails', async () => {
    backend({
      get_schemas: () => {
        throw { message: 'server went away' };
      },
      get_database_objects: () => [],
      get_all_table_columns: () => ({}),
    });
    s().setActiveConnection('a');
    s().setSchemas(['public', 'sales'].map((name) => ({ name, tables: [], views: [] })));
    for (const name of ['public', 'sales']) s().addDatabaseObjects(name, [obj(`${name}-old`, name)]);
    await (await refreshConnectionStructure('a')).columns;
    expect(s().databaseObjects.map((o) => o.name).sort()).toEqual(['public-old', 'sales-old']);
  });
});

describe('refreshes answered out of order', () => {
  it('keep the schema list of the latest: a Refresh answered after the one that followed a drop brings no dropped database back', async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    let calls = 0;
    backend({
      get_schemas: async () => {
        // The first Refresh is slow and lists "old", dropped before the second one ran.
        if (++calls === 1) {
          await gate;
          return ['old', 'shop'].map((name) => ({ name, tables: [], views: [] }));
        }
        return [{ name: 'shop', tables: [], views: [] }];
      },
      get_database_objects: () => [],
      get_all_table_columns: () => ({}),
    });
    s().setActiveConnection('a');
    const first = refreshConnectionStructure('a');
    await refreshConnectionStructure('a');
    release();
    await first;
    expect(s().schemas.map((x) => x.name)).toEqual(['shop']);
  });
});

describe('the columns of a loaded schema', () => {
  const columns = (table: string) => ({ [table]: [{ name: 'id', dataType: 'integer' }] });

  it('come after the tree can be drawn, in one store write', async () => {
    backend({
      get_schemas: () => [{ name: 'public', tables: [], views: [] }],
      get_database_objects: () => [obj('orders', 'public')],
      get_all_table_columns: () => columns('public.orders'),
    });
    s().setActiveConnection('a');
    const writes: unknown[] = [];
    const unsubscribe = useAppStore.subscribe((now, before) => {
      if (now.tableColumns !== before.tableColumns) writes.push(now.tableColumns);
    });
    const load = await loadConnectionStructure('a');
    expect(s().databaseObjects.map((o) => o.name)).toEqual(['orders']);
    expect(columnReads).toEqual([]);
    await load.columns;
    unsubscribe();
    expect(columnReads).toEqual(['public']);
    expect(writes).toEqual([columns('public.orders')]);
  });

  it('of an expanded schema come after its objects', async () => {
    backend({
      get_database_objects: () => [obj('invoices', 'sales')],
      get_all_table_columns: () => columns('sales.invoices'),
    });
    s().setActiveConnection('a');
    const load = await loadSchemaObjects('a', 'sales');
    expect(s().databaseObjects.map((o) => o.name)).toEqual(['invoices']);
    expect(s().tableColumns).toEqual({});
    await load.columns;
    expect(s().tableColumns).toEqual(columns('sales.invoices'));
  });

  it('are dropped when a newer load of the schema or another connection took over', async () => {
    let table = 'public.old';
    backend({
      get_schemas: () => [{ name: 'public', tables: [], views: [] }],
      get_database_objects: () => [obj('t', 'public')],
      get_all_table_columns: () => columns(table),
    });
    s().setActiveConnection('a');
    const older = await loadConnectionStructure('a');
    table = 'public.new';
    const newer = await loadConnectionStructure('a');
    await Promise.all([older.columns, newer.columns]);
    expect(Object.keys(s().tableColumns)).toEqual(['public.new']);

    const left = await loadConnectionStructure('a');
    s().setActiveConnection('b');
    await left.columns;
    expect(s().tableColumns).toEqual({});
  });

  it('a failed columns reply leaves the objects and no columns', async () => {
    backend({
      get_schemas: () => [{ name: 'public', tables: [], views: [] }],
      get_database_objects: () => [obj('t', 'public')],
    });
    s().setActiveConnection('a');
    const load = await loadConnectionStructure('a');
    await load.columns;
    expect(s().databaseObjects.map((o) => o.name)).toEqual(['t']);
    expect(s().tableColumns).toEqual({});
    expect(useNotificationStore.getState().notifications).toEqual([]);
  });
});

describe('object names', () => {
  it.each([
    [{ name: 'orders', schema: 'public', objectType: 'table' }, '"public"."orders"'],
    [{ name: 'we"ird', schema: 'my schema', objectType: 'view' }, '"my schema"."we""ird"'],
    [{ name: 't', objectType: 'table' }, '"public"."t"'],
    [{ name: 'calc_total(integer)', schema: 'public', objectType: 'function' }, '"public"."calc_total"(integer)'],
    [{ name: 'MyFunc(a integer, b text)', schema: 'App', objectType: 'procedure' }, '"App"."MyFunc"(a integer, b text)'],
  ] as [DatabaseObject, string][])('%j → %s', (object, expected) => {
    expect(qualifiedObjectName(object)).toBe(expected);
  });

  it.each([
    ['calc_total(integer)', 'calc_total'],
    ['(weird)', '(weird)'],
    ['plain', 'plain'],
  ])('shortRoutineName(%j) = %j', (name, expected) => {
    expect(shortRoutineName(name)).toBe(expected);
  });
});
