// The viewer with its commands held back, answered by the test in any order: replies overtaken
// by a newer request of their kind (page, count, related record) must not reach the screen.

import { act, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { QueryResult, TableInfo } from '../../types';
import { useViewportBoxes } from '../../test/viewportBoxes';

const calls = vi.hoisted(() => ({ pages: [] as Deferred[], counts: [] as Deferred[], infos: [] as Deferred[] }));

interface Deferred {
  args: unknown[];
  resolve(value: unknown): void;
  reject(error: unknown): void;
}

function deferred(list: Deferred[], args: unknown[]): Promise<unknown> {
  return new Promise((resolve, reject) => list.push({ args, resolve, reject }));
}

vi.mock('../../services', async (importOriginal) => {
  const original = await importOriginal<typeof import('../../services')>();
  return {
    ...original,
    queryService: {
      ...original.queryService,
      executeTableQuery: (...args: unknown[]) => deferred(calls.pages, args),
      executeBeside: (...args: unknown[]) => deferred(calls.counts, args),
    },
    schemaService: { ...original.schemaService, getTableInfo: (...args: unknown[]) => deferred(calls.infos, args) },
  };
});

const { useAppStore } = await import('../../stores/appStore');
const { useTableViewerRegistry } = await import('../../stores/tableViewerRegistry');
const { default: TableViewer } = await import('./TableViewer');

const columns = [
  { name: 'id', dataType: 'int4', isNullable: false, isPrimaryKey: true },
  { name: 'owner_id', dataType: 'int4', isNullable: true, isPrimaryKey: false },
];
const pageOf = (...ids: number[]): QueryResult => ({ columns, rows: ids.map((id) => ({ id, owner_id: id * 10 })), affectedRows: 0, executionTimeMs: 1, query: 'q' });
const countOf = (n: number): QueryResult => ({ columns: [], rows: [{ count: n }], affectedRows: 0, executionTimeMs: 1, query: 'c' });
const info: TableInfo = {
  name: 'things',
  schema: 'public',
  columns: [
    { name: 'id', dataType: 'integer', isNullable: false, isPrimaryKey: true, isUnique: true, ordinalPosition: 1 },
    { name: 'owner_id', dataType: 'integer', isNullable: true, isPrimaryKey: false, isUnique: false, ordinalPosition: 2 },
  ],
  primaryKey: ['id'],
  foreignKeys: [{ name: 'things_owner_fkey', columns: ['owner_id'], referencedTable: 'owners', referencedColumns: ['id'] }],
  indexes: [],
  rowCount: -1,
};
const connection = {
  id: 'c1',
  name: 'PG',
  driver: 'postgresql',
  host: 'h',
  port: 5432,
  username: 'u',
  database: 'd',
  sslMode: 'disable',
  sortOrder: 0,
  isConnected: true,
  useSrv: false,
  capabilities: { hasSchemas: true, hasTables: true, hasSql: true, hasTransactions: true, hasErDiagram: true, hasDdl: true, hasKeyBrowser: false, hasStreaming: true, editorLanguage: 'sql', defaultDatabase: 'd' },
};

function Host() {
  const tab = useAppStore((s) => s.tabs[0]);
  return tab ? <TableViewer tab={tab} connection={connection} /> : null;
}

const settle = () => act(async () => {
  await new Promise((r) => setTimeout(r, 0));
});
const firstIds = () => screen.queryAllByRole('row').map((r) => r.querySelector('td[data-col="id"]')?.textContent).filter(Boolean);

useViewportBoxes();

/** Opens public.things and answers its first calls: its info, a page of two rows, and its count. */
async function openThings(tableInfo: typeof info, count: number): Promise<string> {
  calls.pages.length = 0;
  calls.counts.length = 0;
  calls.infos.length = 0;
  useAppStore.setState({ tabs: [], activeTabId: null });
  useAppStore.getState().addConnection(connection);
  const tabId = useAppStore.getState().openTableTab('c1', 'things', 'public');
  render(<Host />);
  await settle();
  calls.infos[0].resolve(tableInfo);
  calls.pages[0].resolve(pageOf(1, 2));
  calls.counts[0].resolve(countOf(count));
  await settle();
  return tabId;
}

describe('table viewer replies', () => {
  let tabId = '';
  beforeEach(async () => {
    tabId = await openThings(info, 1000);
  });
  afterEach(() => {
    useTableViewerRegistry.getState().viewers.clear();
  });

  it('a page overtaken by a newer one is dropped', async () => {
    expect(screen.getByTestId('row-range')).toHaveTextContent('1-100 of 1,000');
    await act(async () => screen.getByRole('button', { name: 'Next page' }).click());
    // The page buttons wait for the load; the registry (the assistant) does not.
    await act(async () => void useTableViewerRegistry.getState().navigatePage(tabId, 3));
    expect(calls.pages.map((p) => (p.args[3] as { offset: number }).offset)).toEqual([0, 100, 200]);
    calls.pages[2].resolve(pageOf(201));
    await settle();
    calls.pages[1].resolve(pageOf(101));
    await settle();
    expect(firstIds()).toEqual(['201']);
    expect(screen.getByTestId('row-range')).toHaveTextContent('201-300 of 1,000');
    // Page changes run no count.
    expect(calls.counts).toHaveLength(1);
  });

  it("an older filter's count and page arriving last change nothing", async () => {
    const registry = useTableViewerRegistry.getState();
    await act(async () => registry.applyFilters(tabId, { filters: [{ column: 'id', operator: '>', value: '5' }], clearExisting: true }));
    await act(async () => registry.applyFilters(tabId, { filters: [{ column: 'id', operator: '<', value: '3' }], clearExisting: true }));
    expect(calls.counts.map((c) => c.args[1])).toEqual([
      'SELECT COUNT(*) as count FROM "public"."things"',
      'SELECT COUNT(*) as count FROM "public"."things" WHERE "id" > 5',
      'SELECT COUNT(*) as count FROM "public"."things" WHERE "id" < 3',
    ]);
    expect(screen.getByTestId('row-range')).toHaveTextContent('Loading...');
    calls.pages[2].resolve(pageOf(1, 2));
    calls.counts[2].resolve(countOf(2));
    await settle();
    calls.pages[1].resolve(pageOf(6, 7, 8));
    calls.counts[1].resolve(countOf(995));
    await settle();
    expect(firstIds()).toEqual(['1', '2']);
    expect(screen.getByTestId('row-range')).toHaveTextContent('1-2 of 2');
    expect(registry.getViewerState(tabId)).toMatchObject({ totalRows: 2, page: 1, filters: [expect.objectContaining({ operator: '<', value: '3' })] });
  });

  it('a failed count with a full page leaves the pager going on from a lower bound until a short page ends it', async () => {
    const registry = useTableViewerRegistry.getState();
    const ids = (from: number, n: number) => Array.from({ length: n }, (_, i) => from + i);
    await act(async () => registry.applyFilters(tabId, { filters: [{ column: 'id', operator: '>', value: '0' }], clearExisting: true }));
    calls.pages[1].resolve(pageOf(...ids(1, 100)));
    calls.counts[1].reject(new Error('canceling statement due to statement timeout'));
    await settle();
    expect(screen.getByTestId('row-range')).toHaveTextContent('1-100 of 100+');
    expect(screen.getByText('1–100 of 100+')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Next page' })).toBeEnabled();
    expect(screen.getByRole('button', { name: 'Last page' })).toBeDisabled();
    await act(async () => screen.getByRole('button', { name: 'Next page' }).click());
    calls.pages[2].resolve(pageOf(...ids(101, 100)));
    await settle();
    expect(screen.getByTestId('row-range')).toHaveTextContent('101-200 of 200+');
    await act(async () => screen.getByRole('button', { name: 'Next page' }).click());
    calls.pages[3].resolve(pageOf(...ids(201, 5)));
    await settle();
    expect(screen.getByTestId('row-range')).toHaveTextContent('201-205 of 205');
    expect(screen.getByRole('button', { name: 'Next page' })).toBeDisabled();
    expect(calls.counts).toHaveLength(2);
  });

  it('the row viewer hides to a strip and comes back', async () => {
    await act(async () => screen.getByTitle('Hide row viewer').click());
    expect(screen.queryByTestId('row-viewer')).toBeNull();
    await act(async () => screen.getByTitle('Show row viewer').click());
    expect(screen.getByTestId('row-viewer')).toBeInTheDocument();
  });

  it('a related record overtaken by another lookup is dropped', async () => {
    const grid = screen.getByTestId('data-grid');
    const buttons = within(grid).getAllByTitle('View related record in owners');
    await act(async () => buttons[0].click());
    await act(async () => buttons[1].click());
    // Each lookup also reads the referenced table's key.
    const lookups = calls.pages.slice(1);
    expect(lookups.map((p) => (p.args[3] as { whereClause: string }).whereClause)).toEqual(['"id" = 10', '"id" = 20']);
    for (const i of calls.infos.slice(1)) i.resolve({ ...info, name: 'owners', foreignKeys: [] });
    lookups[1].resolve({ columns, rows: [{ id: 20, owner_id: null }], affectedRows: 0, executionTimeMs: 1, query: '' });
    await settle();
    lookups[0].resolve({ columns, rows: [{ id: 10, owner_id: null }], affectedRows: 0, executionTimeMs: 1, query: '' });
    await settle();
    const popover = screen.getByRole('dialog', { name: 'Related owners record' });
    expect(within(popover).getByText('Looking up:').parentElement).toHaveTextContent('Looking up: 20');
  });
});

describe('a key into a table of another schema', () => {
  beforeEach(async () => {
    // billing.owners, while public may have an owners table of its own.
    await openThings({ ...info, foreignKeys: [{ ...info.foreignKeys[0], referencedSchema: 'billing' }] }, 2);
  });
  afterEach(() => {
    useTableViewerRegistry.getState().viewers.clear();
  });

  it('looks the related record up in that schema', async () => {
    const grid = screen.getByTestId('data-grid');
    await act(async () => within(grid).getAllByTitle('View related record in owners')[0].click());
    expect(calls.pages[1].args.slice(0, 3)).toEqual(['c1', 'owners', 'billing']);
    expect(calls.infos[1].args).toEqual(['c1', 'owners', 'billing']);
  });
});

// SQLite lets a key name no parent column (REFERENCES owners): it then means the parent's
// primary key, in the order of that key, which the parent's key index keeps.
describe('a key that names no referenced column', () => {
  afterEach(() => {
    useTableViewerRegistry.getState().viewers.clear();
  });

  it.each([
    ['a one-column key', ['owner_id'], { primaryKey: ['id'], indexes: [] }, '"id" = 10'],
    [
      'a two-column key, matched in the order of the parent key, not of its columns',
      ['owner_id', 'id'],
      { primaryKey: ['id', 'region'], indexes: [{ name: 'sqlite_autoindex_owners_1', columns: ['region', 'id'], isUnique: true, isPrimary: true }] },
      '"region" = 10 AND "id" = 1',
    ],
  ])('%s is looked up by the parent primary key', async (_, keyColumns, parent, where) => {
    await openThings({ ...info, foreignKeys: [{ name: 'fk_0', columns: keyColumns, referencedTable: 'owners', referencedColumns: keyColumns.map(() => '') }] }, 2);
    const grid = screen.getByTestId('data-grid');
    await act(async () => within(grid).getAllByTitle('View related record in owners')[0].click());
    calls.infos[1].resolve({ ...info, name: 'owners', foreignKeys: [], ...parent });
    await settle();
    expect((calls.pages[1].args[3] as { whereClause: string }).whereClause).toBe(where);
  });
});
