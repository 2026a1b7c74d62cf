import { act, renderHook } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useAppStore, type QueryTabData } from '../../stores/appStore';
import { useNotificationStore } from '../../stores/notificationStore';

const execute = vi.hoisted(() => vi.fn());
vi.mock('../../services', async (original) => ({ ...(await original<typeof import('../../services')>()), queryService: { execute } }));

const { useRedisStringCell } = await import('./useRedisStringCell');

function openGetTab(query: string): QueryTabData {
  const id = useAppStore.getState().openQueryTab('redis-1', 'Cache', query, true);
  useAppStore.getState().updateQueryTab(id, {
    result: { query, columns: [{ name: 'value', dataType: 'text', isNullable: true, isPrimaryKey: false }], rows: [{ value: 'old' }], affectedRows: 0, executionTimeMs: 1 },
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
    execute.mockReturnValueOnce(new Promise<void>((resolve) => (finish = resolve)));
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
    expect(execute).toHaveBeenCalledWith('redis-1', 'SET "a\\"b" "x\\ty"', true);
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
});
