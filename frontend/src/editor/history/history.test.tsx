import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useRef } from 'react';
import type { QueryHistoryItem } from '../../services/historyService';
import { addTag, historyAge, historyItemLabel, orderHistory } from './historyModel';
import { filterDatabaseNames, loadDatabaseNames } from '../query/databaseNames';

const service = vi.hoisted(() => ({
  getHistory: vi.fn(),
  getAllTags: vi.fn(),
  toggleFavorite: vi.fn(),
  deleteItem: vi.fn(),
  updateTitle: vi.fn(),
  updateTags: vi.fn(),
}));
vi.mock('../../services/historyService', () => ({ historyService: service }));

const { QueryHistoryPanel } = await import('./QueryHistoryPanel');

function item(id: string, fields: Partial<QueryHistoryItem> = {}): QueryHistoryItem {
  return {
    id,
    query: `SELECT ${id}`,
    connection_id: 'c1',
    connection_name: 'Shop',
    database_name: 'shop',
    executed_at: Date.now() - 5 * 60_000,
    execution_time_ms: 12,
    row_count: 1,
    status: 'success',
    is_favorite: false,
    tags: [],
    ...fields,
  };
}

describe('history rules', () => {
  it.each([
    [30_000, 'now'],
    [5 * 60_000, '5m'],
    [90 * 60_000, '1h'],
    [3 * 86_400_000, '3d'],
  ])('an item run %i ms ago is %s old', (ago, text) => {
    expect(historyAge(1_000_000_000_000 - ago, 1_000_000_000_000)).toBe(text);
  });

  it('labels, orders and tags items', () => {
    const long = `SELECT ${'x'.repeat(53)}\nFROM t`;
    expect(historyItemLabel({ query: long, title: null })).toEqual({ text: `${long.slice(0, 45)}...`, isQuery: true });
    expect(historyItemLabel({ query: long, title: 'Mine' })).toEqual({ text: 'Mine', isQuery: false });
    // Characters, not UTF-16 halves: an emoji is never cut in two, nor counted twice.
    expect(historyItemLabel({ query: `SELECT '${'😀'.repeat(50)}'`, title: null }).text).toBe(`SELECT '${'😀'.repeat(37)}...`);
    expect(historyItemLabel({ query: `SELECT '${'😀'.repeat(30)}'`, title: null }).text).toBe(`SELECT '${'😀'.repeat(30)}'`);
    expect(orderHistory([item('a'), item('b', { is_favorite: true }), item('c')]).map((i) => i.id)).toEqual(['b', 'a', 'c']);
    expect(addTag([], ' Reports ')).toEqual(['reports']);
    expect(addTag(['reports'], 'REPORTS')).toEqual(['reports']);
    expect(addTag(['a'], '   ')).toEqual(['a']);
  });

  it('labels long scripts by looking at their head only', () => {
    // A popover of 50 scripts of 2 MB each is labelled again at every keystroke in its search
    // field: splitting each whole text into its lines made every keystroke there lag.
    const line = "INSERT INTO t VALUES (1, 'abc', 2.5);\n";
    const body = line.repeat(Math.ceil(2_000_000 / line.length));
    const scripts = Array.from({ length: 50 }, (_, i) => `-- run ${i}\n${body}`);
    for (const s of scripts) s.indexOf('never there'); // laid out flat before the clock starts
    const started = performance.now();
    const labels = scripts.map((query) => historyItemLabel({ query, title: null }).text);
    expect(performance.now() - started).toBeLessThan(50);
    expect(labels[7]).toBe('-- run 7');
    expect(historyItemLabel({ query: `SELECT 8, '${'x'.repeat(100_000)}'`, title: null }).text).toBe(`SELECT 8, '${'x'.repeat(34)}...`);
    expect(historyItemLabel({ query: '  SELECT 1  \r\nFROM t', title: null }).text).toBe('SELECT 1');
  });

  it('filters database names by fuzzy match, best first, and caches them per connection', async () => {
    expect(filterDatabaseNames(['analytics', 'admin', 'shop'], 'adm')).toEqual(['admin']);
    expect(filterDatabaseNames(['sales_archive', 'sa'], 'sa')[0]).toBe('sa');
    const load = vi.fn().mockResolvedValue([{ name: 'app', tables: [], views: [] }]);
    expect(await loadDatabaseNames('cache-test', load)).toEqual(['app']);
    expect(await loadDatabaseNames('cache-test', load)).toEqual(['app']);
    expect(load).toHaveBeenCalledTimes(1);
    const failing = vi.fn().mockRejectedValueOnce(new Error('down')).mockResolvedValue([{ name: 'x', tables: [], views: [] }]);
    await expect(loadDatabaseNames('retry-test', failing)).rejects.toThrow('down');
    expect(await loadDatabaseNames('retry-test', failing)).toEqual(['x']);
  });
});

describe('QueryHistoryPanel', () => {
  beforeEach(() => {
    vi.useFakeTimers({ shouldAdvanceTime: false });
    for (const fn of Object.values(service)) fn.mockReset();
    service.getAllTags.mockResolvedValue(['reports', 'daily']);
    service.getHistory.mockResolvedValue([item('a'), item('b', { is_favorite: true, title: 'Starred' })]);
  });
  afterEach(() => vi.useRealTimers());

  function Harness({ onRun = vi.fn(), onInsert = vi.fn(), onClose = vi.fn() }) {
    const ref = useRef<(() => void) | null>(null);
    return (
      <>
        <button onClick={() => ref.current?.()}>open</button>
        <QueryHistoryPanel isOpen onClose={onClose} loadWhenOpenRef={ref} connectionId="c1" databaseName="shop" onInsertQuery={onInsert} onRunQuery={onRun} />
      </>
    );
  }

  async function openPanel(props: Parameters<typeof Harness>[0] = {}) {
    render(<Harness {...props} />);
    await act(async () => {
      fireEvent.click(screen.getByText('open'));
      await vi.advanceTimersByTimeAsync(0);
    });
  }

  it('loads on opening, favourites first under their headers, and reloads once after typing', async () => {
    await openPanel();
    expect(service.getHistory).toHaveBeenCalledWith({ connectionId: 'c1', databaseName: 'shop', search: undefined, favoritesOnly: false, limit: 50 });
    const rows = screen.getAllByTestId('history-item');
    expect(rows.map((r) => within(r).getByTestId('history-item-label').textContent)).toEqual(['Starred', 'SELECT a']);
    expect(screen.getByText('⭐ Favorites (kept forever)')).toBeInTheDocument();
    expect(screen.getByText('Recent (auto-cleaned after 500)')).toBeInTheDocument();

    const search = screen.getByPlaceholderText('Search queries, titles, tags...');
    for (const text of ['s', 'se', 'sel']) {
      fireEvent.change(search, { target: { value: text } });
      await act(() => vi.advanceTimersByTimeAsync(100));
    }
    expect(service.getHistory).toHaveBeenCalledTimes(1);
    await act(() => vi.advanceTimersByTimeAsync(300));
    expect(service.getHistory).toHaveBeenCalledTimes(2);
    expect(service.getHistory).toHaveBeenLastCalledWith(expect.objectContaining({ search: 'sel' }));

    fireEvent.click(screen.getByRole('button', { name: 'Show favorites only' }));
    await act(() => vi.advanceTimersByTimeAsync(300));
    expect(service.getHistory).toHaveBeenLastCalledWith(expect.objectContaining({ favoritesOnly: true }));
    expect(screen.queryByText('⭐ Favorites (kept forever)')).toBeNull();
    expect(screen.queryByText('Recent (auto-cleaned after 500)')).toBeNull();
  });

  it('shows the answer to the newest search when an older one answers after it', async () => {
    await openPanel();
    const answers: ((list: QueryHistoryItem[]) => void)[] = [];
    service.getHistory.mockImplementation(() => new Promise((resolve) => answers.push(resolve)));
    const search = screen.getByPlaceholderText('Search queries, titles, tags...');
    for (const text of ['sel', 'select 2']) {
      fireEvent.change(search, { target: { value: text } });
      await act(() => vi.advanceTimersByTimeAsync(300));
    }
    expect(answers).toHaveLength(2);
    await act(async () => {
      answers[1]([item('2', { query: 'select 2' })]);
      await vi.advanceTimersByTimeAsync(0);
      answers[0]([item('1'), item('2', { query: 'select 2' })]);
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(screen.getAllByTestId('history-item-label').map((l) => l.textContent)).toEqual(['select 2']);
    expect(screen.getByTestId('history-count')).toHaveTextContent('1');
  });

  it('keeps a delete, a star and an edit answered while an older reload was still on its way', async () => {
    await openPanel();
    const answers: ((list: QueryHistoryItem[]) => void)[] = [];
    service.getHistory.mockImplementation(() => new Promise((resolve) => answers.push(resolve)));
    fireEvent.change(screen.getByPlaceholderText('Search queries, titles, tags...'), { target: { value: 'SELECT' } });
    await act(() => vi.advanceTimersByTimeAsync(300));
    expect(answers).toHaveLength(1);

    // The reload read the history before these changes reached it; their answers come first.
    service.deleteItem.mockResolvedValue(null);
    service.toggleFavorite.mockResolvedValue(true);
    service.updateTitle.mockResolvedValue(null);
    service.updateTags.mockResolvedValue(null);
    const row = (label: string) => screen.getAllByTestId('history-item').find((r) => within(r).getByTestId('history-item-label').textContent === label)!;
    await act(async () => {
      fireEvent.click(within(row('Starred')).getByRole('button', { name: 'Delete' }));
      fireEvent.click(within(row('SELECT a')).getByRole('button', { name: 'Add favorite (keeps forever)' }));
      await vi.advanceTimersByTimeAsync(0);
    });
    fireEvent.click(within(row('SELECT a')).getByRole('button', { name: 'Edit title & tags' }));
    const dialog = screen.getByTestId('edit-history-dialog');
    fireEvent.change(within(dialog).getByPlaceholderText('Give this query a memorable name...'), { target: { value: 'Monthly' } });
    await act(async () => {
      fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(screen.getAllByTestId('history-item-label').map((l) => l.textContent)).toEqual(['Monthly']);

    await act(async () => {
      answers[0]([item('a'), item('b', { is_favorite: true, title: 'Starred' }), item('c')]);
      await vi.advanceTimersByTimeAsync(0);
    });
    const rows = screen.getAllByTestId('history-item');
    expect(rows.map((r) => within(r).getByTestId('history-item-label').textContent)).toEqual(['Monthly', 'SELECT c']);
    expect(within(rows[0]).getByLabelText('Favorite')).toBeInTheDocument();

    // A reload sent after the changes shows what the store answers.
    fireEvent.change(screen.getByPlaceholderText('Search queries, titles, tags...'), { target: { value: 'SELECT ' } });
    await act(() => vi.advanceTimersByTimeAsync(300));
    await act(async () => {
      answers[1]([item('a', { title: 'Renamed elsewhere' })]);
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(screen.getAllByTestId('history-item-label').map((l) => l.textContent)).toEqual(['Renamed elsewhere']);
  });

  it('keeps its list when a reload fails, and stars items', async () => {
    await openPanel();
    service.getHistory.mockRejectedValue(new Error('store locked'));
    fireEvent.change(screen.getByPlaceholderText('Search queries, titles, tags...'), { target: { value: 'x' } });
    await act(() => vi.advanceTimersByTimeAsync(300));
    expect(screen.getAllByTestId('history-item')).toHaveLength(2);

    service.toggleFavorite.mockResolvedValue(true);
    await act(async () => {
      fireEvent.click(within(screen.getAllByTestId('history-item')[1]).getByRole('button', { name: 'Add favorite (keeps forever)' }));
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(service.toggleFavorite).toHaveBeenCalledWith('a');
    expect(screen.queryByText('Recent (auto-cleaned after 500)')).toBeNull(); // both are favourites now
  });

  it('saves a trimmed title and lower-cased tags, and stays open when saving fails', async () => {
    await openPanel();
    fireEvent.click(within(screen.getAllByTestId('history-item')[1]).getByRole('button', { name: 'Edit title & tags' }));
    const dialog = screen.getByTestId('edit-history-dialog');
    fireEvent.change(within(dialog).getByPlaceholderText('Give this query a memorable name...'), { target: { value: '  Monthly  ' } });
    const tagField = within(dialog).getByPlaceholderText('Add tag...');
    for (const text of [' Reports ', 'REPORTS']) {
      fireEvent.change(tagField, { target: { value: text } });
      fireEvent.keyDown(tagField, { key: 'Enter' });
    }
    expect(within(dialog).getAllByTestId('history-tag').map((t) => t.textContent)).toEqual(['#reports']);
    expect(within(dialog).getByText('#daily')).toBeInTheDocument(); // suggested

    service.updateTitle.mockRejectedValueOnce(new Error('locked'));
    await act(async () => {
      fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(screen.getByTestId('edit-history-dialog')).toBeInTheDocument();

    service.updateTitle.mockResolvedValue(null);
    service.updateTags.mockResolvedValue(null);
    await act(async () => {
      fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(service.updateTitle).toHaveBeenLastCalledWith('a', 'Monthly');
    expect(service.updateTags).toHaveBeenCalledWith('a', ['reports']);
    expect(screen.queryByTestId('edit-history-dialog')).toBeNull();
    expect(screen.getAllByTestId('history-item-label').map((l) => l.textContent)).toContain('Monthly');
  });

  it('inserts a query on click and hands Run to the editor', async () => {
    const onInsert = vi.fn();
    const onRun = vi.fn();
    const onClose = vi.fn();
    await openPanel({ onInsert, onRun, onClose });
    fireEvent.click(within(screen.getAllByTestId('history-item')[1]).getByRole('button', { name: 'Run' }));
    expect(onRun).toHaveBeenCalledWith('SELECT a');
    expect(onInsert).not.toHaveBeenCalled();
    fireEvent.keyDown(screen.getAllByTestId('history-item')[1], { key: 'Enter' });
    expect(onInsert).toHaveBeenCalledWith('SELECT a');
    expect(onClose).toHaveBeenCalled();
  });
});
