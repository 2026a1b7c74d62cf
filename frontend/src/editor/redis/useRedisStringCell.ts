// The one editable value of a Redis tab: when the shown result is the single value of a plain
// GET, its cell may be edited and is written back with SET. A second commit while one is being
// written is ignored.

import { useCallback, useMemo, useRef } from 'react';
import { queryService, toError } from '../../services';
import { useAppStore, type QueryTabData } from '../../stores/appStore';
import { notifyError, notifySuccess } from '../../stores/notificationStore';
import type { RedisStringCell } from '../../components/results';
import { parseRedisGetKey, redisSetValueCommand } from './redisGetKey';

export interface RedisStringCellState {
  /** The editable cell, or null when the result is not one GET value. */
  cell: RedisStringCell | null;
  key: string | null;
  /** Writes the value; true when it was written. */
  commit(value: unknown): Promise<boolean>;
}

export function redisStringCellOf(data: Pick<QueryTabData, 'result'>, isRedis: boolean): { cell: RedisStringCell | null; key: string | null } {
  const result = data.result;
  if (!isRedis || !result || result.rows.length !== 1 || result.columns.length !== 1) return { cell: null, key: null };
  const key = parseRedisGetKey(result.query);
  if (key === null) return { cell: null, key: null };
  return { cell: { dataRowIndex: 0, columnName: result.columns[0].name }, key };
}

export function useRedisStringCell(data: QueryTabData, connectionId: string, isRedis: boolean): RedisStringCellState {
  const { cell, key } = useMemo(() => redisStringCellOf(data, isRedis), [data, isRedis]);
  const saving = useRef(false);
  const commit = useCallback(
    async (value: unknown) => {
      if (!cell || key === null || saving.current) return false;
      saving.current = true;
      const text = value === null || value === undefined ? '' : String(value);
      try {
        await queryService.execute(connectionId, redisSetValueCommand(key, text), true);
        const current = useAppStore.getState().tabs.find((t) => t.type === 'query' && t.data.id === data.id)?.data as QueryTabData | undefined;
        const result = current?.result ?? data.result;
        if (result && result.rows.length > 0) {
          const [first, ...others] = result.rows;
          useAppStore.getState().updateQueryTab(data.id, { result: { ...result, rows: [{ ...first, [cell.columnName]: text }, ...others] } });
        }
        notifySuccess('Redis value updated');
        return true;
      } catch (error) {
        notifyError('Save failed', toError(error));
        return false;
      } finally {
        saving.current = false;
      }
    },
    [cell, key, connectionId, data.id, data.result],
  );
  return { cell, key, commit };
}
