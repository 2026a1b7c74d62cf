// Saved filter presets of one table, kept in the web view's local storage under
// "zentrova-filter-presets:{connection}:{schema}:{table}", and the summary that names a new one.

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { createId } from '../../lib/ids';
import { logger } from '../../lib/logger';
import type { ColumnInfo } from '../../types';
import { normaliseFilterRow, normaliseSort, type FilterRowState, type SortRowState } from './filterOperators';

export const PRESET_KEY_PREFIX = 'zentrova-filter-presets';

export interface FilterPreset {
  id: string;
  name: string;
  filters: FilterRowState[];
  sorts?: SortRowState[];
  createdAt: number;
  isFavorite: boolean;
}

/** The table key of a viewer: connection id, schema (or "public") and table, joined by ":". */
export const viewerTableKey = (connectionId: string, schema: string | null | undefined, table: string): string =>
  `${connectionId}:${schema || 'public'}:${table}`;

export const presetStorageKey = (tableKey: string): string => `${PRESET_KEY_PREFIX}:${tableKey}`;

/**
 * The presets stored under a table key. Stored content is outside input: a list that does not
 * read becomes empty, and every row is normalised as it comes in.
 */
export function readPresets(tableKey: string): FilterPreset[] {
  return readStoredPresets(tableKey) ?? [];
}

/** The presets stored under a table key, or null when the storage cannot be read at all. */
function readStoredPresets(tableKey: string): FilterPreset[] | null {
  let raw: string | null;
  try {
    raw = localStorage.getItem(presetStorageKey(tableKey));
  } catch (e) {
    logger.warn('Could not read saved filters', e);
    return null;
  }
  if (raw === null) return [];
  try {
    const parsed: unknown = JSON.parse(raw);
    if (!Array.isArray(parsed)) throw new Error('not a list');
    return parsed
      .filter((p): p is Record<string, unknown> => !!p && typeof p === 'object' && typeof (p as { name?: unknown }).name === 'string')
      // A preset stored without an id gets one that stays the same at each reading until it is
      // written back, so the list read for a change still holds the preset the user picked.
      .map((p, index) => ({
        id: typeof p.id === 'string' ? p.id : `preset-stored-${index}`,
        name: p.name as string,
        filters: Array.isArray(p.filters) ? p.filters.map((f) => normaliseFilterRow(f, [])) : [],
        sorts: Array.isArray(p.sorts) ? p.sorts.map(normaliseSort) : undefined,
        createdAt: typeof p.createdAt === 'number' && Number.isFinite(p.createdAt) ? p.createdAt : 0,
        isFavorite: p.isFavorite === true,
      }));
  } catch (e) {
    logger.warn('Saved filters could not be read; starting with none', e);
    return [];
  }
}

// Told to every list of presets in this page after one of them stored a change (the storage
// event reaches only the other pages of this origin).
const PRESETS_CHANGED = 'zentrova-filter-presets-changed';

function writePresets(tableKey: string, presets: FilterPreset[]): void {
  try {
    localStorage.setItem(presetStorageKey(tableKey), JSON.stringify(presets));
  } catch (e) {
    logger.warn('Could not store saved filters', e);
    return;
  }
  window.dispatchEvent(new CustomEvent<string>(PRESETS_CHANGED, { detail: tableKey }));
}

/** Favourites first, then newest first. */
export function sortPresets(presets: readonly FilterPreset[]): FilterPreset[] {
  return [...presets].sort((a, b) => (a.isFavorite === b.isFavorite ? b.createdAt - a.createdAt : a.isFavorite ? -1 : 1));
}

export function filterPresetsByName(presets: readonly FilterPreset[], text: string): FilterPreset[] {
  const q = text.trim().toLowerCase();
  return q ? presets.filter((p) => p.name.toLowerCase().includes(q)) : [...presets];
}

const SHORT_OPERATOR: Record<string, string> = {
  CONTAINS: '~',
  CONTAINS_CI: '~',
  'IS NULL': 'empty',
  'IS NOT NULL': 'exists',
  STARTS_WITH: 'starts',
  STARTS_WITH_CI: 'starts',
  ENDS_WITH: 'ends',
  ENDS_WITH_CI: 'ends',
};

/** The suggested name of a preset: the first two active filters in short, "+n more", at most 50 characters. */
export function presetSummary(filters: readonly { column: string; operator: string; value?: string; enabled: boolean; logicalOperator?: string }[]): string {
  const active = filters.filter((f) => f.enabled && f.column);
  if (active.length === 0) return '';
  const part = (f: (typeof active)[number]) => {
    const op = SHORT_OPERATOR[f.operator] ?? f.operator;
    const value = f.value ?? '';
    const chars = [...value];
    const shown = value ? ` ${chars.length > 15 ? `${chars.slice(0, 15).join('')}…` : value}` : '';
    return `${f.column} ${op}${shown}`;
  };
  // A row's logical operator joins it to the rows before it, as in the WHERE text.
  let text = part(active[0]);
  if (active.length > 1) text += ` ${active[1].logicalOperator === 'OR' ? 'OR' : 'AND'} ${part(active[1])}`;
  if (active.length > 2) text += ` +${active.length - 2} more`;
  return [...text].slice(0, 50).join('');
}

export function useFilterPresets(tableKey: string) {
  const [state, setState] = useState(() => ({ key: tableKey, presets: readPresets(tableKey) }));
  // A new table key reads its own list (the same view can be handed another table).
  const presets = state.key === tableKey ? state.presets : readPresets(tableKey);
  if (state.key !== tableKey) setState({ key: tableKey, presets });
  // The list as last set, for two changes made before a render.
  const latest = useRef(state);
  latest.current = state;

  // Another view of the same table (a second tab of it, another window) may have stored a
  // change since this list was read: its list is shown too.
  useEffect(() => {
    const reread = (changed: string | null) => {
      if (changed !== null && changed !== tableKey) return;
      const stored = readStoredPresets(tableKey);
      if (stored) setState({ key: tableKey, presets: stored });
    };
    const onChanged = (e: Event) => reread((e as CustomEvent<string>).detail);
    const onStorage = (e: StorageEvent) => {
      if (e.key === null || e.key === presetStorageKey(tableKey)) reread(null);
    };
    window.addEventListener(PRESETS_CHANGED, onChanged);
    window.addEventListener('storage', onStorage);
    return () => {
      window.removeEventListener(PRESETS_CHANGED, onChanged);
      window.removeEventListener('storage', onStorage);
    };
  }, [tableKey]);

  const update = useCallback(
    (change: (list: FilterPreset[]) => FilterPreset[]) => {
      // A change starts from what is stored, not from this view's copy, which would write back
      // without the presets another view of the table saved meanwhile. The copy serves only
      // when the storage cannot be read.
      const shown = latest.current;
      const next = change(readStoredPresets(tableKey) ?? (shown.key === tableKey ? shown.presets : []));
      latest.current = { key: tableKey, presets: next };
      setState(latest.current);
      writePresets(tableKey, next);
    },
    [tableKey],
  );

  const savePreset = useCallback(
    (name: string, filters: readonly FilterRowState[], sorts?: readonly SortRowState[]) => {
      const trimmed = name.trim();
      if (!trimmed || filters.length === 0) return;
      const preset: FilterPreset = {
        id: createId('preset'),
        name: trimmed,
        filters: filters.map((f) => ({ ...f, id: createId('filter') })),
        sorts: sorts ? sorts.map((s) => ({ ...s, id: createId('sort') })) : undefined,
        createdAt: Date.now(),
        isFavorite: false,
      };
      update((list) => [preset, ...list]);
    },
    [update],
  );
  const deletePreset = useCallback((id: string) => update((list) => list.filter((p) => p.id !== id)), [update]);
  const toggleFavorite = useCallback((id: string) => update((list) => list.map((p) => (p.id === id ? { ...p, isFavorite: !p.isFavorite } : p))), [update]);
  const sortedPresets = useMemo(() => sortPresets(presets), [presets]);
  const filterPresets = useCallback((text: string) => filterPresetsByName(sortedPresets, text), [sortedPresets]);

  return { presets, sortedPresets, savePreset, deletePreset, toggleFavorite, filterPresets };
}

/** A preset's rows as the panel takes them: fresh ids, operators fitted to today's columns. */
export function presetRows(preset: FilterPreset, columns: readonly ColumnInfo[]): { filters: FilterRowState[]; sorts?: SortRowState[] } {
  return {
    filters: preset.filters.map((f) => normaliseFilterRow(f, columns)),
    sorts: preset.sorts ? preset.sorts.map(normaliseSort) : undefined,
  };
}
