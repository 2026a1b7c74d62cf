import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useViewportBoxes } from '../../test/viewportBoxes';

const invoke = vi.fn();
const writeText = vi.fn(async (_text: string) => undefined);
// Events the back end would send, by name: a test emits them with `emit`.
const listeners = new Map<string, (event: { event: string; payload: unknown }) => void>();
const emit = (name: string, payload: unknown) => listeners.get(name)?.({ event: name, payload });
// Those listening for the page's loss of the back end.
const lossListeners = new Set<(reason: string) => void>();
vi.mock('../../platform/bridge', () => ({
  invoke: (...args: unknown[]) => invoke(...args),
  clipboard: { writeText: (text: string) => writeText(text) },
  listen: (name: string, handler: (event: { event: string; payload: unknown }) => void) => {
    listeners.set(name, handler);
    return Promise.resolve(() => listeners.delete(name));
  },
  onConnectionLost: (handler: (reason: string) => void) => {
    lossListeners.add(handler);
    return () => lossListeners.delete(handler);
  },
}));

const { MongoValue } = await import('./MongoValue');
const { MongoDocumentBrowser } = await import('./MongoDocumentBrowser');
const { MongoTree } = await import('./MongoTree');
const { MongoFilterPanel } = await import('./MongoFilterPanel');
const { TabActiveProvider } = await import('../tabs/TabActive');
const { useNotificationStore } = await import('../../stores/notificationStore');

const calls = (cmd: string) => invoke.mock.calls.filter((c) => c[0] === cmd).map((c) => c[1] as Record<string, unknown>);
const result = (rows: Record<string, unknown>[]) => ({
  columns: Object.keys(rows[0] ?? {}).map((name) => ({ name, dataType: name === '_id' ? 'objectId' : 'string', isNullable: true, isPrimaryKey: name === '_id' })),
  rows,
  affectedRows: 0,
  executionTimeMs: 1,
  query: '',
});
const countResult = (n: number) => ({ columns: [{ name: 'count', dataType: 'integer' }], rows: [{ count: n }], affectedRows: 0, executionTimeMs: 1, query: '' });

useViewportBoxes();

beforeEach(() => {
  invoke.mockReset();
  useNotificationStore.setState({ notifications: [] } as never);
});

describe('MongoValue', () => {
  it.each([
    ['a 24-digit hex string', '507f1f77bcf86cd799439011'],
    ['an $oid wrapper', { $oid: '507f1f77bcf86cd799439011' }],
  ])('draws %s as a copyable ObjectId chip', (_label, value) => {
    render(<MongoValue value={value} />);
    expect(screen.getByTestId('objectid-chip')).toHaveAttribute('title', '507f1f77bcf86cd799439011 — click to copy');
  });

  it('draws dates, exact numbers, JSON text and lookalike wrappers by what they are', () => {
    const { container } = render(
      <div>
        <MongoValue value={{ $date: { $numberLong: '0' } }} />
        <MongoValue value="2024-01-02 3:04:05.5 +00:00:00" />
        <MongoValue value={9007199254740993n} />
        <MongoValue value={{ $numberLong: '9007199254740993' }} />
        <MongoValue value='{"a":1,"b":2}' compact />
        <MongoValue value={{ $binary: 'AAE=', $type: '00' }} compact />
      </div>,
    );
    const dates = screen.getAllByTestId('date-value');
    expect(dates[0]).toHaveTextContent(new Date(0).toLocaleString());
    expect(dates[1]).toHaveTextContent(new Date(Date.UTC(2024, 0, 2, 3, 4, 5, 500)).toLocaleString());
    expect(container.textContent).toContain('9,007,199,254,740,993');
    expect(screen.getByTitle('2 fields: a, b')).toBeInTheDocument();
    expect(screen.getByTitle('2 fields: $binary, $type')).toBeInTheDocument();
  });

  it('peeks at a long string and inlines only short arrays', () => {
    render(
      <div>
        <MongoValue value={'x'.repeat(1000)} compact />
        <MongoValue value={[1, 2, 3, 4, 5]} compact />
        <MongoValue value={['a', 'b', 'c']} compact />
      </div>,
    );
    expect(screen.getByRole('button', { name: 'show all (1000)' })).toHaveAttribute('title', 'Full length: 1000 chars');
    expect(screen.getByTitle('5 items')).toHaveTextContent('[5]');
    expect(screen.getByTestId('inline-array')).toHaveTextContent('["a", "b", "c"]');
  });
});

describe('MongoDocumentBrowser', () => {
  const nineFields = { _id: '507f1f77bcf86cd799439011', f1: '1', f2: '2', f3: '3', f4: '4', f5: '5', f6: '6', f7: '7', f8: '8', f9: '9' };

  it('counts by the collection reference in the tab database, and hides the 9th field', async () => {
    invoke.mockImplementation(async (cmd: string) =>
      cmd === 'mongo_execute_table_query_cursor' ? { result: result([nineFields]), nextCursor: 'c1', ids: ['{"$oid":"507f1f77bcf86cd799439011"}'] } : countResult(1),
    );
    render(<MongoDocumentBrowser connectionId="c" database="other" collection="t.deleteMany({})" />);
    await screen.findByTestId('document-card');
    expect(calls('execute_query')[0]).toMatchObject({ query: 'db.getCollection("t.deleteMany({})").estimatedDocumentCount()', database: 'other', confirmed: false, preempt: false });
    expect(screen.queryByText('f9:')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Show 1 more field' }));
    expect(screen.getByText('f9:')).toBeInTheDocument();
    await waitFor(() => expect(screen.getByTestId('doc-count')).toHaveTextContent('~1 docs'));
  });

  it('drops a page reply that a newer request superseded', async () => {
    const pending: ((v: unknown) => void)[] = [];
    invoke.mockImplementation((cmd: string) => (cmd === 'mongo_execute_table_query_cursor' ? new Promise((r) => pending.push(r)) : Promise.resolve(countResult(1))));
    render(<MongoDocumentBrowser connectionId="c" database="d" collection="people" />);
    await waitFor(() => expect(pending).toHaveLength(1));
    fireEvent.keyDown(window, { key: 'r', ctrlKey: true });
    await waitFor(() => expect(pending).toHaveLength(2));
    await act(async () => pending[1]({ result: result([{ _id: 'new', name: 'fresh' }]), nextCursor: 'x', ids: ['"new"'] }));
    await act(async () => pending[0]({ result: result([{ _id: 'old', name: 'stale' }]), nextCursor: 'y', ids: ['"old"'] }));
    expect(screen.getByText('"fresh"')).toBeInTheDocument();
    expect(screen.queryByText('"stale"')).toBeNull();
  });

  it('acts on page keys only while its tab is shown, and writes by the stored id', async () => {
    const rows = Array.from({ length: 20 }, (_, i) => ({ _id: `id${i}`, n: String(i) }));
    invoke.mockImplementation(async (cmd: string) => {
      if (cmd === 'mongo_execute_table_query_cursor') return { result: result(rows), nextCursor: 'next', ids: rows.map((r) => JSON.stringify({ $date: r._id })) };
      if (cmd === 'mongo_get_document') return null;
      return countResult(100);
    });
    const view = (active: boolean) => (
      <TabActiveProvider active={active}>
        <MongoDocumentBrowser connectionId="c" database="d" collection="people" />
      </TabActiveProvider>
    );
    const { rerender } = render(view(false));
    await screen.findAllByTestId('document-card');
    fireEvent.change(screen.getByRole('combobox', { name: 'Rows per page' }), { target: { value: '20' } });
    await waitFor(() => expect(calls('mongo_execute_table_query_cursor')).toHaveLength(2));
    fireEvent.keyDown(window, { key: 'ArrowRight' });
    expect(calls('mongo_execute_table_query_cursor')).toHaveLength(2);
    rerender(view(true));
    fireEvent.keyDown(window, { key: 'ArrowRight' });
    await waitFor(() => expect(calls('mongo_execute_table_query_cursor')).toHaveLength(3));
    expect(calls('mongo_execute_table_query_cursor')[2]).toMatchObject({ cursorAfter: 'next', limit: 20 });

    fireEvent.click(within(screen.getAllByTestId('document-card')[0]).getByRole('button', { name: 'Edit' }));
    await waitFor(() => expect(calls('mongo_get_document')[0]).toMatchObject({ idJson: '{"$date":"id0"}' }));
    await waitFor(() => expect(useNotificationStore.getState().notifications.map((n) => n.title)).toContain('Document not found'));
  });
});

describe('MongoDocumentBrowser keys and reopening', () => {
  const rowsOf = (from: number) => Array.from({ length: 50 }, (_, i) => ({ _id: `id${from + i}`, n: String(from + i) }));
  const pageReply = (from: number, next: string) => ({ result: result(rowsOf(from)), nextCursor: next, ids: rowsOf(from).map((r) => JSON.stringify(r._id)) });

  it('Ctrl+N opens the insert editor', async () => {
    invoke.mockImplementation(async (cmd: string) => (cmd === 'mongo_execute_table_query_cursor' ? pageReply(0, 'c1') : countResult(50)));
    render(
      <TabActiveProvider active>
        <MongoDocumentBrowser connectionId="c" database="d" collection="people" />
      </TabActiveProvider>,
    );
    await screen.findAllByTestId('document-card');
    fireEvent.keyDown(window, { key: 'n', ctrlKey: true });
    expect(await screen.findByRole('textbox', { name: 'Document JSON' })).toHaveValue('{\n  \n}');
  });

  it('a tab reopened after paging on shows its first page, and Next goes to the second', async () => {
    invoke.mockImplementation(async (cmd: string, args: Record<string, unknown>) => {
      if (cmd !== 'mongo_execute_table_query_cursor') return countResult(500);
      return args.cursorAfter === 'c1' ? pageReply(50, 'c2') : args.cursorAfter === 'c2' ? pageReply(100, 'c3') : pageReply(0, 'c1');
    });
    let stored: unknown = null;
    const view = () => (
      <TabActiveProvider active>
        <MongoDocumentBrowser connectionId="c" database="d" collection="people" initialData={stored as never} onDataPersist={(p) => (stored = p)} />
      </TabActiveProvider>
    );
    const first = render(view());
    await screen.findAllByTestId('document-card');
    fireEvent.click(screen.getByRole('button', { name: 'Next page' }));
    await waitFor(() => expect(screen.getByTestId('pager-range')).toHaveTextContent('51-100'));
    fireEvent.click(screen.getByRole('button', { name: 'Next page' }));
    await waitFor(() => expect(screen.getByTestId('pager-range')).toHaveTextContent('101-150'));
    first.unmount();
    invoke.mockClear();

    render(view());
    await waitFor(() => expect(screen.getByTestId('pager-range')).toHaveTextContent('1-50'));
    expect(screen.getByText('"id0"')).toBeInTheDocument();
    expect(calls('mongo_execute_table_query_cursor')).toHaveLength(0);
    fireEvent.click(screen.getByRole('button', { name: 'Next page' }));
    await waitFor(() => expect(screen.getByTestId('pager-range')).toHaveTextContent('51-100'));
    expect(calls('mongo_execute_table_query_cursor')[0]).toMatchObject({ cursorAfter: 'c1' });
    expect(screen.getByText('"id50"')).toBeInTheDocument();
  });
});

describe('DocumentGrid', () => {
  it('moves the selected cell with the arrows and opens its document with Enter', async () => {
    const rows = [
      { _id: 'a', n: '1' },
      { _id: 'b', n: '2' },
    ];
    invoke.mockImplementation(async (cmd: string) => {
      if (cmd === 'mongo_execute_table_query_cursor') return { result: result(rows), nextCursor: 'x', ids: ['"a"', '"b"'] };
      if (cmd === 'mongo_get_document') return '{\n  "_id": "b",\n  "n": "2"\n}';
      return countResult(2);
    });
    render(<MongoDocumentBrowser connectionId="c" database="d" collection="people" />);
    await screen.findAllByTestId('document-card');
    fireEvent.click(screen.getByRole('tab', { name: 'Table' }));
    const cells = await screen.findAllByRole('gridcell');
    fireEvent.click(cells[0]);
    const grid = screen.getByTestId('document-grid');
    fireEvent.keyDown(grid, { key: 'ArrowDown' });
    fireEvent.keyDown(grid, { key: 'ArrowRight' });
    fireEvent.keyDown(grid, { key: 'Enter' });
    await waitFor(() => expect(calls('mongo_get_document')[0]).toMatchObject({ idJson: '"b"' }));
    expect(calls('mongo_execute_table_query_cursor')).toHaveLength(1);
    expect(await screen.findByRole('textbox', { name: 'Document JSON' })).toHaveValue('{\n  "_id": "b",\n  "n": "2"\n}');
  });
});

describe('DocumentGrid copies', () => {
  // A top-level document or array field comes as its JSON text: a row copied as JSON holds it
  // as the document it is, not as a string of escaped JSON.
  it('copies a row as JSON with its document and array fields as values', async () => {
    const rows = [{ _id: 'a', address: '{"city":"Oslo","zip":"0150"}', tags: '["x","y"]', note: 'plain' }];
    invoke.mockImplementation(async (cmd: string) => {
      if (cmd === 'mongo_execute_table_query_cursor') return { result: result(rows), nextCursor: null, ids: ['"a"'] };
      return countResult(1);
    });
    writeText.mockClear();
    render(<MongoDocumentBrowser connectionId="c" database="d" collection="people" />);
    await screen.findAllByTestId('document-card');
    fireEvent.click(screen.getByRole('tab', { name: 'Table' }));
    const cells = await screen.findAllByRole('gridcell');
    fireEvent.contextMenu(cells[1]);
    const sub = await screen.findByText('Copy Row As');
    fireEvent.keyDown(sub, { key: 'ArrowRight' });
    fireEvent.click(await screen.findByRole('menuitem', { name: 'JSON' }));
    await waitFor(() => expect(writeText).toHaveBeenCalledTimes(1));
    expect(JSON.parse(writeText.mock.calls[0][0])).toEqual([{ _id: 'a', address: { city: 'Oslo', zip: '0150' }, tags: ['x', 'y'], note: 'plain' }]);
  });
});

describe('MongoDocumentBrowser editors answered late', () => {
  const rows = [
    { _id: 'a', n: '1' },
    { _id: 'b', n: '2' },
  ];
  const docText = (id: string) => `{\n  "_id": "${id}"\n}`;
  const held = () => {
    let release: () => void = () => undefined;
    const promise = new Promise<void>((resolve) => (release = resolve));
    return { promise, release: () => release() };
  };

  it("a slow open or save of one document neither replaces nor closes the editor opened after it, with its typed text", async () => {
    const slowOpen = held();
    const slowSave = held();
    invoke.mockImplementation(async (cmd: string, args: Record<string, unknown>) => {
      if (cmd === 'mongo_execute_table_query_cursor') return { result: result(rows), nextCursor: null, ids: rows.map((r) => JSON.stringify(r._id)) };
      if (cmd === 'mongo_get_document') {
        if (args.idJson === '"a"') await slowOpen.promise;
        return docText(JSON.parse(args.idJson as string));
      }
      if (cmd === 'mongo_update_document') {
        await slowSave.promise;
        return true;
      }
      return countResult(rows.length);
    });
    render(<MongoDocumentBrowser connectionId="c" database="d" collection="people" />);
    const editButtons = () => screen.getAllByRole('button', { name: 'Edit' });
    await screen.findAllByTestId('document-card');

    // A's document is slow to come; B is opened meanwhile and typed into.
    fireEvent.click(editButtons()[0]);
    fireEvent.click(editButtons()[1]);
    const box = await screen.findByRole('textbox', { name: 'Document JSON' });
    expect(box).toHaveValue(docText('b'));
    fireEvent.change(box, { target: { value: '{ "_id": "b", "typed": 1 }' } });
    await act(async () => slowOpen.release());
    expect(screen.getByRole('textbox', { name: 'Document JSON' })).toHaveValue('{ "_id": "b", "typed": 1 }');

    // B is saved, slowly: an insert editor opened while it saves stays open.
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    fireEvent.click(screen.getAllByRole('button', { name: /insert/i })[0]);
    await waitFor(() => expect(screen.getByRole('textbox', { name: 'Document JSON' })).toHaveValue('{\n  \n}'));
    fireEvent.change(screen.getByRole('textbox', { name: 'Document JSON' }), { target: { value: '{ "new": true }' } });
    await act(async () => slowSave.release());
    await waitFor(() => expect(calls('mongo_update_document')).toHaveLength(1));
    expect(calls('mongo_update_document')[0]).toMatchObject({ idJson: '"b"' });
    expect(screen.getByRole('textbox', { name: 'Document JSON' })).toHaveValue('{ "new": true }');
  });
});

describe('DocumentGrid after the page shrank', () => {
  it('Enter on a selected row the refreshed page no longer has opens no document', async () => {
    let rows = [
      { _id: 'a', n: '1' },
      { _id: 'b', n: '2' },
      { _id: 'c', n: '3' },
    ];
    invoke.mockImplementation(async (cmd: string) => {
      if (cmd === 'mongo_execute_table_query_cursor') return { result: result(rows), nextCursor: null, ids: rows.map((r) => JSON.stringify(r._id)) };
      if (cmd === 'mongo_get_document') return null;
      return countResult(rows.length);
    });
    render(<MongoDocumentBrowser connectionId="c" database="d" collection="people" />);
    await screen.findAllByTestId('document-card');
    fireEvent.click(screen.getByRole('tab', { name: 'Table' }));
    fireEvent.click((await screen.findAllByRole('gridcell'))[4]); // row c
    const grid = screen.getByTestId('document-grid');
    // Someone else deleted b and c: the selected row is gone from the page.
    rows = rows.slice(0, 1);
    fireEvent.keyDown(window, { key: 'r', ctrlKey: true });
    await waitFor(() => expect(screen.getAllByRole('gridcell')).toHaveLength(2));
    fireEvent.keyDown(grid, { key: 'Enter' });
    await act(async () => {});
    expect(calls('mongo_get_document')).toEqual([]);
    fireEvent.keyDown(grid, { key: 'ArrowUp' });
    fireEvent.keyDown(grid, { key: 'Enter' });
    await act(async () => {});
    expect(calls('mongo_get_document')).toEqual([]);
    // A row the page holds opens as before.
    fireEvent.click(screen.getAllByRole('gridcell')[1]);
    fireEvent.keyDown(grid, { key: 'Enter' });
    await waitFor(() => expect(calls('mongo_get_document').map((c) => c.idJson)).toEqual(['"a"']));
  });
});

describe('MongoTree', () => {
  it('filters by collections only once loaded, and creates a database with trimmed names', async () => {
    invoke.mockImplementation(async (cmd: string, args: Record<string, unknown>) =>
      cmd === 'get_database_objects' ? (args.schema === 'shop' ? [{ name: 'orders', objectType: 'table' }] : []) : null,
    );
    const onRefresh = vi.fn();
    render(<MongoTree connectionId="c" schemas={[{ name: 'shop', tables: [], views: [] }, { name: 'logs', tables: [], views: [] }]} onRefresh={onRefresh} />);
    const filter = screen.getByPlaceholderText('Filter databases & collections...');
    fireEvent.change(filter, { target: { value: 'ord' } });
    expect(screen.getByText('No matches')).toBeInTheDocument();
    fireEvent.change(filter, { target: { value: '' } });
    fireEvent.click(screen.getByText('shop'));
    await screen.findByText('orders');
    fireEvent.click(screen.getByText('shop'));
    fireEvent.change(filter, { target: { value: 'ord' } });
    expect(screen.getAllByTestId('mongo-db-node')).toHaveLength(1);
    expect(screen.queryByText('orders')).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: 'Create Database' }));
    fireEvent.change(screen.getByPlaceholderText('Database name'), { target: { value: '  sales ' } });
    fireEvent.change(screen.getByPlaceholderText('First collection name'), { target: { value: ' leads  ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Create' }));
    await waitFor(() => expect(calls('mongo_create_collection')[0]).toEqual({ connectionId: 'c', database: 'sales', name: 'leads' }));
    await waitFor(() => expect(onRefresh).toHaveBeenCalled());
  });
});

describe('MongoFilterPanel reopened over a filter in force', () => {
  it('reads an ANY filter back as ANY, so removing one row keeps the others joined by OR', () => {
    const onApply = vi.fn();
    const active = '{"$or":[{"a":1},{"b":2},{"c":3}]}';
    render(<MongoFilterPanel columns={['a', 'b', 'c']} fieldTypes={{}} activeFilter={active} onApply={onApply} onClear={() => {}} onApplySort={() => {}} />);
    expect(screen.getByRole('button', { name: 'ANY' })).toHaveClass('bg-accent-primary');
    fireEvent.click(screen.getAllByRole('button', { name: 'Remove condition' })[1]);
    expect(onApply).toHaveBeenCalledWith('{"$or":[{"a":1},{"c":3}]}');
  });
});

describe('MongoTree shown for another connection', () => {
  it('lists the collections of the connection it shows, not those of the one it showed before', async () => {
    invoke.mockImplementation(async (cmd: string, args: Record<string, unknown>) =>
      cmd === 'get_database_objects' ? [{ name: args.connectionId === 'prod' ? 'legacy' : 'fresh', objectType: 'table' }] : null,
    );
    const view = (connectionId: string) => <MongoTree connectionId={connectionId} schemas={[{ name: 'shop', tables: [], views: [] }]} onRefresh={() => {}} />;
    const { rerender } = render(view('prod'));
    fireEvent.click(screen.getByText('shop'));
    await screen.findByText('legacy');
    rerender(view('staging'));
    fireEvent.click(screen.getByText('shop'));
    await screen.findByText('fresh');
    expect(screen.queryByText('legacy')).toBeNull();
    expect(calls('get_database_objects').map((c) => c.connectionId)).toEqual(['prod', 'staging']);
  });
});

describe('MongoTree creating in a hurry', () => {
  it('Enter pressed again while a database is being created sends one create', async () => {
    let finish: (v: unknown) => void = () => {};
    invoke.mockImplementation((cmd: string) => (cmd === 'mongo_create_collection' ? new Promise((resolve) => (finish = resolve)) : Promise.resolve([])));
    render(<MongoTree connectionId="c" schemas={[{ name: 'shop', tables: [], views: [] }]} onRefresh={() => {}} />);
    fireEvent.click(screen.getByRole('button', { name: 'Create Database' }));
    fireEvent.change(screen.getByPlaceholderText('Database name'), { target: { value: 'sales' } });
    const first = screen.getByPlaceholderText('First collection name');
    fireEvent.change(first, { target: { value: 'leads' } });
    fireEvent.keyDown(first, { key: 'Enter' });
    fireEvent.keyDown(first, { key: 'Enter' });
    await act(async () => finish(null));
    expect(calls('mongo_create_collection')).toHaveLength(1);
    expect(useNotificationStore.getState().notifications.map((n) => n.title)).toEqual(['Database created']);
  });
});

describe('MongoDocumentBrowser pages in pieces', () => {
  const row = (i: number) => ({ _id: `id${i}`, name: `person ${i}` });
  const head = (rows: Record<string, unknown>[], total: number, absent: string[][] = []) => ({
    result: result(rows),
    nextCursor: 'next',
    ids: Array.from({ length: total }, (_, i) => `"id${i}"`),
    absent,
    rowsToFollow: total - rows.length,
  });
  const streamOf = (n: number) => `mongo-page-${calls('mongo_execute_table_query_cursor')[n].streamId as string}`;
  const cards = () => screen.queryAllByTestId('document-card');
  const notices = () => useNotificationStore.getState().notifications.map((n) => n.title);

  it('shows the first piece with the reply and adds the rest in order, keeping whole pages only', async () => {
    const persisted = vi.fn();
    let answer: (v: unknown) => void = () => {};
    invoke.mockImplementation((cmd: string) => (cmd === 'mongo_execute_table_query_cursor' ? new Promise((r) => (answer = r)) : Promise.resolve(countResult(3))));
    render(<MongoDocumentBrowser connectionId="c" database="d" collection="people" onDataPersist={persisted} />);
    await waitFor(() => expect(calls('mongo_execute_table_query_cursor')).toHaveLength(1));
    // A piece may overtake the reply: it waits for it.
    act(() => emit(streamOf(0), { rows: [row(1)], chunkIndex: 0, totalRowsSoFar: 2, done: false }));
    await act(async () => answer(head([row(0)], 3, [[], [], ['name']])));
    await waitFor(() => expect(cards()).toHaveLength(2));
    // The pager knows the whole page from its reply; the count waits for the page's last row.
    expect(screen.getByTestId('pager-range')).toHaveTextContent(/^1-3$/);
    expect(persisted).not.toHaveBeenCalled();
    act(() => emit(streamOf(0), { rows: [{ _id: 'id2', name: null }], chunkIndex: 1, totalRowsSoFar: 3, done: true }));
    await waitFor(() => expect(cards()).toHaveLength(3));
    expect(cards().map((c) => within(c).queryByText('name:') !== null)).toEqual([true, true, false]);
    await waitFor(() => expect(screen.getByTestId('pager-range')).toHaveTextContent('1-3 of ~3'));
    expect(persisted).toHaveBeenCalledTimes(1);
    expect(persisted.mock.calls[0][0].result.rows.map((r: { _id: string }) => r._id)).toEqual(['id0', 'id1', 'id2']);
    expect(calls('mongo_cancel_page_stream')).toHaveLength(0);
  });

  it('stops the rest of a page that a newer request replaced, and ignores what still comes', async () => {
    let n = 0;
    invoke.mockImplementation(async (cmd: string) => {
      if (cmd !== 'mongo_execute_table_query_cursor') return countResult(3);
      n++;
      return n === 1 ? head([{ _id: 'id0', name: 'stale' }], 3) : head([{ _id: 'id0', name: 'fresh' }], 1);
    });
    render(<MongoDocumentBrowser connectionId="c" database="d" collection="people" />);
    await screen.findByText('"stale"');
    const first = streamOf(0);
    fireEvent.keyDown(window, { key: 'r', ctrlKey: true });
    await screen.findByText('"fresh"');
    expect(calls('mongo_cancel_page_stream')).toEqual([{ streamId: calls('mongo_execute_table_query_cursor')[0].streamId }]);
    act(() => emit(first, { rows: [{ _id: 'id1', name: 'late' }], chunkIndex: 0, totalRowsSoFar: 2, done: false }));
    expect(screen.queryByText('"late"')).toBeNull();
    expect(cards()).toHaveLength(1);
  });

  it('says so when the rest of a page cannot come, and keeps the rows that came', async () => {
    invoke.mockImplementation(async (cmd: string) => (cmd === 'mongo_execute_table_query_cursor' ? head([row(0)], 3) : countResult(3)));
    const { unmount } = render(<MongoDocumentBrowser connectionId="c" database="d" collection="people" />);
    await screen.findByText('"person 0"');
    act(() => emit(streamOf(0), { rows: [row(1)], chunkIndex: 0, totalRowsSoFar: 2, done: true, error: 'the page went away' }));
    await waitFor(() => expect(notices()).toContain('Failed to load documents'));
    await waitFor(() => expect(cards()).toHaveLength(2));
    unmount();
    expect(calls('mongo_cancel_page_stream')).toHaveLength(0);
  });

  it('says so when the connection is lost while the rest of a page is on its way, and keeps the rows that came', async () => {
    invoke.mockImplementation(async (cmd: string) => (cmd === 'mongo_execute_table_query_cursor' ? head([row(0)], 3) : countResult(3)));
    render(<MongoDocumentBrowser connectionId="c" database="d" collection="people" />);
    await screen.findByText('"person 0"');
    act(() => emit(streamOf(0), { rows: [row(1)], chunkIndex: 0, totalRowsSoFar: 2, done: false }));
    await waitFor(() => expect(cards()).toHaveLength(2));
    act(() => [...lossListeners].forEach((handler) => handler('The connection to the back end was lost')));
    await waitFor(() => expect(notices()).toContain('Failed to load documents'));
    expect(lossListeners.size).toBe(0);
    expect(listeners.has(streamOf(0))).toBe(false);
    expect(cards()).toHaveLength(2);
  });

  it('stops the page still arriving when the browser closes', async () => {
    invoke.mockImplementation(async (cmd: string) => (cmd === 'mongo_execute_table_query_cursor' ? head([row(0)], 3) : countResult(3)));
    const { unmount } = render(<MongoDocumentBrowser connectionId="c" database="d" collection="people" />);
    await screen.findByText('"person 0"');
    const stream = calls('mongo_execute_table_query_cursor')[0].streamId;
    unmount();
    expect(calls('mongo_cancel_page_stream')).toEqual([{ streamId: stream }]);
  });
});

describe('Expand all on a large document', () => {
  it('opens the nested nodes over several frames, every one in the end', async () => {
    const { ExpandAllProvider } = await import('./MongoValue');
    const doc = Object.fromEntries(Array.from({ length: 100 }, (_, i) => [`k${i}`, { a: i }]));
    render(
      <ExpandAllProvider value={{ value: true, nonce: 1 }}>
        <MongoValue value={doc} compact />
      </ExpandAllProvider>,
    );
    const opened = () => screen.queryAllByTitle('1 field — click to collapse').length;
    expect(opened()).toBeLessThan(100);
    await waitFor(() => expect(opened()).toBe(100), { timeout: 3000 });
  });
});

describe('MongoIndexesView', () => {
  it('shows the list of the latest load when an earlier one answers after it', async () => {
    const { MongoIndexesView } = await import('./MongoCollectionViews');
    const index = (name: string) => ({ name, keys: '{"a":1}', unique: false, sparse: false, ttl: null, size: 0 });
    const answers: ((list: unknown) => void)[] = [];
    invoke.mockImplementation((cmd: string) =>
      cmd === 'mongo_list_indexes' ? new Promise((resolve) => answers.push(resolve)) : Promise.resolve(null),
    );
    render(<MongoIndexesView connectionId="c" database="d" collection="t" />);
    await waitFor(() => expect(answers).toHaveLength(1));
    // Refreshed while the first load is still on its way; the index a_1 is dropped meanwhile.
    fireEvent.click(screen.getByRole('button', { name: 'Refresh' }));
    await waitFor(() => expect(answers).toHaveLength(2));
    await act(async () => answers[1]([index('_id_')]));
    await act(async () => answers[0]([index('_id_'), index('a_1')]));
    expect(screen.getAllByTestId('mongo-index-row').map((row) => row.textContent)).toEqual([expect.stringContaining('_id_')]);
  });
});

describe('MongoTree collection lists answered out of order', () => {
  it('shows the list of the latest load: a create answered after the drop that followed it keeps the dropped collection out', async () => {
    const answers: ((list: unknown) => void)[] = [];
    invoke.mockImplementation((cmd: string) => (cmd === 'get_database_objects' ? new Promise((resolve) => answers.push(resolve)) : Promise.resolve(null)));
    const table = (name: string) => ({ name, objectType: 'table' });
    render(<MongoTree connectionId="c" schemas={[{ name: 'shop', tables: [], views: [] }]} onRefresh={() => {}} />);
    fireEvent.click(screen.getByText('shop'));
    await act(async () => answers[0]([table('orders'), table('tmp')]));
    // Creates "leads"; its reload is still on its way when "tmp" is dropped.
    fireEvent.contextMenu(screen.getByText('shop'));
    fireEvent.click(await screen.findByText('Create Collection'));
    fireEvent.change(screen.getByPlaceholderText('Collection name'), { target: { value: 'leads' } });
    fireEvent.click(screen.getByRole('button', { name: 'Create' }));
    await waitFor(() => expect(answers).toHaveLength(2));
    fireEvent.contextMenu(screen.getByText('tmp'));
    fireEvent.click(await screen.findByText('Drop Collection'));
    fireEvent.click(screen.getAllByRole('button', { name: 'Drop Collection' }).at(-1)!);
    await waitFor(() => expect(answers).toHaveLength(3));
    await act(async () => answers[2]([table('leads'), table('orders')]));
    await act(async () => answers[1]([table('leads'), table('orders'), table('tmp')]));
    expect(screen.getAllByTestId('mongo-collection-node').map((node) => node.textContent)).toEqual(['leads', 'orders']);
    expect(screen.queryByTestId('mongo-db-node')?.querySelector('.animate-spin')).toBeNull();
  });
});
