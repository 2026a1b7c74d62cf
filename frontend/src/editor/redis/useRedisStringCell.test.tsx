import { act, renderHook } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useAppStore, type QueryTabData } from '../../stores/appStore';
import { useNotificationStore } from '../../stores/notificationStore';

const execute = vi.hoisted(() => vi.fn());
vi.mock('../../services', async (original) => ({ ...(await original<typeof import('../../services')>()), queryService: { executeBeside: execute } }));

const { useRedisStringCell } = await import('./useRedisStringCell');

/** A single-value reply as the Redis driver shapes it. */
const reply = (value: unknown) => ({ query: '', columns: [{ name: 'result', dataType: 'string', isNullable: true, isPrimaryKey: false }], rows: [{ result: value }], affectedRows: 0, executionTimeMs: 1 });

function openGetTab(query: string, read: string | null = 'old'): QueryTabData {
  const id = useAppStore.getState().openQueryTab('redis-1', 'Cache', query, true);
  useAppStore.getState().updateQueryTab(id, {
    result: { query, columns: [{ name: 'value', dataType: 'text', isNullable: true, isPrimaryKey: false }], rows: [{ value: read }], affectedRows: 0, executionTimeMs: 1 },
  });
  return useAppStore.getState().tabs.find((t) => t.type === 'query' && t.data.id === id)!.data as QueryTabData;
}

const toasts = () => useNotificationStore.getState().notifications.map((n) => [n.type, n.title, n.message ?? '']);

describe('the Redis GET value', () => {
  beforeEach(() => {
    execute.mockReset();
    useNotificationStore.setState({ notifications: [] });
  });

  it('writes the edited value to the key GET read, confirmed, and shows it in the result', async () => {
    const data = openGetTab('GET "a\\"b"');
    let finish!: () => void;
    execute.mockReturnValueOnce(new Promise((resolve) => (finish = () => resolve(reply('old')))));
    const { result } = renderHook(() => useRedisStringCell(data, 'redis-1', true));
    expect(result.current.cell).toEqual({ dataRowIndex: 0, columnName: 'value' });

    let first!: Promise<boolean>;
    act(() => {
      first = result.current.commit('x\ty');
    });
    // A second commit while the first is being written is ignored.
    expect(await result.current.commit('other')).toBe(false);
    await act(async () => {
      finish();
      expect(await first).toBe(true);
    });
    expect(execute).toHaveBeenCalledTimes(1);
    expect(execute).toHaveBeenCalledWith('redis-1', 'SET "a\\"b" "x\\ty" XX KEEPTTL GET', true);
    const tab = useAppStore.getState().tabs.find((t) => t.type === 'query' && t.data.id === data.id)!.data as QueryTabData;
    expect(tab.result?.rows).toEqual([{ value: 'x\ty' }]);
    expect(toasts()).toEqual([['success', 'Redis value updated', '']]);
  });

  it('reports a failed write and leaves the value', async () => {
    const data = openGetTab('GET k');
    execute.mockRejectedValueOnce(new Error('READONLY You can\'t write against a read only replica.'));
    const { result } = renderHook(() => useRedisStringCell(data, 'redis-1', true));
    await act(async () => {
      expect(await result.current.commit('new')).toBe(false);
    });
    expect(toasts()).toEqual([['error', 'Save failed', "READONLY You can't write against a read only replica."]]);
    const tab = useAppStore.getState().tabs.find((t) => t.type === 'query' && t.data.id === data.id)!.data as QueryTabData;
    expect(tab.result?.rows).toEqual([{ value: 'old' }]);
  });

  it.each([
    ['the key was deleted', 'old', () => execute.mockResolvedValueOnce(reply(null)), 'SET "k" "new" XX KEEPTTL GET', 'Key "k" no longer exists; the value was not saved.'],
    [
      'the key now holds a hash',
      'old',
      () => execute.mockRejectedValueOnce(new Error('WRONGTYPE Operation against a key holding the wrong kind of value')).mockResolvedValueOnce(reply('hash')),
      'SET "k" "new" XX KEEPTTL GET',
      'Key "k" now holds a hash, not a string; the value was not saved.',
    ],
    [
      'a key GET found missing was created meanwhile',
      null,
      () => execute.mockResolvedValueOnce(reply(null)).mockResolvedValueOnce(reply('list')),
      'SET "k" "new" NX',
      'Key "k" was created since it was read (it now holds a list); the value was not saved.',
    ],
  ])('refuses the write when %s', async (_case, read, replies, command, message) => {
    const data = openGetTab('GET k', read);
    replies();
    const { result } = renderHook(() => useRedisStringCell(data, 'redis-1', true));
    await act(async () => {
      expect(await result.current.commit('new')).toBe(false);
    });
    expect(execute.mock.calls[0]).toEqual(['redis-1', command, true]);
    expect(toasts()).toEqual([['error', 'Save failed', message]]);
    const tab = useAppStore.getState().tabs.find((t) => t.type === 'query' && t.data.id === data.id)!.data as QueryTabData;
    expect(tab.result?.rows).toEqual([{ value: read }]);
  });

  it('creates a key GET found missing while it is still missing', async () => {
    const data = openGetTab('GET k', null);
    execute.mockResolvedValueOnce(reply('OK'));
    const { result } = renderHook(() => useRedisStringCell(data, 'redis-1', true));
    await act(async () => {
      expect(await result.current.commit('new')).toBe(true);
    });
    expect(execute).toHaveBeenCalledWith('redis-1', 'SET "k" "new" NX', true);
  });
});
