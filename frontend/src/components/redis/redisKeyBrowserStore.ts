// The key browser's state: the keys loaded page by page with SCAN (at most 2,500, a key that
// SCAN reports twice held once; a page is a batch of keys that match, however many steps it
// takes), how many keys the scan has walked, the cursor, the pattern in force and the batch size. One
// store per mounted browser; views read it through selectors.

import { createStore, type StoreApi } from 'zustand/vanilla';
import { redisService } from '../../services';
import { toError } from '../../lib/errors';
import { notifyError } from '../../stores/notificationStore';
import type { RedisKeyEntry } from '../../types';
import { REDIS_KEY_CAP, type RedisKeyRef } from './redisCommands';

export interface RedisKeyBrowserState {
  connectionId: string | null;
  keys: RedisKeyEntry[];
  cursor: string;
  hasMore: boolean;
  totalKeys: number;
  /** Keys the scan of the pattern in force has walked so far, matching or not. */
  scanned: number;
  loading: boolean;
  loadingMore: boolean;
  patternInput: string;
  pattern: string;
  loaded: boolean;
  batch: number;
  scrollReset: number;

  /** A new connection: everything back to the start, then the first page of "*". */
  openConnection(connectionId: string | null): Promise<void>;
  load(pattern: string, append: boolean, fromCursor?: string): Promise<void>;
  reload(): Promise<void>;
  /** The browser is gone: a scan still walking stops at its next reply. */
  dispose(): void;
  setPatternInput(text: string): void;
  applyPattern(): Promise<void>;
  resetPattern(): Promise<void>;
  loadMore(): Promise<void>;
  setBatch(batch: number): void;
  replaceKey(entry: RedisKeyEntry, newKey: RedisKeyRef): void;
  removeKey(entry: RedisKeyEntry): void;
}

const identity = (entry: RedisKeyEntry) => (entry.binary ? `b:${entry.key}` : `t:${entry.key}`);

export type RedisKeyBrowserStore = StoreApi<RedisKeyBrowserState>;

export function createRedisKeyBrowserStore(): RedisKeyBrowserStore {
  // Every fresh scan (a pattern applied, a reload, another connection) starts a new generation;
  // a reply of an older one, a page appended to the old list included, is dropped, so the list,
  // its cursor and the spinners always belong to the scan in force however the replies arrive.
  let generation = 0;
  return createStore<RedisKeyBrowserState>()((set, get) => ({
    connectionId: null,
    keys: [],
    cursor: '0',
    hasMore: false,
    totalKeys: 0,
    scanned: 0,
    loading: false,
    loadingMore: false,
    patternInput: '',
    pattern: '*',
    loaded: false,
    batch: 80,
    scrollReset: 0,

    openConnection: async (connectionId) => {
      set({ connectionId, loaded: false, patternInput: '', pattern: '*', cursor: '0', keys: [], hasMore: false, totalKeys: 0, scanned: 0 });
      await get().load('*', false);
    },

    load: async (pattern, append, fromCursor = '0') => {
      const { connectionId, keys, batch } = get();
      if (!connectionId) return;
      if (append && keys.length >= REDIS_KEY_CAP) return;
      if (!append) generation += 1;
      const mine = generation;
      const current = () => mine === generation && get().connectionId === connectionId;
      if (append) set({ loadingMore: true });
      else set({ loading: true, loadingMore: false, keys: [], scanned: 0 });
      // A pattern few keys match would otherwise come back as step after step of nothing: the
      // walk goes on, call after call, until it has a page of new keys, the cursor ends or the
      // cap is reached, telling how many keys it has walked in between.
      const wanted = (append ? get().keys.length : 0) + batch;
      let cursor = append ? fromCursor : '0';
      let first = !append;
      try {
        for (;;) {
          const reply = await redisService.browseKeys(connectionId, pattern, cursor, batch);
          if (!current()) return;
          const held = first ? [] : get().keys;
          const seen = new Set(held.map(identity));
          const fresh = reply.keys.filter((k) => !seen.has(identity(k)) && (seen.add(identity(k)), true));
          const list = [...held, ...fresh.slice(0, Math.max(0, REDIS_KEY_CAP - held.length))];
          const hasMore = reply.hasMore && list.length < REDIS_KEY_CAP;
          set((s) => ({
            keys: list,
            cursor: reply.cursor,
            totalKeys: reply.totalKeys,
            scanned: s.scanned + reply.scanned,
            loaded: true,
            hasMore,
            scrollReset: first ? s.scrollReset + 1 : s.scrollReset,
          }));
          first = false;
          cursor = reply.cursor;
          if (!hasMore || list.length >= wanted) break;
        }
      } catch (error) {
        if (current()) notifyError('Failed to browse keys', toError(error));
      } finally {
        if (current()) set({ loading: false, loadingMore: false });
      }
    },

    dispose: () => {
      generation += 1;
    },

    reload: () => get().load(get().pattern, false),

    setPatternInput: (text) => set({ patternInput: text }),

    applyPattern: async () => {
      const pattern = get().patternInput.trim() || '*';
      set({ pattern });
      await get().load(pattern, false);
    },

    resetPattern: async () => {
      set({ patternInput: '', pattern: '*' });
      await get().load('*', false);
    },

    loadMore: async () => {
      const { hasMore, keys, loading, loadingMore, pattern, cursor } = get();
      if (!hasMore || loading || loadingMore || keys.length >= REDIS_KEY_CAP) return;
      await get().load(pattern, true, cursor);
    },

    setBatch: (batch) => set({ batch }),

    // RENAME overwrites a destination that exists: its row, if held, is gone with it.
    replaceKey: (entry, newKey) =>
      set((s) => {
        const renamed: RedisKeyEntry = { key: newKey.key, ...(newKey.binary ? { binary: true } : {}), keyType: entry.keyType, ttl: entry.ttl, size: entry.size };
        const target = identity(renamed);
        return { keys: s.keys.flatMap((k) => (k === entry ? [renamed] : identity(k) === target ? [] : [k])) };
      }),

    removeKey: (entry) => set((s) => ({ keys: s.keys.filter((k) => k !== entry) })),
  }));
}
