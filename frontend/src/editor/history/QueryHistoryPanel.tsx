// The history popover of the query editor: the runs of the tab's connection and database,
// searchable, favourites first, each one insertable, runnable, copyable, editable and
// removable. Failing history calls only reach the logger; the list keeps what it had.

import { History, Loader2, Search, Star, X } from 'lucide-react';
import { useCallback, useEffect, useRef, useState, type MutableRefObject } from 'react';
import { historyService, type QueryHistoryItem } from '../../services/historyService';
import { copyText } from '../../sql/copy';
import { notifySuccess } from '../../stores/notificationStore';
import { logger } from '../../lib/logger';
import { shortcutLabel } from '../../lib/platform';
import { EditHistoryItemDialog } from './EditHistoryItemDialog';
import { HistoryItemRow } from './HistoryItemRow';
import { HISTORY_PAGE_SIZE, HISTORY_RELOAD_DELAY_MS, orderHistory } from './historyModel';

export interface QueryHistoryPanelProps {
  isOpen: boolean;
  onClose(): void;
  /** The panel puts its open-time loader here; the editor calls it when it opens the panel. */
  loadWhenOpenRef: MutableRefObject<(() => void) | null>;
  connectionId: string;
  databaseName?: string;
  onInsertQuery(query: string): void;
  onRunQuery(query: string): void;
}

/** Elements marked with this attribute (the History button) do not count as outside clicks. */
export const HISTORY_ANCHOR_ATTRIBUTE = 'data-history-anchor';

export function QueryHistoryPanel({ isOpen, onClose, loadWhenOpenRef, connectionId, databaseName, onInsertQuery, onRunQuery }: QueryHistoryPanelProps) {
  const [items, setItems] = useState<QueryHistoryItem[]>([]);
  const [knownTags, setKnownTags] = useState<string[]>([]);
  const [loading, setLoading] = useState(false);
  const [search, setSearch] = useState('');
  const [favoritesOnly, setFavoritesOnly] = useState(false);
  const [editing, setEditing] = useState<QueryHistoryItem | null>(null);
  const panelRef = useRef<HTMLDivElement>(null);
  const searchRef = useRef<HTMLInputElement>(null);

  const query = useRef({ connectionId, databaseName, search, favoritesOnly });
  query.current = { connectionId, databaseName, search, favoritesOnly };

  // Loads may answer out of order (a search over long entries takes a while): only the
  // newest one's answer is shown.
  const lastLoad = useRef(0);
  // A delete, star or edit answered while a reload is on its way: the reload may have read the
  // history before the change reached it, so the change is laid over its answer too. `upTo` is
  // the newest load sent when the change was answered; later loads read the changed history.
  const answeredChanges = useRef<{ upTo: number; apply(list: QueryHistoryItem[]): QueryHistoryItem[] }[]>([]);
  const load = useCallback(async () => {
    const q = query.current;
    const own = ++lastLoad.current;
    setLoading(true);
    try {
      const list = await historyService.getHistory({
        connectionId: q.connectionId,
        databaseName: q.databaseName,
        search: q.search.trim() || undefined,
        favoritesOnly: q.favoritesOnly,
        limit: HISTORY_PAGE_SIZE,
      });
      if (own === lastLoad.current) {
        const changes = answeredChanges.current;
        answeredChanges.current = [];
        setItems(changes.reduce((shown, change) => (change.upTo >= own ? change.apply(shown) : shown), list));
      }
    } catch (error) {
      logger.warn('Failed to load query history', error);
    } finally {
      if (own === lastLoad.current) setLoading(false);
    }
  }, []);

  const loadTags = useCallback(async () => {
    try {
      setKnownTags(await historyService.getAllTags());
    } catch (error) {
      logger.warn('Failed to load history tags', error);
    }
  }, []);

  loadWhenOpenRef.current = () => {
    void load();
    void loadTags();
    setTimeout(() => searchRef.current?.focus(), 100);
  };

  // While open, a change of what is asked for reloads once, a moment after the last change.
  const askedFor = JSON.stringify([connectionId, databaseName ?? null, search, favoritesOnly]);
  const lastAsked = useRef(askedFor);
  useEffect(() => {
    if (!isOpen || lastAsked.current === askedFor) {
      lastAsked.current = askedFor;
      return;
    }
    lastAsked.current = askedFor;
    const timer = setTimeout(() => void load(), HISTORY_RELOAD_DELAY_MS);
    return () => clearTimeout(timer);
  }, [askedFor, isOpen, load]);

  useEffect(() => {
    if (!isOpen || editing) return;
    const onPointer = (event: MouseEvent) => {
      const target = event.target as Element | null;
      if (!target || panelRef.current?.contains(target) || target.closest(`[${HISTORY_ANCHOR_ATTRIBUTE}]`)) return;
      onClose();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') onClose();
    };
    document.addEventListener('mousedown', onPointer);
    window.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onPointer);
      window.removeEventListener('keydown', onKey);
    };
  }, [isOpen, editing, onClose]);

  if (!isOpen) return null;

  const change = (apply: (list: QueryHistoryItem[]) => QueryHistoryItem[]) => {
    answeredChanges.current.push({ upTo: lastLoad.current, apply });
    setItems(apply);
  };
  const replace = (id: string, fields: Partial<QueryHistoryItem>) => change((list) => list.map((i) => (i.id === id ? { ...i, ...fields } : i)));
  const ordered = orderHistory(items);
  const firstRecent = ordered.findIndex((i) => !i.is_favorite);
  const hasFavorites = ordered.some((i) => i.is_favorite);
  const now = Date.now();

  const actionsOf = (item: QueryHistoryItem) => ({
    onInsert: () => {
      onInsertQuery(item.query);
      onClose();
    },
    onRun: () => onRunQuery(item.query),
    onCopy: () =>
      void copyText(item.query)
        .then(() => notifySuccess('Copied to clipboard'))
        .catch((error) => logger.warn('Failed to copy query', error)),
    onEdit: () => setEditing(item),
    onToggleFavorite: () =>
      void historyService
        .toggleFavorite(item.id)
        .then((flag) => replace(item.id, { is_favorite: flag }))
        .catch((error) => logger.warn('Failed to toggle favorite', error)),
    onDelete: () =>
      void historyService
        .deleteItem(item.id)
        .then(() => {
          change((list) => list.filter((i) => i.id !== item.id));
          notifySuccess('Query removed from history');
        })
        .catch((error) => logger.warn('Failed to delete history item', error)),
  });

  const saveEdit = async (title: string, tags: string[]) => {
    if (!editing) return;
    try {
      await historyService.updateTitle(editing.id, title || undefined);
      await historyService.updateTags(editing.id, tags);
      replace(editing.id, { title: title || null, tags });
      void loadTags();
      notifySuccess('Query updated');
      setEditing(null);
    } catch (error) {
      logger.warn('Failed to update history item', error);
    }
  };

  const sectionHeader = (text: string) => <div className="bg-bg-tertiary/50 px-3 py-1 text-[11px] font-medium text-text-muted">{text}</div>;

  return (
    <div
      ref={panelRef}
      className="absolute top-full left-0 z-50 mt-1 flex max-h-[450px] w-[460px] flex-col rounded-lg border border-border-default bg-bg-secondary text-text-primary shadow-xl"
      role="dialog"
      aria-label="Query History"
      data-testid="history-panel"
    >
      <div className="flex items-center gap-2 border-b border-border-subtle px-3 py-2">
        <History className="h-3.5 w-3.5 text-text-secondary" aria-hidden="true" />
        <span className="text-xs font-semibold">Query History</span>
        <span className="text-[11px] text-text-muted" data-testid="history-count">
          {items.length}
        </span>
        <span className="text-[11px] text-text-muted">(max 500, ⭐ = forever)</span>
        <button type="button" aria-label="Close history" className="ml-auto rounded p-0.5 text-text-muted hover:bg-bg-hover" onClick={onClose}>
          <X className="h-3.5 w-3.5" />
        </button>
      </div>
      <div className="flex items-center gap-2 border-b border-border-subtle px-3 py-2">
        <div className="flex flex-1 items-center gap-1.5 rounded border border-border-default bg-bg-primary px-2">
          <Search className="h-3 w-3 text-text-muted" aria-hidden="true" />
          <input
            ref={searchRef}
            className="w-full bg-transparent py-1 text-xs outline-none"
            placeholder="Search queries, titles, tags..."
            aria-label="Search queries, titles, tags..."
            value={search}
            onChange={(e) => setSearch(e.target.value)}
          />
        </div>
        <button
          type="button"
          title="Show favorites only"
          aria-label="Show favorites only"
          aria-pressed={favoritesOnly}
          className={`rounded p-1 ${favoritesOnly ? 'bg-accent-warning/20 text-accent-warning' : 'text-text-muted hover:bg-bg-hover'}`}
          onClick={() => setFavoritesOnly((v) => !v)}
        >
          <Star className={`h-3.5 w-3.5 ${favoritesOnly ? 'fill-current' : ''}`} />
        </button>
      </div>
      <div className="max-h-[320px] overflow-y-auto" data-testid="history-list">
        {loading && items.length === 0 ? (
          <div className="flex justify-center py-6">
            <Loader2 className="h-4 w-4 animate-spin text-text-muted" aria-label="Loading" />
          </div>
        ) : ordered.length === 0 ? (
          <div className="px-3 py-6 text-center">
            <div className="text-xs text-text-secondary">{search.trim() ? 'No queries match your search' : 'No query history yet'}</div>
            <div className="mt-1 text-[11px] text-text-muted">{search.trim() ? 'Try a different search term' : 'Run some queries to see them here'}</div>
          </div>
        ) : (
          ordered.map((item, i) => (
            <div key={item.id}>
              {!favoritesOnly && i === 0 && hasFavorites && sectionHeader('⭐ Favorites (kept forever)')}
              {!favoritesOnly && i === firstRecent && sectionHeader('Recent (auto-cleaned after 500)')}
              <HistoryItemRow item={item} now={now} {...actionsOf(item)} />
            </div>
          ))
        )}
      </div>
      <div className="flex items-center justify-between border-t border-border-subtle px-3 py-1.5 text-[10px] text-text-muted">
        <span>Click to insert • ▶ Run • ✏️ Edit • ⭐ Keep forever</span>
        <span>{shortcutLabel('H')} to toggle</span>
      </div>
      {editing && <EditHistoryItemDialog item={editing} knownTags={knownTags} onCancel={() => setEditing(null)} onSave={saveEdit} />}
    </div>
  );
}
