// The view of a table tab on an SQL connection: pages of the table with filters and sorts,
// edits through the pending-edit machinery, the row a foreign key points to, the table's
// structure and a log of what ran. It registers with the table-viewer registry so that the
// assistant can filter it and move between its pages.
//
// Commands answer out of order, so every reply is checked against the newest request of its
// kind and dropped when a newer one was made. The total comes from an exact count, run once
// for each new WHERE text; the planner's estimate only stands in until it arrives.

import { startTransition, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { toError } from '../../lib/errors';
import { buildWhereClause, primaryKeyCondition } from '../../sql';
import { queryService, schemaService } from '../../services';
import { useAppStore, type TableTabData } from '../../stores/appStore';
import { notifyError } from '../../stores/notificationStore';
import { getUiZoom } from '../../stores/settingsStore';
import { useTableViewerRegistry, type ApplyFiltersPayload } from '../../stores/tableViewerRegistry';
import type { Column, ColumnInfo, ForeignKey, QueryResult, TableInfo } from '../../types';
import { DataGrid, warmResultGrid, Pagination, QueryLogPanel, RowViewer, SaveChangesDialog, useQueryLog, usePendingEdits, DEFAULT_PAGE_SIZE, type CellRef } from '../results';
import { PAGINATION_HEIGHT_PX } from '../results/Pagination';
import { DOCK_CLEARANCE_PX } from '../dock/dockClearance';
import { useActiveTabKeydown } from '../tabs/TabActive';
import { usePendingEditCount } from '../tabs/usePendingEditCount';
import { useGridCellKeys } from '../results/gridCellKeys';
import type { TabViewProps } from '../../views/tabViewRegistry';
import { ColumnPanel } from './ColumnPanel';
import { FilterPanel } from './FilterPanel';
import { fitOperatorsToColumns, normaliseFilterRow, normaliseSort, type FilterRowState, type SortRowState } from './filterOperators';
import { viewerTableKey } from './filterPresets';
import { recallViewer, rememberViewer, type ViewerMemory } from './viewerMemory';
import { referencedColumnsOf, referencedSchemaOf } from './foreignKeyTarget';
import { LoadingPlaceholder } from './LoadingPlaceholder';
import { notifyQueryError } from './queryErrorHints';
import { RelatedRecordPopover, closedRelatedRecord, type RelatedRecordState } from './RelatedRecordPopover';
import { StructureView } from './StructureView';
import { PendingChangesBar, TableToolbar } from './TableToolbar';
import { countOf, countText, nextSorts, orderByText, pageText, qualifiedTable, rangeLabel, rowRange, targetPage } from './tablePaging';

const EMPTY_TAB: TableTabData = { id: '', connectionId: '', tableName: '', schema: '', isLoading: false } as TableTabData;
const SIDE_MIN = 150;
const SIDE_MAX = 800;

interface LoadOptions {
  page?: number;
  pageSize?: number;
  filters?: FilterRowState[];
  sorts?: SortRowState[];
  /** Run the exact count: a new WHERE text (open, Apply, Clear, Refresh, saved edits). */
  count?: boolean;
}

const asColumnInfos = (columns: readonly Column[]): ColumnInfo[] =>
  columns.map((c, i) => ({ name: c.name, dataType: c.dataType, isNullable: true, isPrimaryKey: false, isUnique: false, ordinalPosition: i + 1 }));

const isTextInput = (el: Element | null): boolean =>
  !!el && (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.tagName === 'SELECT' || (el as HTMLElement).isContentEditable);

export default function TableViewer({ tab, connection }: TabViewProps) {
  const data: TableTabData = tab.type === 'table' ? tab.data : EMPTY_TAB;
  useEffect(() => warmResultGrid(), []);
  const tabId = data.id;
  const table = data.tableName;
  const schema = data.schema || 'public';
  const connectionId = data.connectionId;
  const hasSchemas = connection.capabilities?.hasSchemas ?? connection.driver !== 'sqlite';
  const dialect = connection.driver === 'sqlite' ? 'sqlite' : 'postgresql';
  const literalDialect = connection.driver === 'postgresql' ? 'postgresql' : 'standard';
  // What the viewer's own statements qualify the table with. A SQLite table shown here is one of
  // the main database's, and is named as main's: a temporary table of the same name, made in the
  // editor on a pooled connection, is found first by the name alone there, and counts and edits
  // went to it.
  const tableSchema = hasSchemas ? schema : dialect === 'sqlite' ? 'main' : null;
  const updateTableTab = useAppStore((s) => s.updateTableTab);
  const result = data.data ?? null;
  const tableInfo = data.tableInfo ?? null;

  const [viewMode, setViewMode] = useState<'data' | 'structure'>('data');
  const [filters, setFiltersState] = useState<FilterRowState[]>([]);
  const [sorts, setSortsState] = useState<SortRowState[]>([]);
  const [page, setPage] = useState(1);
  const [pageSize, setPageSize] = useState(DEFAULT_PAGE_SIZE);
  const [totalRows, setTotalRows] = useState<number | null>(null);
  // A failed count leaves only the rows seen so far: the total is then at least that many.
  const [totalAtLeast, setTotalAtLeast] = useState(false);
  const [visibleColumns, setVisibleColumns] = useState<Set<string>>(() => new Set());
  const [selectedCell, setSelectedCell] = useState<CellRef | null>(null);
  const [showFilters, setShowFilters] = useState(false);
  const [showColumns, setShowColumns] = useState(false);
  const [quickEdit, setQuickEdit] = useState(false);
  const [sidePanel, setSidePanel] = useState(true);
  const [sideWidth, setSideWidth] = useState(320);
  const [refreshing, setRefreshing] = useState(false);
  const [related, setRelated] = useState<RelatedRecordState>(closedRelatedRecord);
  const [infoLoading, setInfoLoading] = useState(false);
  const [infoError, setInfoError] = useState<string | null>(null);
  const log = useQueryLog();

  // What listeners and registry operations read: updated at once, not on the next render.
  const filtersRef = useRef<FilterRowState[]>(filters);
  const sortsRef = useRef<SortRowState[]>(sorts);
  const pendingCommit = useRef<(() => void) | null>(null);
  const pageSeq = useRef(0);
  const countSeq = useRef(0);
  const infoSeq = useRef(0);
  const relatedSeq = useRef(0);
  const exactTotal = useRef(false);
  const loadedWhere = useRef('');
  const visibleFor = useRef<string | null>(null);

  // Filter edits are low-priority renders; the lists themselves change at once.
  const updateFilters = useCallback((change: (list: FilterRowState[]) => FilterRowState[]) => {
    filtersRef.current = change(filtersRef.current);
    const next = filtersRef.current;
    startTransition(() => setFiltersState(next));
  }, []);
  const updateSorts = useCallback((change: (list: SortRowState[]) => SortRowState[]) => {
    sortsRef.current = change(sortsRef.current);
    setSortsState(sortsRef.current);
  }, []);

  const resultColumns = result?.columns ?? [];
  const allColumnNames = useMemo(
    () => (resultColumns.length > 0 ? resultColumns.map((c) => c.name) : (tableInfo?.columns ?? []).map((c) => c.name)),
    [resultColumns, tableInfo],
  );
  const filterColumns = useMemo<ColumnInfo[]>(() => (tableInfo?.columns?.length ? tableInfo.columns : asColumnInfos(resultColumns)), [tableInfo, resultColumns]);

  const rows = result?.rows ?? [];
  // Edits left unsaved when the main area last dropped this tab's view.
  const [keptEdits] = useState(() => (tabId ? recallViewer(tabId)?.edits : undefined));
  const pending = usePendingEdits({
    connectionId,
    tableName: table,
    schema: tableSchema,
    rows,
    columns: resultColumns,
    tableColumns: tableInfo?.columns,
    primaryKey: tableInfo?.primaryKey ?? undefined,
    primaryKeyLoading: tableInfo === null && infoLoading,
    primaryKeyError: tableInfo === null ? infoError : null,
    onSaveSuccess: () => void load({ count: true }),
    addToQueryLog: log.addToQueryLog,
    setShowQueryLog: log.setShowQueryLog,
    driver: connection.driver,
    initial: keptEdits,
  });

  // Text typed into an open editor counts as one more: it is lost with the tab all the same.
  const [typing, setTyping] = useState(false);
  usePendingEditCount(tabId, pending.changeStats.total + (typing ? 1 : 0));

  const state = useRef({ page, pageSize, totalRows, totalAtLeast, tableInfo, result, pending, selectedCell, viewMode, quickEdit });
  state.current = { page, pageSize, totalRows, totalAtLeast, tableInfo, result, pending, selectedCell, viewMode, quickEdit };

  const setTotal = useCallback((total: number | null, exact: boolean, atLeast = false) => {
    exactTotal.current = exact;
    state.current.totalRows = total;
    state.current.totalAtLeast = atLeast;
    setTotalRows(total);
    setTotalAtLeast(atLeast);
  }, []);

  const load = useCallback(
    async (options: LoadOptions = {}) => {
      const s = state.current;
      const p = options.page ?? s.page;
      const size = options.pageSize ?? s.pageSize;
      const f = options.filters ?? filtersRef.current;
      const o = options.sorts ?? sortsRef.current;
      const seq = ++pageSeq.current;
      const columns = s.tableInfo?.columns?.length ? s.tableInfo.columns : (s.result?.columns ?? []);
      let where: string;
      try {
        where = buildWhereClause(f, columns, dialect);
      } catch (e) {
        notifyError('Invalid filter', toError(e));
        return;
      }
      updateTableTab(tabId, { isLoading: true });
      const offset = (p - 1) * size;
      const orderBy = orderByText(o, dialect);
      const from = qualifiedTable(table, tableSchema ?? '', tableSchema !== null);
      const text = pageText(from, where, orderBy, size, offset);
      const ctext = countText(from, where);

      let counted: Promise<QueryResult> | null = null;
      let cseq = countSeq.current;
      const before = { total: s.totalRows, exact: exactTotal.current, atLeast: s.totalAtLeast, where: loadedWhere.current };
      if (options.count) {
        cseq = ++countSeq.current;
        // A total counted for this same WHERE text stays until the new count replaces it;
        // an estimate stands in only for the whole table, and only until the exact count.
        const known = exactTotal.current && loadedWhere.current === where;
        loadedWhere.current = where;
        const estimate = Number(s.tableInfo?.rowCount ?? 0);
        if (!known) setTotal(!where && estimate > 0 ? estimate : null, false);
        const started = performance.now();
        counted = queryService.executeBeside(connectionId, ctext);
        counted.then(
          () => {
            if (cseq !== countSeq.current) return;
            log.addToQueryLog({ query: ctext, duration: Math.round(performance.now() - started), rowCount: 1, success: true });
          },
          () => {},
        );
      }
      const started = performance.now();
      let page1: QueryResult;
      try {
        page1 = await queryService.executeTableQuery(connectionId, table, schema, { whereClause: where ? where.slice('WHERE '.length) : null, orderBy, limit: size, offset });
      } catch (e) {
        if (seq !== pageSeq.current) return;
        if (options.count) {
          // The rows shown are still the previous ones, and so is their total.
          countSeq.current++;
          loadedWhere.current = before.where;
          setTotal(before.total, before.exact, before.atLeast);
        }
        const message = toError(e);
        log.addToQueryLog({ query: text, duration: Math.round(performance.now() - started), success: false, error: message });
        notifyQueryError(message);
        updateTableTab(tabId, { isLoading: false });
        return;
      }
      if (seq !== pageSeq.current) return;
      log.addToQueryLog({ query: text, duration: page1.executionTimeMs, rowCount: page1.rows.length, success: true });
      if (page1.rows.length === 0 && p > 1) {
        // A reload (after a save that deleted rows, a refresh) that finds this page past the
        // table's end shows the last page there is instead of an empty one.
        let total = state.current.totalAtLeast ? null : state.current.totalRows;
        if (counted) {
          total = await counted.then(countOf, () => null);
          if (seq !== pageSeq.current) return;
        }
        const last = total === null ? p : Math.max(1, Math.ceil(total / size));
        if (last < p) {
          if (counted && cseq === countSeq.current) setTotal(total, true);
          state.current.page = last;
          setPage(last);
          return load({ page: last, pageSize: size, filters: f, sorts: o });
        }
      }
      updateTableTab(tabId, { data: page1, isLoading: false });
      if (!counted) {
        // Paging on past a total known only as a lower bound: a short page ends the table.
        const seen = offset + page1.rows.length;
        const cur = state.current;
        if (cur.totalAtLeast && cur.totalRows !== null) {
          if (page1.rows.length < size) setTotal(seen, true);
          else if (seen > cur.totalRows) setTotal(seen, false, true);
        }
        return;
      }
      try {
        const total = countOf(await counted);
        if (cseq !== countSeq.current) return;
        if (total === null) throw new Error('The count returned no number');
        setTotal(total, true);
      } catch (e) {
        if (cseq !== countSeq.current) return;
        log.addToQueryLog({ query: ctext, duration: 0, success: false, error: toError(e) });
        // A short page tells where the table ends; a full one that there are at least these
        // rows, so the pager can go on. A total already shown (the estimate) stays.
        if (page1.rows.length < size) setTotal(offset + page1.rows.length, true);
        else if (state.current.totalRows === null) setTotal(offset + page1.rows.length, false, true);
      }
    },
    [connectionId, table, schema, tableSchema, dialect, tabId, updateTableTab, log.addToQueryLog, setTotal],
  );

  const loadInfo = useCallback(async () => {
    const seq = ++infoSeq.current;
    setInfoLoading(true);
    setInfoError(null);
    try {
      const info: TableInfo = await schemaService.getTableInfo(connectionId, table, schema);
      if (seq !== infoSeq.current) return;
      setInfoLoading(false);
      updateTableTab(tabId, { tableInfo: info });
      const estimate = Number(info.rowCount ?? 0);
      if (estimate > 0 && !exactTotal.current && loadedWhere.current === '') setTotalRows((t) => (t === null ? estimate : t));
      // Operators saved or typed before the columns were known are fitted to them now.
      if (filtersRef.current.length) updateFilters((list) => fitOperatorsToColumns(list, info.columns));
    } catch (e) {
      if (seq !== infoSeq.current) return;
      setInfoLoading(false);
      setInfoError(toError(e));
      log.addToQueryLog({ query: `-- table information of ${table}`, duration: 0, success: false, error: toError(e) });
    }
  }, [connectionId, table, schema, tabId, updateTableTab, updateFilters, log.addToQueryLog]);

  // What the viewer leaves behind for its tab when it goes (see viewerMemory).
  const rootRef = useRef<HTMLDivElement>(null);
  const scrolled = useRef({ top: 0, left: 0 });
  const restoreScroll = useRef<{ top: number; left: number } | null>(null);
  const memory = useRef<() => ViewerMemory>(() => undefined as never);
  memory.current = () => ({
    filters: filtersRef.current,
    sorts: sortsRef.current,
    page: state.current.page,
    pageSize: state.current.pageSize,
    totalRows: state.current.totalRows,
    exactTotal: exactTotal.current,
    countedWhere: loadedWhere.current,
    visibleColumns: visibleFor.current === tabId ? [...visibleColumns] : null,
    showFilters,
    viewMode,
    scrollTop: scrolled.current.top,
    scrollLeft: scrolled.current.left,
    edits: { pendingChanges: state.current.pending.pendingChanges, newRows: state.current.pending.newRows },
  });

  // Start, and start again for another tab: afresh, or as the tab's viewer was left.
  useEffect(() => {
    if (!tabId) return;
    const kept = recallViewer(tabId);
    if (kept) {
      filtersRef.current = kept.filters;
      sortsRef.current = kept.sorts;
      setFiltersState(kept.filters);
      setSortsState(kept.sorts);
      setPage(kept.page);
      setPageSize(kept.pageSize);
      setTotal(kept.totalRows, kept.exactTotal);
      loadedWhere.current = kept.countedWhere;
      setVisibleColumns(new Set(kept.visibleColumns ?? []));
      visibleFor.current = kept.visibleColumns ? tabId : null;
      setShowFilters(kept.showFilters);
      setViewMode(kept.viewMode);
      restoreScroll.current = { top: kept.scrollTop, left: kept.scrollLeft };
      scrolled.current = { top: kept.scrollTop, left: kept.scrollLeft };
      // The page shown is still in the tab, unless its load was cut short.
      const tabNow = useAppStore.getState().tabs.find((t) => t.data.id === tabId);
      const shown = tabNow?.type === 'table' ? tabNow.data : null;
      if (!shown?.data || shown.isLoading) void load({ page: kept.page, pageSize: kept.pageSize, filters: kept.filters, sorts: kept.sorts, count: true });
      if (!shown?.tableInfo) void loadInfo();
    } else {
      filtersRef.current = [];
      sortsRef.current = [];
      setFiltersState([]);
      setSortsState([]);
      setPage(1);
      setPageSize(DEFAULT_PAGE_SIZE);
      setTotal(null, false);
      setVisibleColumns(new Set());
      visibleFor.current = null;
      scrolled.current = { top: 0, left: 0 };
      void load({ page: 1, pageSize: DEFAULT_PAGE_SIZE, filters: [], sorts: [], count: true });
      void loadInfo();
    }
    return () => {
      rememberViewer(tabId, memory.current());
      // Replies to this tab's requests are not wanted any more.
      pageSeq.current++;
      countSeq.current++;
      infoSeq.current++;
      setInfoLoading(false);
      relatedSeq.current++;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [tabId]);

  // The grid scrolled as it was left, once its rows are drawn again.
  useEffect(() => {
    const target = restoreScroll.current;
    if (!target || rows.length === 0 || viewMode !== 'data') return;
    const frame = requestAnimationFrame(() => {
      const grid = rootRef.current?.querySelector<HTMLElement>('[data-testid="data-grid-scroll"]');
      if (!grid) return;
      restoreScroll.current = null;
      grid.scrollTop = target.top;
      grid.scrollLeft = target.left;
    });
    return () => cancelAnimationFrame(frame);
  }, [rows, viewMode]);

  // Every column visible the first time columns are known, once per tab.
  useEffect(() => {
    if (visibleFor.current === tabId || allColumnNames.length === 0) return;
    visibleFor.current = tabId;
    startTransition(() => setVisibleColumns(new Set(allColumnNames)));
  }, [tabId, allColumnNames]);

  const apply = useCallback(() => {
    setPage(1);
    void load({ page: 1, count: true });
  }, [load]);

  const clear = useCallback(() => {
    filtersRef.current = [];
    sortsRef.current = [];
    setFiltersState([]);
    setSortsState([]);
    setPage(1);
    void load({ page: 1, filters: [], sorts: [], count: true });
  }, [load]);

  const changePage = useCallback(
    (n: number) => {
      setPage(n);
      void load({ page: n });
    },
    [load],
  );

  const changePageSize = useCallback(
    (n: number) => {
      setPageSize(n);
      setPage(1);
      void load({ page: 1, pageSize: n });
    },
    [load],
  );

  const sortBy = useCallback(
    (column: string, shift: boolean) => {
      const next = nextSorts(sortsRef.current, column, shift);
      sortsRef.current = next;
      setSortsState(next);
      setPage(1);
      void load({ page: 1, sorts: next });
    },
    [load],
  );

  const refresh = useCallback(async () => {
    setRefreshing(true);
    try {
      await load({ count: true });
    } finally {
      setRefreshing(false);
    }
  }, [load]);

  // The assistant's door into this viewer.
  useEffect(() => {
    if (!tabId) return;
    const registry = useTableViewerRegistry.getState();
    registry.registerViewer(tabId, {
      applyFilters(payload: ApplyFiltersPayload) {
        const columns = state.current.tableInfo?.columns ?? asColumnInfos(state.current.result?.columns ?? []);
        const given = (Array.isArray(payload?.filters) ? payload.filters : []).map((f) => normaliseFilterRow(f, columns)).filter((f) => f.column);
        const next = payload?.clearExisting ? given : [...filtersRef.current, ...given];
        filtersRef.current = next;
        setFiltersState(next);
        if (payload?.sort && typeof payload.sort.column === 'string' && payload.sort.column) {
          sortsRef.current = [normaliseSort({ ...payload.sort, enabled: true })];
          setSortsState(sortsRef.current);
        }
        setShowFilters(true);
        setPage(1);
        void load({ page: 1, filters: next, sorts: sortsRef.current, count: true });
      },
      getState() {
        const s = state.current;
        return { tableName: table, schema, filters: filtersRef.current, sorts: sortsRef.current, page: s.page, pageSize: s.pageSize, totalRows: s.totalRows };
      },
      navigatePage(direction: unknown) {
        const s = state.current;
        const next = targetPage(direction, s.page, s.pageSize, s.totalAtLeast ? null : s.totalRows);
        if (next !== s.page) {
          setPage(next);
          void load({ page: next });
        }
      },
    });
    return () => registry.unregisterViewer(tabId);
  }, [tabId, table, schema, load]);

  const rowValueAt = useCallback((rowIndex: number) => {
    const s = state.current;
    const existing = s.result?.rows ?? [];
    if (rowIndex < existing.length) return s.pending.pendingChanges.get(rowIndex)?.newRow ?? existing[rowIndex];
    return s.pending.newRows[rowIndex - existing.length];
  }, []);

  const showRelated = useCallback(
    async (fk: ForeignKey, value: unknown, rect: DOMRect, rowIndex?: number) => {
      if (value === null || value === undefined) return;
      const seq = ++relatedSeq.current;
      setRelated({ isOpen: true, isLoading: true, foreignKey: fk, cellValue: value, relatedData: null, error: null, anchorRect: rect });
      // Every column pair of the key, from the clicked row: one column alone may match many rows.
      const row = rowIndex !== undefined ? rowValueAt(rowIndex) : undefined;
      try {
        // The referenced table's key marks its columns; the row comes without that.
        const target = referencedSchemaOf(fk, schema);
        const parent = schemaService.getTableInfo(connectionId, fk.referencedTable, target).then((info) => info, () => null);
        const keys = parent.then((info) => new Set(info?.primaryKey ?? []));
        // A key that names no parent column means the parent's key: only its table says which.
        const referenced = fk.referencedColumns.every((c) => c) ? fk.referencedColumns : referencedColumnsOf(fk, await parent);
        const pairs = fk.columns.map((c, i) => [referenced[i] ?? referenced[0], row && c in row ? row[c] : c === fk.columns[0] ? value : undefined] as const);
        const conditions = row ? pairs.map(([col, v]) => primaryKeyCondition(col, v, literalDialect)) : [primaryKeyCondition(referenced[0], value, literalDialect)];
        if (seq !== relatedSeq.current) return;
        const found = await queryService.executeTableQuery(connectionId, fk.referencedTable, target, { whereClause: conditions.join(' AND '), limit: 1, offset: 0 });
        const primary = await keys;
        if (seq !== relatedSeq.current) return;
        const marked = { ...found, columns: found.columns.map((c) => ({ ...c, isPrimaryKey: c.isPrimaryKey || primary.has(c.name) })) };
        setRelated((r) => ({ ...r, isLoading: false, relatedData: marked, error: found.rows.length === 0 ? 'No matching record found' : null }));
      } catch (e) {
        if (seq !== relatedSeq.current) return;
        setRelated((r) => ({ ...r, isLoading: false, error: toError(e) || 'Failed to load related data' }));
      }
    },
    [connectionId, schema, rowValueAt],
  );
  const closeRelated = useCallback(() => {
    relatedSeq.current++;
    setRelated(closedRelatedRecord);
  }, []);

  // Keys act only in the shown tab: a hidden viewer never saves or adds rows. The save key
  // acts from a cell editor too; the others leave an editor's keys to it.
  useActiveTabKeydown(
    (e) => {
      const s = state.current;
      if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 's') {
        e.preventDefault();
        if (s.pending.hasChanges && !s.pending.isSaving) s.pending.handleSaveChanges();
      }
    },
    { inCellEditors: true },
  );
  useActiveTabKeydown((e) => {
    const s = state.current;
    const mod = e.ctrlKey || e.metaKey;
    const key = e.key.toLowerCase();
    if (!mod && !e.altKey && key === 'e' && !isTextInput(document.activeElement) && s.viewMode === 'data') {
      e.preventDefault();
      setQuickEdit((v) => !v);
      return;
    }
    if (key === 'escape' && s.quickEdit) {
      setQuickEdit(false);
      return;
    }
  });

  // Mod+C and Mod+D on the selected cell, by the grids' one table (Mod+D also opens the Docker panel).
  useGridCellKeys({
    selectedCell,
    valueAt: (rowIndex: number, column: string) => rowValueAt(rowIndex)?.[column],
    duplicateRow: viewMode === 'data' ? (rowIndex: number) => state.current.pending.handleDuplicateRow(rowIndex) : undefined,
  });

  // The side panel's handle.
  const dragging = useRef(false);
  useEffect(() => {
    const move = (e: MouseEvent) => {
      if (!dragging.current) return;
      const width = (window.innerWidth - e.clientX) / getUiZoom();
      if (width > SIDE_MIN && width < SIDE_MAX) setSideWidth(width);
    };
    const up = () => {
      dragging.current = false;
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
    return () => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
    };
  }, []);

  const gridColumns: Column[] = useMemo(() => {
    const source: Column[] = resultColumns.length > 0 ? [...resultColumns] : (tableInfo?.columns ?? []).map((c) => ({ name: c.name, dataType: c.dataType, isNullable: c.isNullable, isPrimaryKey: c.isPrimaryKey }));
    return source.filter((c) => visibleColumns.has(c.name));
  }, [resultColumns, tableInfo, visibleColumns]);

  const range = rowRange(totalRows, page, pageSize);
  // With only a lower bound there is always one more page to try.
  if (totalAtLeast) range.totalPages = Math.max(range.totalPages, page) + 1;
  const enabledFilters = filters.filter((f) => f.enabled && f.column).length;
  const noPk = tableInfo !== null && (tableInfo.primaryKey ?? []).length === 0;
  const busy = data.isLoading || pending.isSaving;
  const tableKey = viewerTableKey(connectionId, data.schema, table);
  const selectedCount = pending.selectedRows.size;

  let body: React.ReactNode;
  if (viewMode === 'structure') body = <StructureView tableInfo={tableInfo} />;
  else if (data.isLoading && (rows.length === 0 || refreshing) && !pending.hasChanges)
    body = <LoadingPlaceholder columns={allColumnNames} rows={pageSize} />;
  else if (allColumnNames.length > 0 && gridColumns.length === 0)
    body = (
      <div className="flex h-full flex-col items-center justify-center gap-2 text-xs text-text-muted" data-testid="all-columns-hidden">
        <div className="text-sm font-semibold text-text-primary">All columns hidden</div>
        <div>
          You've hidden all {allColumnNames.length} columns. Select which columns to display from the panel above.
        </div>
        <button type="button" className="rounded bg-accent-primary px-3 py-1 text-white" onClick={() => startTransition(() => setVisibleColumns(new Set(allColumnNames)))}>
          Show all columns
        </button>
      </div>
    );
  else
    body = (
      <div className="relative flex h-full min-h-0">
        {data.isLoading && !pending.hasChanges && (
          <div className="absolute top-1 left-1/2 z-20 -translate-x-1/2 rounded-full bg-bg-elevated px-2 py-0.5 text-[10px] text-text-secondary shadow">Loading...</div>
        )}
        <div className="min-w-0 flex-1">
          <DataGrid
            columns={gridColumns}
            rows={rows}
            newRows={pending.newRows}
            selectedRows={pending.selectedRows}
            onRowsSelect={pending.setSelectedRows}
            selectedCell={selectedCell}
            onCellSelect={setSelectedCell}
            sorts={sorts}
            onSort={sortBy}
            tableInfo={tableInfo}
            editingCell={pending.editingCell}
            savingNewRows={pending.savingNewRows}
            onTypingChange={setTyping}
            onEditCell={(rowIndex, columnName) => pending.setEditingCell({ rowIndex, columnName })}
            onCellChange={pending.handleCellChange}
            onCancelEdit={() => pending.setEditingCell(null)}
            pendingChanges={pending.pendingChanges}
            isEditable
            quickEditMode={quickEdit}
            tableName={table}
            schema={tableSchema}
            driver={connection.driver}
            showRowNumbers
            onShowRelatedData={showRelated}
            onDuplicateRow={pending.handleDuplicateRow}
          />
        </div>
        {sidePanel ? (
          <div className="relative shrink-0 border-l border-border-default" style={{ width: sideWidth }}>
            <div
              role="separator"
              aria-label="Resize cell viewer panel"
              className="absolute top-0 bottom-0 -left-[3px] z-10 w-[6px] cursor-col-resize hover:bg-accent-primary/30"
              onMouseDown={(e) => {
                e.preventDefault();
                dragging.current = true;
              }}
            />
            <RowViewer
              selectedCell={selectedCell}
              rows={rows}
              newRows={pending.newRows}
              columns={resultColumns}
              tableInfo={tableInfo}
              pendingChanges={pending.pendingChanges}
              isCollapsed={false}
              onToggle={() => setSidePanel(false)}
              onCellSelect={setSelectedCell}
              width={sideWidth}
            />
          </div>
        ) : (
          <RowViewer
            selectedCell={selectedCell}
            rows={rows}
            columns={resultColumns}
            isCollapsed
            onToggle={() => setSidePanel(true)}
            onCellSelect={setSelectedCell}
            width={sideWidth}
          />
        )}
      </div>
    );

  return (
    <div
      ref={rootRef}
      className="flex h-full min-h-0 flex-col bg-bg-primary"
      data-testid="table-viewer"
      data-tab-id={tabId}
      onScrollCapture={(e) => {
        const el = e.target as HTMLElement;
        if (el.dataset?.testid === 'data-grid-scroll') scrolled.current = { top: el.scrollTop, left: el.scrollLeft };
      }}
    >
      <TableToolbar
        viewMode={viewMode}
        onViewMode={setViewMode}
        showFilters={showFilters}
        onToggleFilters={() => setShowFilters((v) => !v)}
        showColumns={showColumns}
        onToggleColumns={() => setShowColumns((v) => !v)}
        enabledFilters={enabledFilters}
        busy={busy}
        loading={data.isLoading}
        onRefresh={() => void refresh()}
        noPk={noPk}
        rangeText={rangeLabel(totalRows, page, pageSize, totalAtLeast)}
        selectedCount={selectedCount}
        onDeleteSelected={pending.handleDeleteSelected}
        quickEdit={quickEdit}
        onToggleQuickEdit={() => setQuickEdit((v) => !v)}
        onAddRow={pending.handleAddRow}
      />
      {viewMode === 'data' && pending.hasChanges && (
        <PendingChangesBar
          stats={pending.changeStats}
          isSaving={pending.isSaving}
          noPk={noPk}
          hasPrimaryKey={pending.hasPrimaryKey}
          onDiscard={pending.handleDiscardChanges}
          onSave={pending.handleSaveChanges}
        />
      )}
      {/* Panels switched off are hidden, not removed, so their edits survive. */}
      <div hidden={!(viewMode === 'data' && showFilters)}>
        <FilterPanel columns={filterColumns} filters={filters} updateFilters={updateFilters} sorts={sorts} updateSorts={updateSorts} onApply={apply} onClear={clear} tableKey={tableKey} pendingCommit={pendingCommit} />
      </div>
      <div hidden={!(viewMode === 'data' && showColumns)}>
        <ColumnPanel
          columns={allColumnNames}
          visible={visibleColumns}
          onToggle={(c) =>
            startTransition(() =>
              setVisibleColumns((v) => {
                const next = new Set(v);
                if (next.has(c)) next.delete(c);
                else next.add(c);
                return next;
              }),
            )
          }
          onShowAll={(show) => startTransition(() => setVisibleColumns(show ? new Set(allColumnNames) : new Set()))}
        />
      </div>
      <div className="min-h-0 flex-1">{body}</div>
      <QueryLogPanel
        queryLog={log.queryLog}
        showQueryLog={log.showQueryLog}
        queryLogRef={log.queryLogRef}
        onToggle={log.toggleQueryLog}
        onClear={log.clearQueryLog}
        bottomClearance={DOCK_CLEARANCE_PX - PAGINATION_HEIGHT_PX}
      />
      <Pagination
        page={page}
        pageSize={pageSize}
        totalRows={totalRows}
        totalAtLeast={totalAtLeast}
        totalPages={range.totalPages}
        startRow={range.startRow}
        endRow={range.endRow}
        isLoading={data.isLoading}
        onPageChange={changePage}
        onPageSizeChange={changePageSize}
      />
      {pending.saveDialogOpen && pending.saveAnalysis && (
        <SaveChangesDialog
          isOpen
          summary={pending.saveAnalysis.summary}
          confirmationLevel={pending.saveAnalysis.confirmationLevel}
          title={pending.saveAnalysis.title}
          message={pending.saveAnalysis.message}
          warning={pending.saveAnalysis.warning}
          onConfirm={pending.handleSaveConfirm}
          onCancel={pending.handleSaveCancel}
          isSaving={pending.isSaving}
          connectionInfo={{ name: connection.name, database: connection.database }}
        />
      )}
      <RelatedRecordPopover state={related} onClose={closeRelated} />
    </div>
  );
}
