// The keyboard palette over connections, open tabs, two quick actions and the catalog held in
// memory. Mounted afresh each time it is shown. Enter right after typing acts on the best row of
// the text in the box, even while the deferred list is still catching up with the typing; once
// the user has moved the active row, it acts on the row they moved to, as shown.

import { memo, useCallback, useDeferredValue, useEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { Braces, CornerDownLeft, Database, Eye, GitBranch, Hash, Plus, Search, Table2, TerminalSquare } from 'lucide-react';
import { useShallow } from 'zustand/react/shallow';
import { cn } from '../../lib/classNames';
import { shortcutLabel } from '../../lib/platform';
import { connectionService, toError } from '../../services';
import { useAppStore } from '../../stores/appStore';
import { notifyError, notifySuccess } from '../../stores/notificationStore';
import { deletedMeanwhile, deletedWhileConnecting } from '../../stores/deletedWhileConnecting';
import { loadStructure } from '../../stores/structureLoader';
import { quoteIdentifier } from '../../sql/sqlText';
import { quotedRoutineName, shortRoutineName } from '../structure/objectNames';
import { quickOpenConnectNotice } from '../sidebar/connectFailure';
import { tabKindLabel } from '../tabs/tabModel';
import { DB_ICON_PATHS, DbIcon } from '../ui/DbIcon';
import { assignSlots, type SectionSlot } from './sectionSlots';
import { flattenRows, prepareQuickOpen, rankQuickOpen, scoringText, QUICK_OPEN_LIMITS, type QuickOpenRow, type QuickOpenSection } from './quickOpenModel';

export interface QuickOpenProps {
  open: boolean;
  onOpenChange(open: boolean): void;
}

const OBJECT_ICONS: Record<string, { icon: typeof Table2; color: string }> = {
  table: { icon: Table2, color: 'var(--color-accent-info)' },
  view: { icon: Eye, color: 'var(--color-accent-purple)' },
  function: { icon: Braces, color: 'var(--color-accent-warning)' },
  procedure: { icon: Braces, color: 'var(--color-accent-warning)' },
  sequence: { icon: Hash, color: 'var(--color-text-muted)' },
};

function rowTint(row: QuickOpenRow, colours: Map<string, string | null | undefined>): string | undefined {
  const connectionId = row.kind === 'connection' ? row.connection.id : row.kind === 'action' ? row.target.id : row.kind === 'tab' ? row.tab.data.connectionId : row.connectionId;
  const color = colours.get(connectionId);
  return color ? `color-mix(in srgb, ${color} 8%, transparent)` : undefined;
}

/** What a row's symbol depends on: a few values, so that rows of the same kind share it unchanged while typing. */
function symbolOf(row: QuickOpenRow): { kind: QuickOpenRow['kind']; type: string; color?: string } {
  switch (row.kind) {
    case 'connection':
      return { kind: 'connection', type: row.connection.driver, color: row.connection.color ?? undefined };
    case 'action':
      return { kind: 'action', type: row.actionKind };
    case 'tab':
      return { kind: 'tab', type: row.tab.type };
    case 'object':
      return { kind: 'object', type: row.object.objectType };
  }
}

// Memoised on its few values: a keystroke that brings other tables redraws their texts, not their icons.
const RowSymbol = memo(function RowSymbol({ kind, type, color }: { kind: QuickOpenRow['kind']; type: string; color?: string }) {
  if (kind === 'connection') {
    return DB_ICON_PATHS[type] ? (
      <DbIcon driver={type} size={16} />
    ) : (
      <span className="flex h-4 w-4 items-center justify-center rounded" style={{ backgroundColor: color || 'var(--color-postgres)' }}>
        <Database className="h-3 w-3 text-white" aria-hidden="true" />
      </span>
    );
  }
  if (kind === 'action') return type === 'query' ? <Plus className="h-4 w-4 text-accent-success" aria-hidden="true" /> : <GitBranch className="h-4 w-4 text-accent-pink" aria-hidden="true" />;
  if (kind === 'tab') {
    if (type === 'query') return <TerminalSquare className="h-4 w-4 text-accent-success" aria-hidden="true" />;
    if (type === 'table') return <Table2 className="h-4 w-4 text-accent-info" aria-hidden="true" />;
    return <GitBranch className="h-4 w-4 text-accent-pink" aria-hidden="true" />;
  }
  const { icon: Icon, color: tone } = OBJECT_ICONS[type] ?? { icon: Table2, color: 'var(--color-text-muted)' };
  return <Icon className="h-4 w-4" style={{ color: tone }} aria-hidden="true" />;
});

// Names in a subtitle are isolated: one holding bidirectional controls ("\u202Eevil.exe") would
// otherwise reorder the words after it.
function rowTexts(row: QuickOpenRow, showNames: boolean): { title: string; subtitle: ReactNode } {
  switch (row.kind) {
    case 'connection': {
      const c = row.connection;
      const parts = [...(row.isActive ? ['Current in sidebar'] : []), c.isConnected ? 'Connected' : 'Disconnected', `${c.driver} · ${c.host}:${c.port}`];
      return { title: c.name, subtitle: parts.join(' · ') };
    }
    case 'action':
      return { title: row.label, subtitle: row.description };
    case 'tab':
      return {
        title: row.title,
        subtitle: (
          <>
            {row.isActive && 'Current tab · '}
            {showNames && (
              <>
                <bdi>{row.connectionName}</bdi>
                {' · '}
              </>
            )}
            {tabKindLabel(row.tab)}
          </>
        ),
      };
    case 'object': {
      const o = row.object;
      return {
        title: o.name,
        subtitle: (
          <>
            {showNames && (
              <>
                <bdi>{row.connectionName}</bdi>
                {' · '}
              </>
            )}
            {o.schema && (
              <>
                <bdi>{o.schema}</bdi>
                {' · '}
              </>
            )}
            {row.type.label}
            {o.comment && (
              <>
                {' — '}
                <bdi>{o.comment}</bdi>
              </>
            )}
          </>
        ),
      };
    }
  }
}

interface RowViewProps {
  row: QuickOpenRow;
  at: number;
  active: boolean;
  busy: boolean;
  showNames: boolean;
  tint: string | undefined;
  onHover(at: number): void;
  onActivate(row: QuickOpenRow): void;
}

// Rows are redrawn only when their own inputs change. They are keyed by their place in their
// section, not by entry: a keystroke that brings other entries updates the texts of the rows
// already drawn instead of removing fifty rows and building fifty new ones.
const RowView = memo(function RowView({ row, at, active, busy, showNames, tint, onHover, onActivate }: RowViewProps) {
  const { title, subtitle } = rowTexts(row, showNames);
  return (
    <div
      role="option"
      aria-selected={active}
      aria-busy={busy || undefined}
      data-active={active}
      data-testid="quick-open-row"
      onMouseMove={() => onHover(at)}
      onClick={() => onActivate(row)}
      className={cn('mx-1.5 flex cursor-pointer items-center gap-2.5 rounded-md px-2 py-1.5', active && 'bg-accent-primary-muted', busy && 'pointer-events-none opacity-50')}
    >
      <span className="flex h-7 w-7 shrink-0 items-center justify-center rounded-md bg-bg-tertiary" style={tint ? { backgroundColor: tint } : undefined}>
        <RowSymbol {...symbolOf(row)} />
      </span>
      <span className="flex min-w-0 flex-1 flex-col">
        <span className="truncate text-[13px] text-text-primary">{title}</span>
        <span className="truncate text-[11px] text-text-muted">{subtitle}</span>
      </span>
      {active && <CornerDownLeft className="h-3.5 w-3.5 shrink-0 text-text-muted" aria-hidden="true" />}
    </div>
  );
});

/**
 * Rows drawn while the list is at its top: more than the panel shows (at most 480 pixels, rows
 * of about 44), so that the list can scroll. The rest are drawn once the list is scrolled or the
 * active row moves among the last ones drawn; until then a spacer of their estimated height keeps
 * the scrollbar's length.
 */
const ROWS_DRAWN_FIRST = 16;
const ROW_HEIGHT_ESTIMATE = 44;
const SECTION_LABEL_HEIGHT_ESTIMATE = 32;

/** The sections holding the first `count` rows, and the estimated height of the rest. */
function drawnSections(sections: QuickOpenSection[], count: number): { drawn: QuickOpenSection[]; hiddenHeight: number } {
  let first = 0;
  let hiddenHeight = 0;
  const drawn: QuickOpenSection[] = [];
  for (const section of sections) {
    const shown = Math.max(0, Math.min(section.rows.length, count - first));
    if (shown > 0) drawn.push(shown === section.rows.length ? section : { ...section, rows: section.rows.slice(0, shown) });
    hiddenHeight += (section.rows.length - shown) * ROW_HEIGHT_ESTIMATE + (shown === 0 ? SECTION_LABEL_HEIGHT_ESTIMATE : 0);
    first += section.rows.length;
  }
  return { drawn, hiddenHeight };
}

function Notice({ title, text }: { title: string; text: string }) {
  return (
    <div className="flex flex-col items-center gap-1 px-6 py-10 text-center">
      <div className="text-sm font-medium text-text-secondary">{title}</div>
      <div className="text-xs text-text-muted">{text}</div>
    </div>
  );
}

function Kbd({ children }: { children: ReactNode }) {
  return <kbd className="rounded border border-border-default bg-bg-tertiary px-1 font-mono text-[10px] text-text-muted">{children}</kbd>;
}

export function QuickOpen({ open, onOpenChange }: QuickOpenProps) {
  const source = useAppStore(
    useShallow((s) => ({
      connections: s.connections,
      activeConnectionId: s.activeConnectionId,
      tabs: s.tabs,
      activeTabId: s.activeTabId,
      schemas: s.schemas,
      databaseObjects: s.databaseObjects,
      connectionCache: s.connectionCache,
    })),
  );
  const sidebarCollapsed = useAppStore((s) => s.isSidebarCollapsed);
  const index = useMemo(() => prepareQuickOpen(source), [source]);
  const colours = useMemo(() => new Map(source.connections.map((c) => [c.id, c.color])), [source.connections]);
  const [query, setQuery] = useState('');
  const deferred = useDeferredValue(query);
  const [activeIndex, setActiveIndex] = useState(0);
  const [busyId, setBusyId] = useState<string | null>(null);
  const input = useRef<HTMLInputElement>(null);
  // Whether the active row was moved (by key or pointer) since the text last changed: it then
  // names a row of the list as shown, which may still be ranked for an older text.
  const movedSinceTyping = useRef(false);
  const onHover = useCallback((at: number) => {
    movedSinceTyping.current = true;
    setActiveIndex(at);
  }, []);
  const list = useRef<HTMLDivElement>(null);

  const text = scoringText(query, deferred);
  const sections = useMemo(() => rankQuickOpen(index, text), [index, text]);
  const rows = useMemo(() => flattenRows(sections), [sections]);
  // The text whose rows are all drawn, because the list was scrolled while it showed them.
  const [allDrawnFor, setAllDrawnFor] = useState<string | null>(null);
  const drawnRows = allDrawnFor === text || activeIndex >= ROWS_DRAWN_FIRST - 2 ? rows.length : Math.min(rows.length, ROWS_DRAWN_FIRST);
  const { drawn, hiddenHeight } = useMemo(() => drawnSections(sections, drawnRows), [sections, drawnRows]);
  // The slots of the sections last drawn on screen: what the next drawing reuses.
  const drawnSlots = useRef<SectionSlot[]>([]);
  const slots = useMemo(() => assignSlots(drawnSlots.current, drawn.map((s) => s.id)), [drawn]);
  useEffect(() => {
    drawnSlots.current = slots;
  }, [slots]);
  const close = () => onOpenChange(false);

  useEffect(() => setActiveIndex(0), [query]);
  useEffect(() => {
    setActiveIndex((i) => (rows.length === 0 ? 0 : Math.min(i, rows.length - 1)));
  }, [rows]);
  // Where the list is scrolled to, as its scroll events tell. Reading it from the list would
  // make the browser lay out the page inside each keystroke.
  const scrolledTo = useRef(0);
  useEffect(() => {
    // The first row is in view whenever the list is at its top, which is where typing leaves it.
    if (activeIndex === 0 && scrolledTo.current === 0) return;
    const row = list.current?.querySelector('[data-active="true"]');
    if (!row?.scrollIntoView) return;
    row.scrollIntoView({ block: 'nearest' });
    // Just laid out for the scroll, so reading it costs nothing more.
    scrolledTo.current = list.current?.scrollTop ?? Number.NaN;
  }, [activeIndex, rows]);
  useEffect(() => {
    if (open) input.current?.focus();
  }, [open]);

  // Escape belongs to the palette before any other handler of the page.
  const closeRef = useRef(close);
  closeRef.current = close;
  useEffect(() => {
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      event.stopImmediatePropagation();
      closeRef.current();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);

  const activate = async (row: QuickOpenRow | undefined) => {
    if (!row || busyId) return;
    const store = useAppStore.getState();
    switch (row.kind) {
      case 'tab':
        store.setActiveConnection(row.tab.data.connectionId);
        store.setActiveTab(row.tab.data.id);
        close();
        return;
      case 'connection': {
        const c = row.connection;
        if (c.isConnected) {
          const needsLoad = store.activeConnectionId !== c.id && !store.connectionCache.has(c.id);
          store.setActiveConnection(c.id);
          if (needsLoad) await loadStructure(c.id);
          close();
          return;
        }
        setBusyId(c.id);
        try {
          const info = await connectionService.connect(c.id);
          if (deletedWhileConnecting(c.id)) return;
          useAppStore.getState().updateConnection(info);
          useAppStore.getState().setActiveConnection(info.id);
          await loadStructure(info.id);
          notifySuccess(`Connected to ${info.name}`);
          close();
        } catch (error) {
          // The back end fails a connect it finished after the connection's delete.
          if (deletedMeanwhile(c.id)) return;
          const notice = quickOpenConnectNotice(toError(error), c.name);
          notifyError(notice.title, notice.message, notice.hint);
        } finally {
          setBusyId(null);
        }
        return;
      }
      case 'action': {
        const target = index.target;
        if (!target) return;
        store.setActiveConnection(target.id);
        if (row.id === 'new-query') useAppStore.getState().openQueryTab(target.id, undefined, undefined, true);
        else useAppStore.getState().openDiagramTab(target.id, row.targetSchema);
        close();
        return;
      }
      case 'object': {
        const o = row.object;
        store.setActiveConnection(row.connectionId);
        if (o.objectType === 'table' || o.objectType === 'view') {
          useAppStore.getState().openTableTab(row.connectionId, o.name, o.schema ?? '');
        } else if (o.objectType === 'function' || o.objectType === 'procedure') {
          const reference = o.schema ? `${quoteIdentifier(o.schema)}.${quotedRoutineName(o.name)}` : quotedRoutineName(o.name);
          useAppStore.getState().openQueryTab(row.connectionId, shortRoutineName(o.name), `SELECT * FROM ${reference};`, true);
        }
        close();
      }
    }
  };

  const activateRef = useRef(activate);
  activateRef.current = activate;
  const onActivate = useCallback((row: QuickOpenRow) => void activateRef.current(row), []);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const count = rows.length;
    const move = (step: number) => {
      event.preventDefault();
      movedSinceTyping.current = true;
      if (count > 0) setActiveIndex((i) => (i + step + count) % count);
    };
    if (event.key === 'ArrowDown' || (event.key === 'Tab' && !event.shiftKey)) move(1);
    else if (event.key === 'ArrowUp' || (event.key === 'Tab' && event.shiftKey)) move(-1);
    else if (event.key === 'Enter') {
      event.preventDefault();
      if (movedSinceTyping.current) {
        void activate(rows[activeIndex]);
        return;
      }
      // The list may still show an older text: rank the text in the box now.
      const current = query.trim().toLowerCase();
      const currentRows = current === text ? rows : flattenRows(rankQuickOpen(index, current));
      void activate(currentRows[Math.min(activeIndex, currentRows.length - 1)]);
    }
  };

  const nothingSaved = index.tabCount === 0 && index.connections.length === 0;
  const catalogEmpty = index.objects.length === 0;
  const q = text;
  let body: ReactNode;
  if (nothingSaved) body = <Notice title="Nothing to open yet" text="Connect to a database or restore a session with open tabs" />;
  else if (index.anyConnected && catalogEmpty && index.actions.length === 0 && index.tabCount === 0)
    body = <Notice title="No catalog in memory yet" text="Open each connection in the sidebar and expand schemas to load tables and views" />;
  else if (rows.length === 0) body = <Notice title="No results found" text="Try a tab title, query text, object name, or connection" />;
  else {
    let n = -1;
    // Each section is drawn in a slot of the sections drawn before (see `assignSlots`).
    const groups = drawn.map((section, k) => (
      <div key={slots[k].slot} role="group" aria-label={section.label} className="py-1">
        <div className="px-3 pt-1.5 pb-1 text-[10px] font-semibold tracking-wider text-text-muted uppercase">{section.label}</div>
        {section.rows.map((row, place) => {
          n += 1;
          return (
            <RowView
              key={place}
              row={row}
              at={n}
              active={n === activeIndex}
              busy={row.kind === 'connection' && row.connection.id === busyId}
              showNames={index.showConnectionNames}
              tint={rowTint(row, colours)}
              onHover={onHover}
              onActivate={onActivate}
            />
          );
        })}
      </div>
    ));
    body = hiddenHeight > 0 ? [...groups, <div key="not-drawn" aria-hidden="true" data-testid="quick-open-rows-not-drawn" style={{ height: hiddenHeight }} />] : groups;
  }

  return (
    <div className="fixed inset-0 z-[200]" data-testid="quick-open">
      <div
        className="absolute inset-0 bg-black/50 backdrop-blur-[2px] animate-fade-in"
        role="button"
        tabIndex={-1}
        aria-label="Close quick open"
        data-testid="quick-open-backdrop"
        onClick={close}
        onKeyDown={(event) => {
          if (event.target === event.currentTarget && (event.key === 'Enter' || event.key === ' ')) close();
        }}
      />
      <div
        role="dialog"
        aria-modal="true"
        aria-label="Quick open: connections, tabs, actions, and catalog"
        onKeyDown={onKeyDown}
        className="absolute top-[18%] flex w-[calc(100%-2rem)] max-w-[540px] -translate-x-1/2 flex-col overflow-hidden rounded-xl border border-border-default bg-bg-secondary shadow-2xl animate-dialog-in"
        style={{ left: `calc(50% + ${sidebarCollapsed ? 20 : 130}px)`, maxHeight: 'min(480px, 65vh)' }}
      >
        <div className="flex items-center gap-2 border-b border-border-muted px-3">
          <Search className="h-4 w-4 shrink-0 text-text-muted" aria-hidden="true" />
          <input
            ref={input}
            value={query}
            onChange={(e) => {
              movedSinceTyping.current = false;
              setQuery(e.target.value);
            }}
            disabled={nothingSaved}
            aria-label="Quick open search"
            placeholder={nothingSaved ? 'Connect to a database first' : 'Search connections, tabs, actions, catalog…'}
            spellCheck={false}
            autoComplete="off"
            autoCorrect="off"
            autoCapitalize="off"
            className="h-11 min-w-0 flex-1 bg-transparent text-sm text-text-primary placeholder:text-text-muted focus:outline-none disabled:cursor-not-allowed"
          />
          <Kbd>esc</Kbd>
        </div>
        {q.length === 0 && index.tabCount > QUICK_OPEN_LIMITS.tabsEmpty && <div className="border-b border-border-muted px-3 py-1.5 text-[11px] text-text-muted">Type to find a tab not listed below</div>}
        {index.anyConnected && catalogEmpty && index.actions.length > 0 && (
          <div className="border-b border-border-muted px-3 py-1.5 text-[11px] text-text-muted">Catalog not loaded in memory yet. Expand schemas in the sidebar, then type here to search.</div>
        )}
        <div
          ref={list}
          role="listbox"
          aria-label="Results"
          data-query={text}
          onScroll={(event) => {
            scrolledTo.current = event.currentTarget.scrollTop;
            if (drawnRows < rows.length) setAllDrawnFor(text);
          }}
          className="min-h-0 flex-1 overflow-y-auto py-1"
        >
          {body}
        </div>
        <div className="flex items-center gap-3 border-t border-border-muted px-3 py-1.5 text-[10px] text-text-muted">
          <span className="flex items-center gap-1">
            <Kbd>↑</Kbd>
            <Kbd>↓</Kbd> navigate
          </span>
          <span className="flex items-center gap-1">
            <Kbd>↵</Kbd> open
          </span>
          <span>esc close</span>
          {q.length === 0 && index.anyConnected && !catalogEmpty && <span>Type to filter</span>}
          <span className="ml-auto">
            <Kbd>{shortcutLabel('t')}</Kbd>
          </span>
        </div>
      </div>
    </div>
  );
}
