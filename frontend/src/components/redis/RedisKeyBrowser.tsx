// The key browser of a Redis connection: keys loaded page by page with SCAN into a
// virtualised list, opened as command tabs, and edited through generated commands that run
// with the ordinary query command; plus the Monitor and Labs views.

import { useEffect, useMemo, useRef, useState, type UIEvent } from 'react';
import { useStore } from 'zustand';
import { Loader2, Plus, RotateCcw, Search } from 'lucide-react';
import { queryService } from '../../services';
import { toError } from '../../lib/errors';
import { notifyError } from '../../stores/notificationStore';
import { useCopyPillStore } from '../../stores/copyPillStore';
import { useAppStore } from '../../stores/appStore';
import { copyText } from '../../sql/copy';
import type { RedisKeyEntry, SchemaInfo } from '../../types';
import { Button, ConfirmDialog, Select, SelectContent, SelectItem, SelectTrigger, SelectValue, SimpleTooltip } from '../ui';
import { RedisKeyRow, type RedisKeyRowActions } from './RedisKeyRow';
import { RedisLabsView, RedisMonitorView } from './RedisServerViews';
import { RedisStringEditor } from './RedisStringEditor';
import { createRedisKeyBrowserStore, type RedisKeyBrowserState } from './redisKeyBrowserStore';
import {
  formatCount,
  redisDelCommand,
  redisExpireCommand,
  redisPersistCommand,
  redisPreviewCommand,
  redisPreviewHint,
  redisKeyFromEscapedForm,
  redisRenameCommand,
  REDIS_BATCH_SIZES,
  REDIS_KEY_CAP,
  REDIS_OVERSCAN_ROWS,
  REDIS_ROW_HEIGHT,
} from './redisCommands';

export interface RedisKeyBrowserProps {
  schemas: SchemaInfo[];
  connectionId: string;
  /** Incremented by the host after a key was created. */
  refreshToken: number;
  /** Asks the host to open RedisNewKeyDialog. */
  onNewKey(): void;
}

type View = 'keys' | 'monitor' | 'labs';

const keyRef = (entry: RedisKeyEntry) => ({ key: entry.key, binary: entry.binary === true });

function listHeight(): number {
  const windowHeight = typeof window === 'undefined' ? 800 : window.innerHeight;
  return Math.min(320, Math.floor(windowHeight * 0.42));
}

export function RedisKeyBrowser({ schemas, connectionId, refreshToken, onNewKey }: RedisKeyBrowserProps) {
  const store = useMemo(() => createRedisKeyBrowserStore(), []);
  const use = <T,>(selector: (s: RedisKeyBrowserState) => T) => useStore(store, selector);
  const keys = use((s) => s.keys);
  const hasMore = use((s) => s.hasMore);
  const totalKeys = use((s) => s.totalKeys);
  const scanned = use((s) => s.scanned);
  const loading = use((s) => s.loading);
  const loadingMore = use((s) => s.loadingMore);
  const patternInput = use((s) => s.patternInput);
  const pattern = use((s) => s.pattern);
  const loaded = use((s) => s.loaded);
  const batch = use((s) => s.batch);
  const scrollReset = use((s) => s.scrollReset);
  const openQueryTab = useAppStore((s) => s.openQueryTab);

  const [view, setView] = useState<View>('keys');
  const [editKey, setEditKey] = useState<RedisKeyEntry | null>(null);
  const [deleteKey, setDeleteKey] = useState<RedisKeyEntry | null>(null);
  const [renameKey, setRenameKey] = useState<RedisKeyEntry | null>(null);
  const [renameInput, setRenameInput] = useState('');
  const [ttlKey, setTtlKey] = useState<RedisKeyEntry | null>(null);
  const [ttlInput, setTtlInput] = useState('');
  const [busy, setBusy] = useState(false);

  const [scrollTop, setScrollTop] = useState(0);
  const [height, setHeight] = useState(listHeight);
  const listRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    void store.getState().openConnection(connectionId);
  }, [store, connectionId]);
  useEffect(() => () => store.getState().dispose(), [store]);

  // Only a change of the counter reloads; the first page comes with the connection.
  const lastRefresh = useRef(refreshToken);
  useEffect(() => {
    if (lastRefresh.current === refreshToken) return;
    lastRefresh.current = refreshToken;
    void store.getState().reload();
  }, [store, refreshToken]);

  useEffect(() => {
    if (listRef.current) listRef.current.scrollTop = 0;
    setScrollTop(0);
  }, [scrollReset]);

  useEffect(() => {
    const onResize = () => setHeight(listHeight());
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);

  const run = (command: string) => queryService.executeBeside(connectionId, command, true);

  const actions: RedisKeyRowActions = {
    onOpen: (entry) => {
      const command = redisPreviewCommand(entry.keyType, keyRef(entry));
      const hint = redisPreviewHint(entry.keyType);
      openQueryTab(connectionId, entry.key, command, false, {
        autoExecute: true,
        ...(hint ? { redisPreviewAssist: { boundQuery: command, message: hint } } : {}),
      });
    },
    onEditString: (entry) => setEditKey(entry),
    onCopy: (entry) => {
      copyText(entry.key).then(
        () => useCopyPillStore.getState().showCopied('Key copied'),
        () => useCopyPillStore.getState().showCopyFailed(),
      );
    },
    onRename: (entry) => {
      setRenameKey(entry);
      setRenameInput(entry.key);
    },
    onTtl: (entry) => {
      setTtlKey(entry);
      setTtlInput(entry.ttl >= 0 ? String(entry.ttl) : '');
    },
    onDelete: (entry) => setDeleteKey(entry),
  };

  const confirmRename = async () => {
    if (!renameKey) return;
    const next = renameInput.trim();
    if (next === '' || next === renameKey.key) return;
    setBusy(true);
    try {
      // A binary key is shown, and so edited, in its escaped form: the new name is read in it too.
      const target = renameKey.binary ? redisKeyFromEscapedForm(next) : { key: next };
      await run(redisRenameCommand(keyRef(renameKey), target));
      store.getState().replaceKey(renameKey, target);
      setRenameKey(null);
    } catch (error) {
      notifyError('Rename failed', toError(error));
    } finally {
      setBusy(false);
    }
  };

  const confirmTtl = async () => {
    if (!ttlKey) return;
    const text = ttlInput.trim();
    let command: string | null = null;
    if (text === '' || text === '-1') command = redisPersistCommand(keyRef(ttlKey));
    else if (/^-?\d+$/.test(text) && Number(text) > 0) command = redisExpireCommand(keyRef(ttlKey), Number(text));
    setBusy(true);
    try {
      if (command) await run(command);
      setTtlKey(null);
      await store.getState().reload();
    } catch (error) {
      notifyError('TTL update failed', toError(error));
    } finally {
      setBusy(false);
    }
  };

  const confirmDelete = async () => {
    if (!deleteKey) return;
    setBusy(true);
    try {
      await run(redisDelCommand(keyRef(deleteKey)));
      store.getState().removeKey(deleteKey);
      setDeleteKey(null);
    } catch (error) {
      notifyError('Delete failed', toError(error));
    } finally {
      setBusy(false);
    }
  };

  const first = Math.max(0, Math.floor(scrollTop / REDIS_ROW_HEIGHT) - REDIS_OVERSCAN_ROWS);
  const last = Math.min(keys.length, Math.ceil((scrollTop + height) / REDIS_ROW_HEIGHT) + REDIS_OVERSCAN_ROWS);
  const atCap = keys.length >= REDIS_KEY_CAP;

  const tab = (id: View, label: string) => (
    <button
      type="button"
      role="tab"
      aria-selected={view === id}
      className={`rounded px-1.5 py-1 text-xs ${view === id ? 'bg-accent-primary/10 text-accent-primary' : 'text-text-secondary hover:bg-bg-tertiary'}`}
      onClick={() => setView(id)}
    >
      {label}
    </button>
  );

  return (
    <div className="flex min-h-0 flex-col gap-2 p-2 text-text-primary" data-testid="redis-key-browser">
      <div className="flex items-center gap-1" role="tablist">
        {tab('keys', 'Keys')}
        {tab('monitor', 'Monitor')}
        {tab('labs', 'Labs')}
        <span className="flex-1" />
        <SimpleTooltip content="Create a new Redis key">
          {/* Compact, so that the row fits the sidebar at its narrowest. */}
          <Button size="sm" variant="outline" className="shrink-0 px-2 text-[11px]" onClick={onNewKey}>
            <Plus className="h-3 w-3" /> New Key
          </Button>
        </SimpleTooltip>
      </div>

      {view === 'keys' && (
        <>
          <p className="text-[11px] text-text-muted">
            {`Uses SCAN (never KEYS). On large databases, narrow the pattern before loading many pages. This panel keeps at most ${formatCount(REDIS_KEY_CAP)} keys in memory.`}
          </p>
          <div className="flex items-center gap-1">
            <input
              aria-label="Key pattern"
              className="min-w-0 flex-1 rounded-md border border-border-default bg-bg-primary px-2 py-1 font-mono text-xs"
              placeholder="Pattern, then Enter (e.g. session:*)"
              value={patternInput}
              onChange={(e) => store.getState().setPatternInput(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter') void store.getState().applyPattern();
              }}
            />
            <SimpleTooltip content="Apply pattern">
              <Button size="icon-sm" variant="ghost" aria-label="Apply pattern" onClick={() => void store.getState().applyPattern()}>
                <Search className="h-3.5 w-3.5" />
              </Button>
            </SimpleTooltip>
            {pattern !== '*' && (
              <SimpleTooltip content="Reset pattern">
                <Button size="icon-sm" variant="ghost" aria-label="Reset pattern" onClick={() => void store.getState().resetPattern()}>
                  <RotateCcw className="h-3.5 w-3.5" />
                </Button>
              </SimpleTooltip>
            )}
          </div>
          <div className="flex items-center gap-2 text-[11px] text-text-muted">
            <span>Batch</span>
            <Select value={String(batch)} onValueChange={(v) => store.getState().setBatch(Number(v))}>
              <SimpleTooltip content="SCAN COUNT hint (not a hard limit). Used on the next scan or Load more.">
                <SelectTrigger aria-label="Batch" className="h-6 w-28 text-[11px]">
                  <SelectValue />
                </SelectTrigger>
              </SimpleTooltip>
              <SelectContent>
                {REDIS_BATCH_SIZES.map((n) => (
                  <SelectItem key={n} value={String(n)}>{`${n} / SCAN`}</SelectItem>
                ))}
              </SelectContent>
            </Select>
          </div>
          <p className="text-[11px] text-text-muted">Change batch, then apply pattern or Load more — smaller batches reduce server load.</p>
          {loaded && (
            <p className="text-[11px] text-text-secondary" data-testid="redis-key-count">
              {`${formatCount(keys.length)}${hasMore ? '+' : ''} loaded · ${formatCount(totalKeys)} total in DB`}
              {atCap && <span className="text-amber-500"> (cap reached)</span>}
            </p>
          )}
          {(loading || loadingMore) && scanned > 0 && (
            <p className="text-[11px] text-text-secondary" role="status" data-testid="redis-scan-progress">
              {`Scanned ${formatCount(scanned)} of ${formatCount(totalKeys)} keys`}
            </p>
          )}
          {loading ? (
            <div className="flex h-24 items-center justify-center">
              <Loader2 className="h-5 w-5 animate-spin text-text-muted" aria-label="Loading keys" />
            </div>
          ) : loaded && keys.length === 0 && !hasMore ? (
            <div className="flex flex-col items-center gap-2 py-6 text-xs text-text-muted">
              <span>{pattern !== '*' ? 'No keys match this pattern' : 'No keys in this database'}</span>
              <Button size="sm" variant="outline" onClick={onNewKey}>
                {pattern !== '*' ? 'Create a key' : 'Add your first key'}
              </Button>
            </div>
          ) : (
            <div
              ref={listRef}
              data-testid="redis-key-list"
              className="relative overflow-y-auto rounded-md border border-border-default"
              style={{ height: Math.min(height, Math.max(REDIS_ROW_HEIGHT, keys.length * REDIS_ROW_HEIGHT)) }}
              onScroll={(e: UIEvent<HTMLDivElement>) => setScrollTop(e.currentTarget.scrollTop)}
            >
              <div style={{ height: keys.length * REDIS_ROW_HEIGHT }}>
                {keys.slice(first, last).map((entry, i) => (
                  <RedisKeyRow key={`${entry.binary ? 'b' : 't'}:${entry.key}`} entry={entry} top={(first + i) * REDIS_ROW_HEIGHT} actions={actions} />
                ))}
              </div>
            </div>
          )}
          {hasMore && (
            <Button size="sm" variant="outline" disabled={loading || loadingMore || atCap} isLoading={loadingMore} onClick={() => void store.getState().loadMore()}>
              Load more (SCAN)
            </Button>
          )}
        </>
      )}

      {view === 'monitor' && <RedisMonitorView schemas={schemas} connectionId={connectionId} />}
      {view === 'labs' && <RedisLabsView />}

      <ConfirmDialog
        isOpen={renameKey !== null}
        title="Rename key"
        variant="default"
        message={
          <div className="flex flex-col gap-2">
            <span className="truncate font-mono">{renameKey?.key}</span>
            <input
              aria-label="New key name"
              autoFocus
              className="rounded-md border border-border-default bg-bg-primary px-2 py-1 font-mono text-xs text-text-primary"
              placeholder="New key name"
              value={renameInput}
              onChange={(e) => setRenameInput(e.target.value)}
            />
          </div>
        }
        details="Runs RENAME. Overwrites destination if it exists."
        confirmLabel="Rename"
        isLoading={busy}
        onConfirm={() => void confirmRename()}
        onCancel={() => setRenameKey(null)}
      />
      <ConfirmDialog
        isOpen={ttlKey !== null}
        title="Set TTL"
        variant="default"
        message={
          <div className="flex flex-col gap-2">
            <span className="truncate font-mono">{ttlKey?.key}</span>
            <input
              aria-label="TTL seconds"
              type="number"
              min={-1}
              autoFocus
              className="rounded-md border border-border-default bg-bg-primary px-2 py-1 font-mono text-xs text-text-primary"
              placeholder="Seconds (empty or -1 to persist)"
              value={ttlInput}
              onChange={(e) => setTtlInput(e.target.value)}
            />
            <span className="text-[11px] text-text-muted">Leave empty or enter -1 to remove TTL (PERSIST).</span>
          </div>
        }
        details="Runs EXPIRE (or PERSIST to remove TTL)."
        confirmLabel="Apply"
        isLoading={busy}
        onConfirm={() => void confirmTtl()}
        onCancel={() => setTtlKey(null)}
      />
      <ConfirmDialog
        isOpen={deleteKey !== null}
        title="Delete Redis key?"
        message={<span className="break-all font-mono">{deleteKey?.key}</span>}
        details="This runs DEL on the server. It cannot be undone."
        confirmLabel="Delete"
        variant="danger"
        isLoading={busy}
        onConfirm={() => void confirmDelete()}
        onCancel={() => setDeleteKey(null)}
      />
      <RedisStringEditor
        open={editKey !== null}
        connectionId={connectionId}
        keyName={editKey?.key ?? ''}
        binaryKey={editKey?.binary === true}
        onClose={() => setEditKey(null)}
        onSaved={() => void store.getState().reload()}
      />
    </div>
  );
}
