// The one editable value of a Redis tab: when the shown result is the single value of a plain
// GET, its cell may be edited and is written back with SET. The write keeps the key's time to
// live and is refused when the key no longer holds what GET read (deleted, created, or now of
// another type). A second commit while one is being written is ignored.

import { useCallback, useMemo, useRef } from 'react';
import { queryService, toError } from '../../services';
import { useAppStore, type QueryTabData } from '../../stores/appStore';
import { notifyError, notifySuccess } from '../../stores/notificationStore';
import type { RedisStringCell } from '../../components/results';
import { readRedisGetKey, redisSetValueCommand, redisTypeCommand, type RedisGetKey } from './redisGetKey';

export interface RedisStringCellState {
  /** The editable cell, or null when the result is not one GET value. */
  cell: RedisStringCell | null;
  key: string | null;
  /** Writes the value; true when it was written. */
  commit(value: unknown): Promise<boolean>;
}

/** How the back end shows a value whose bytes are not UTF-8. */
const BINARY_VALUE = /^<binary: \d+ bytes>$/;

export function redisStringCellOf(
  data: Pick<QueryTabData, 'result'>,
  isRedis: boolean,
): { cell: RedisStringCell | null; key: string | null; target: RedisGetKey | null } {
  const result = data.result;
  if (!isRedis || !result || result.rows.length !== 1 || result.columns.length !== 1) return { cell: null, key: null, target: null };
  const target = readRedisGetKey(result.query);
  // The cell editors read carriage returns back as line feeds, and a value that is not UTF-8
  // comes as its size alone ("<binary: 3 bytes>"): such values are only shown, as a text typed
  // over them would replace what the key holds.
  const value = result.rows[0][result.columns[0].name];
  if (target === null || (typeof value === 'string' && (value.includes('\r') || BINARY_VALUE.test(value)))) return { cell: null, key: null, target: null };
  return { cell: { dataRowIndex: 0, columnName: result.columns[0].name }, key: target.key, target };
}

/** The one cell of a single-value reply (SET … GET, TYPE). */
function replyValue(result: { rows: Record<string, unknown>[]; columns: { name: string }[] } | null | undefined): unknown {
  const column = result?.columns[0]?.name;
  return column === undefined || !result?.rows[0] ? null : (result.rows[0][column] ?? null);
}

async function currentType(connectionId: string, key: RedisGetKey): Promise<string> {
  try {
    return String(replyValue(await queryService.executeBeside(connectionId, redisTypeCommand(key), true)) ?? 'unknown type');
  } catch {
    return 'unknown type';
  }
}

const article = (type: string) => (/^[aeiou]/i.test(type) ? 'an' : 'a');

/** Why nothing was written, in the user's words. */
async function refusal(connectionId: string, key: RedisGetKey, existed: boolean, wrongType: boolean): Promise<string> {
  const shown = JSON.stringify(key.key);
  if (existed && !wrongType) return `Key ${shown} no longer exists; the value was not saved.`;
  const type = await currentType(connectionId, key);
  if (!existed) return `Key ${shown} was created since it was read (it now holds ${article(type)} ${type}); the value was not saved.`;
  return `Key ${shown} now holds ${article(type)} ${type}, not a string; the value was not saved.`;
}

export function useRedisStringCell(data: QueryTabData, connectionId: string, isRedis: boolean): RedisStringCellState {
  const { cell, key, target } = useMemo(() => redisStringCellOf(data, isRedis), [data, isRedis]);
  const saving = useRef(false);
  const commit = useCallback(
    async (value: unknown) => {
      if (!cell || target === null || saving.current) return false;
      saving.current = true;
      const text = value === null || value === undefined ? '' : String(value);
      // What GET read: a value means the key held a string, null that it was missing.
      const existed = replyValue(data.result) !== null;
      try {
        let reply;
        try {
          reply = await queryService.executeBeside(connectionId, redisSetValueCommand(target, text, existed), true);
        } catch (error) {
          if (!/^WRONGTYPE\b/.test(toError(error))) throw error;
          notifyError('Save failed', await refusal(connectionId, target, existed, true));
          return false;
        }
        // SET … XX GET answers nil when the key is gone, SET … NX when the key appeared.
        if (replyValue(reply) === null) {
          notifyError('Save failed', await refusal(connectionId, target, existed, false));
          return false;
        }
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
    [cell, target, connectionId, data.id, data.result],
  );
  return { cell, key, commit };
}
