// Pending edits of a result: changed cells, deleted rows and new rows, kept until they are
// saved as one transaction or discarded. A failed save leaves every edit in place.

import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { newRowDefault, postgresJsonText, rowKeyOf } from '../../sql';
import { queryService } from '../../services';
import { toError } from '../../lib/errors';
import { stringifyJsonLossless } from '../../lib/losslessJson';
import { notifyError, notifySuccess } from '../../stores/notificationStore';
import { useRowHighlightStore } from '../../stores/rowHighlightStore';
import type { Column, ColumnInfo, TransactionResult } from '../../types';
import {
  anchorChanges,
  anchorSelection,
  buildChangeStatements,
  columnsOfTable,
  hasServerDefault,
  keyHoldsNull,
  keyShownToTheSecond,
  makeChangeSummary,
  sameCellValue,
  summarizeChanges,
  typeClasses,
  type PendingChange,
  type RowValues,
  type SaveAnalysis,
} from './changeStatements';
import type { NewQueryLogEntry } from './queryLog';

export interface EditingCell {
  rowIndex: number;
  columnName: string;
}

export interface PendingEditsOptions {
  connectionId: string;
  tableName: string;
  schema?: string | null;
  rows: readonly RowValues[];
  columns: readonly Column[];
  tableColumns?: readonly ColumnInfo[];
  primaryKey?: readonly string[];
  /** The host is still reading which columns form the key: a save waits for them. */
  primaryKeyLoading?: boolean;
  /** Why the host could not read the key, if it could not. */
  primaryKeyError?: string | null;
  onSaveSuccess?: () => void;
  addToQueryLog?: (entry: NewQueryLogEntry) => void;
  setShowQueryLog?: (show: boolean) => void;
  /** The connection's driver: PostgreSQL's texts are written for either string setting. */
  driver?: string;
  /** Edits a host kept while its view was gone, taken back when the view is made again. */
  initial?: KeptEdits;
}

/** The pending edits of a view, as its host keeps them while the view is not shown. */
export interface KeptEdits {
  pendingChanges: ReadonlyMap<number, PendingChange>;
  newRows: readonly RowValues[];
}

export interface ChangeStats {
  newRows: number;
  modifiedRows: number;
  deletedRows: number;
  modifiedColumns: number;
  total: number;
}

export const tableKeyOf = (tableName: string, schema?: string | null): string => (schema ? `${schema}.${tableName}` : tableName);

const plural = (n: number, noun: string) => `${n.toLocaleString()} ${noun}`;

function successText(result: TransactionResult, counts: { updated: number; inserted: number; deleted: number }): string {
  const parts = [
    counts.updated ? plural(counts.updated, 'updated') : '',
    counts.inserted ? plural(counts.inserted, 'inserted') : '',
    counts.deleted ? plural(counts.deleted, 'deleted') : '',
  ].filter(Boolean);
  return parts.length ? `Rows: ${parts.join(', ')}` : `${result.queriesExecuted.toLocaleString()} operations completed`;
}

/**
 * The edited cell once `before` is replaced by `rows`: kept while the same row is shown at its
 * place (the same key, or without a key the same values), moved with the new rows that follow
 * the rows shown, else none.
 */
export function editedCellAfter(cell: EditingCell | null, before: readonly RowValues[], rows: readonly RowValues[], primaryKey: readonly string[]): EditingCell | null {
  if (!cell) return cell;
  if (cell.rowIndex >= before.length) {
    const at = cell.rowIndex - before.length + rows.length;
    return at === cell.rowIndex ? cell : { ...cell, rowIndex: at };
  }
  const was = before[cell.rowIndex];
  const now = rows[cell.rowIndex];
  if (!was || !now) return null;
  const key = [...primaryKey];
  const same = key.length > 0 ? rowKeyOf(was, key) === rowKeyOf(now, key) : stringifyJsonLossless(was) === stringifyJsonLossless(now);
  return same ? cell : null;
}

export function usePendingEdits(options: PendingEditsOptions) {
  const { connectionId, tableName, schema, columns, tableColumns, primaryKey = [] } = options;
  const [pendingChanges, setPendingChanges] = useState<Map<number, PendingChange>>(() => new Map(options.initial?.pendingChanges ?? []));
  const [newRows, setNewRows] = useState<RowValues[]>(() => [...(options.initial?.newRows ?? [])]);
  const [editingCell, setEditingCell] = useState<EditingCell | null>(null);
  const [selectedRows, setSelectedRows] = useState<Set<number>>(() => new Set());
  const [isSaving, setIsSaving] = useState(false);
  // A save asked for before the key was known runs once it is: "no primary key" would be untrue.
  const [awaitingKey, setAwaitingKey] = useState(false);
  // The new rows (the first ones) the running save inserts: their INSERTs are sent, so what
  // would be typed into them now could only be dropped when the save ends.
  const [savingNewRows, setSavingNewRows] = useState(0);
  const [saveDialogOpen, setSaveDialogOpen] = useState(false);
  const [saveAnalysis, setSaveAnalysis] = useState<SaveAnalysis | null>(null);
  // A ref, not state: a second click in the same frame must see the first one's save.
  const savingRef = useRef(false);
  const latest = useRef(options);
  latest.current = options;
  const state = useRef({ pendingChanges, newRows });
  state.current = { pendingChanges, newRows };

  // Rows replaced under pending edits (another page, sort, filter or a refresh): each entry and
  // each selected row goes with its row, before the grid paints the new rows with the old marks.
  const anchoredRows = useRef(options.rows);
  useLayoutEffect(() => {
    if (anchoredRows.current === options.rows) return;
    const before = anchoredRows.current;
    anchoredRows.current = options.rows;
    const rows = options.rows;
    const key = options.primaryKey ?? [];
    setPendingChanges((map) => anchorChanges(map, rows, key) as Map<number, PendingChange>);
    setSelectedRows((set) => anchorSelection(set, before, rows, key) as Set<number>);
    // An editor left open names its cell by position: once another row is shown there, what it
    // holds would be saved into that row, so it closes.
    setEditingCell((cell) => editedCellAfter(cell, before, rows, key));
  }, [options.rows, options.primaryKey]);

  const changeColumns = useMemo(() => columnsOfTable(tableColumns, columns), [tableColumns, columns]);
  const classes = useMemo(() => typeClasses(changeColumns), [changeColumns]);

  const handleCellChange = useCallback(
    (rowIndex: number, column: string, value: unknown) => {
      const existing = latest.current.rows.length;
      if (rowIndex >= existing) {
        setNewRows((list) => list.map((row, i) => (i === rowIndex - existing ? { ...row, [column]: value } : row)));
      } else {
        setPendingChanges((map) => {
          const entry = map.get(rowIndex);
          // The row the entry was made on, which is the one the grid shows with its edits.
          const original = entry?.originalRow ?? latest.current.rows[rowIndex];
          if (!original) return map;
          const next = new Map(map);
          if (entry?.type === 'delete') return map;
          const newRow = { ...(entry?.newRow ?? original), [column]: value };
          const changed = new Set(entry?.changedColumns ?? []);
          if (sameCellValue(original[column], value, classes.get(column) ?? 'other')) changed.delete(column);
          else changed.add(column);
          if (changed.size === 0) next.delete(rowIndex);
          else next.set(rowIndex, { type: 'update', rowIndex, originalRow: original, newRow, changedColumns: changed });
          return next;
        });
      }
      setEditingCell(null);
    },
    [classes],
  );

  const handleAddRow = useCallback(() => {
    const list: ColumnInfo[] =
      tableColumns && tableColumns.length > 0
        ? [...tableColumns]
        : columns.map((c, i) => ({ name: c.name, dataType: c.dataType, isNullable: true, defaultValue: null, isPrimaryKey: false, isUnique: false, ordinalPosition: i + 1 }));
    if (list.length === 0) {
      notifyError('Cannot add row', 'No column information available. Try refreshing the table.');
      return;
    }
    // Only what the page must start with is set: a column left untouched stays out of the
    // INSERT, and the server's default (or NULL) fills it.
    const row: RowValues = {};
    for (const c of list) {
      const start = hasServerDefault(c) ? null : newRowDefault(c);
      if (start !== null) row[c.name] = start;
    }
    const index = latest.current.rows.length + state.current.newRows.length;
    setNewRows((prev) => [...prev, row]);
    // The editor opens in a column the grid draws (all of them while the result has none).
    const shown = columns.length > 0 ? list.filter((c) => columns.some((r) => r.name === c.name)) : list;
    const first = shown.find((c) => !hasServerDefault(c)) ?? shown.find((c) => !c.isGenerated);
    if (first) setTimeout(() => setEditingCell({ rowIndex: index, columnName: first.name }), 50);
  }, [tableColumns, columns]);

  const handleDeleteSelected = useCallback(() => {
    const existing = latest.current.rows.length;
    const selected = [...selectedRows];
    const dropNew = new Set(selected.filter((i) => i >= existing).map((i) => i - existing));
    if (dropNew.size) setNewRows((list) => list.filter((_, i) => !dropNew.has(i)));
    const deleted = selected.filter((i) => i < existing);
    if (deleted.length)
      setPendingChanges((map) => {
        const next = new Map(map);
        for (const i of deleted) {
          const original = latest.current.rows[i];
          if (!original) continue;
          next.delete(i); // a delete takes the place (and the order) of an update
          next.set(i, { type: 'delete', rowIndex: i, originalRow: original, newRow: original });
        }
        return next;
      });
    setSelectedRows(new Set());
  }, [selectedRows]);

  const handleDuplicateRow = useCallback(
    (rowIndex: number) => {
      const existing = latest.current.rows.length;
      const source = rowIndex < existing ? latest.current.rows[rowIndex] : state.current.newRows[rowIndex - existing];
      if (!source) return;
      // The copy holds the columns the result shows, less those that must differ or that the
      // server fills: a key or unique value, an identity, a generated value.
      const copy: RowValues = { ...source };
      for (const c of tableColumns ?? []) if (c.isPrimaryKey || c.isUnique || c.isIdentity || c.isGenerated) delete copy[c.name];
      // A PostgreSQL json cell's string is a JSON string or the server's text; the new row holds
      // it as JSON text, as a typed value is, so that its INSERT writes that very value. (A new
      // row's strings are such texts already.)
      if (rowIndex < existing && latest.current.driver === 'postgresql')
        for (const [name, value] of Object.entries(copy))
          if (typeof value === 'string' && classes.get(name) === 'json') copy[name] = postgresJsonText(value);
      setNewRows((list) => [...list, copy]);
    },
    [tableColumns, classes],
  );

  const handleDiscardChanges = useCallback(() => {
    setPendingChanges(new Map());
    setNewRows([]);
    setSelectedRows(new Set());
    setEditingCell(null);
    setAwaitingKey(false);
  }, []);

  const statements = useCallback(
    () =>
      buildChangeStatements({
        tableName: latest.current.tableName,
        schema: latest.current.schema,
        pendingChanges: state.current.pendingChanges,
        newRows: state.current.newRows,
        columns: changeColumns,
        primaryKey: latest.current.primaryKey ?? [],
        dialect: latest.current.driver === 'postgresql' ? 'postgresql' : 'standard',
      }),
    [changeColumns],
  );

  const runSave = useCallback(
    async (queries: string[]) => {
      if (savingRef.current) return;
      savingRef.current = true;
      setIsSaving(true);
      const opts = latest.current;
      const { pendingChanges: changes, newRows: added } = state.current;
      setSavingNewRows(added.length);
      opts.setShowQueryLog?.(true);
      const key = opts.primaryKey ?? [];
      const noted = [...changes.values()].filter((c) => c.type === 'update').map((c) => ({ pkValue: rowKeyOf(c.originalRow, [...key]), type: 'updated' as const }));
      try {
        // Save is the user's confirmation of the edits the grid lists (and, for deletions and
        // large saves, of the dialog that named them), so the back end runs them as confirmed.
        const result = await queryService.executeTransaction(opts.connectionId, queries, true);
        if (result.success) {
          for (const r of result.results ?? []) {
            opts.addToQueryLog?.({ query: r.query, duration: r.executionTimeMs, success: true, rowCount: Number(r.rowsAffected) });
          }
          let updated = 0;
          let deleted = 0;
          for (const c of changes.values()) {
            if (c.type === 'delete') deleted++;
            else updated++;
          }
          // The DELETEs and UPDATEs come first and name their row by its key: one that changed
          // no row found its row gone (deleted, or its key changed, since the rows were read).
          const keyed = Math.max(0, queries.length - added.length);
          const missed = (result.results ?? []).slice(0, keyed).filter((r) => Number(r.rowsAffected) === 0).length;
          // A key holding a time or timestamp is shown to the second, and a change whose shown
          // key more than one row shares changes none of them: that is a likely reason too.
          const shared = keyShownToTheSecond(changeColumns, key, opts.driver === 'postgresql' ? 'postgresql' : 'standard');
          // So is a key holding NULL, which a SQLite table may have in several rows.
          const nullKey = [...changes.values()].some((c) => keyHoldsNull(c.originalRow, key));
          if (missed > 0)
            notifyError(
              'Some rows were not found',
              shared
                ? `${missed.toLocaleString()} of the ${keyed.toLocaleString()} changes found no single row: deleted, or given another key, since the rows were loaded, or sharing their key, whose time is shown to the second, with another row. The other changes were saved.`
                : nullKey
                  ? `${missed.toLocaleString()} of the ${keyed.toLocaleString()} changes found no single row: deleted, or given another key, since the rows were loaded, or sharing their key, which holds NULL, with another row. The other changes were saved.`
                  : `${missed.toLocaleString()} of the ${keyed.toLocaleString()} changes found no row: deleted, or given another key, since the rows were loaded. The other changes were saved.`,
            );
          else notifySuccess('Changes saved', successText(result, { updated, inserted: added.length, deleted }));
          if (noted.length) useRowHighlightStore.getState().addHighlights(tableKeyOf(opts.tableName, opts.schema), noted);
          // Only what this save wrote is done: an edit made while it ran (a locked row can hold
          // a save for long) stays pending for the next one.
          setPendingChanges((map) => {
            const next = new Map([...map].filter(([index, change]) => changes.get(index) !== change));
            return next.size === map.size ? map : next;
          });
          // New rows this save inserted are done even if edited meanwhile; rows added after it stay.
          setNewRows((list) => list.slice(added.length));
          setSelectedRows(new Set());
          opts.onSaveSuccess?.();
        } else {
          const failedAt = result.failedAtIndex ?? 0;
          for (const r of result.results ?? []) {
            opts.addToQueryLog?.({ query: r.query, duration: r.executionTimeMs, success: false, error: 'Rolled back' });
          }
          const error = result.error || 'Unknown error';
          opts.addToQueryLog?.({ query: queries[failedAt] ?? '', duration: 0, success: false, error });
          notifyError('Save failed - All changes rolled back', error, `Failed at operation ${failedAt + 1} of ${queries.length}`);
        }
      } catch (e) {
        notifyError('Save failed', toError(e));
      } finally {
        savingRef.current = false;
        setIsSaving(false);
        setSavingNewRows(0);
      }
    },
    [changeColumns],
  );

  // The statements the open confirmation describes: a confirmation saves exactly these.
  const reviewed = useRef<readonly string[] | null>(null);
  const analysisNow = () =>
    summarizeChanges(makeChangeSummary(state.current.pendingChanges, state.current.newRows, { tableName: latest.current.tableName, schema: latest.current.schema }));

  const handleSaveChanges = useCallback(() => {
    if (savingRef.current) return;
    const { pendingChanges: changes } = state.current;
    if (changes.size > 0 && (latest.current.primaryKey ?? []).length === 0) {
      if (latest.current.primaryKeyLoading) {
        setAwaitingKey(true);
        return;
      }
      const unread = latest.current.primaryKeyError;
      notifyError('Cannot save', unread ? `The table's primary key could not be read: ${unread}` : 'Table has no primary key. Updates and deletes are not supported.');
      return;
    }
    setAwaitingKey(false);
    const queries = statements();
    if (queries.length === 0) return;
    const analysis = analysisNow();
    if (analysis.requiresConfirmation) {
      reviewed.current = queries;
      setSaveAnalysis(analysis);
      setSaveDialogOpen(true);
      return;
    }
    void runSave(queries);
  }, [statements, runSave]);

  useEffect(() => {
    if (!awaitingKey || options.primaryKeyLoading) return;
    setAwaitingKey(false);
    handleSaveChanges();
  }, [awaitingKey, options.primaryKeyLoading, handleSaveChanges]);

  const handleSaveConfirm = useCallback(() => {
    if (savingRef.current) return;
    const queries = statements();
    // The edits changed while the dialog was open (a key the grid took behind it): what would
    // run is not what the dialog shows, so it shows the batch there is now and asks again.
    const shown = reviewed.current;
    if (!shown || queries.length !== shown.length || queries.some((q, i) => q !== shown[i])) {
      reviewed.current = queries;
      if (queries.length > 0) {
        setSaveAnalysis(analysisNow());
        return;
      }
    }
    reviewed.current = null;
    setSaveDialogOpen(false);
    if (queries.length > 0) void runSave(queries);
  }, [statements, runSave]);

  const handleSaveCancel = useCallback(() => {
    if (savingRef.current) return;
    reviewed.current = null;
    setSaveDialogOpen(false);
    setSaveAnalysis(null);
  }, []);

  const changeStats: ChangeStats = useMemo(() => {
    let modifiedRows = 0;
    let deletedRows = 0;
    let modifiedColumns = 0;
    for (const c of pendingChanges.values()) {
      if (c.type === 'delete') deletedRows++;
      else {
        modifiedRows++;
        modifiedColumns += c.changedColumns?.size ?? 0;
      }
    }
    return { newRows: newRows.length, modifiedRows, deletedRows, modifiedColumns, total: newRows.length + modifiedRows + deletedRows };
  }, [pendingChanges, newRows]);

  return {
    pendingChanges,
    newRows,
    editingCell,
    selectedRows,
    isSaving: isSaving || awaitingKey,
    savingNewRows,
    hasChanges: pendingChanges.size > 0 || newRows.length > 0,
    hasPrimaryKey: primaryKey.length > 0,
    saveDialogOpen,
    saveAnalysis,
    changeStats,
    handleCellChange,
    handleAddRow,
    handleDeleteSelected,
    handleDuplicateRow,
    handleDiscardChanges,
    handleSaveChanges,
    handleSaveConfirm,
    handleSaveCancel,
    setEditingCell,
    setSelectedRows,
    tableName,
    schema,
    connectionId,
  };
}

export type PendingEdits = ReturnType<typeof usePendingEdits>;
export type { PendingChange } from './changeStatements';
