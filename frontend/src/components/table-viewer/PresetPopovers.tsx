// The two preset popovers of the filter panel's footer: "Save Filter", which names and keeps
// the current rows, and "Saved Filters", which lists, stars, deletes and loads them.

import { useEffect, useRef, useState } from 'react';
import { Bookmark, ChevronDown, Star, Trash2 } from 'lucide-react';
import { cn } from '../../lib/classNames';
import { firstClickOnly } from '../../lib/firstClick';
import { useClickOutside } from '../../hooks/useClickOutside';
import type { ColumnInfo } from '../../types';
import type { FilterRowState, SortRowState } from './filterOperators';
import { presetRows, presetSummary, type useFilterPresets } from './filterPresets';

type Presets = ReturnType<typeof useFilterPresets>;
type Update<T> = (change: (list: T[]) => T[]) => void;

const popover = 'absolute bottom-8 z-40 rounded-lg border border-border-default bg-bg-elevated p-3 text-xs shadow-xl';
const smallButton = 'inline-flex h-6 items-center gap-1 rounded px-1.5 text-xs text-text-secondary hover:bg-bg-hover hover:text-text-primary';
const s = (n: number, noun: string) => `${n} ${noun}${n === 1 ? '' : 's'}`;


export function SavePresetButton({ presets, filters, sorts }: { presets: Presets; filters: readonly FilterRowState[]; sorts: readonly SortRowState[] }) {
  const [open, setOpen] = useState(false);
  const [name, setName] = useState('');
  const box = useRef<HTMLDivElement>(null);
  const field = useRef<HTMLInputElement>(null);
  const summary = presetSummary(filters);
  useClickOutside(box, () => setOpen(false), open);
  useEffect(() => {
    if (open) field.current?.select();
  }, [open]);
  const save = () => {
    const chosen = name.trim() || summary;
    if (!chosen) return;
    presets.savePreset(chosen, filters, sorts);
    setOpen(false);
  };
  return (
    <div ref={box} className="relative">
      <button
        type="button"
        title="Save for later use"
        className={smallButton}
        onClick={() => {
          setName(summary);
          setOpen((v) => !v);
        }}
      >
        <Bookmark className="h-3 w-3" />
        Save
      </button>
      {open && (
        <div role="dialog" aria-label="Save Filter" className={cn(popover, 'left-0 w-[288px]')}>
          <div className="mb-2 font-semibold text-text-primary">Save Filter</div>
          <input
            ref={field}
            aria-label="Preset name"
            value={name}
            onChange={(e) => setName(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') {
                e.preventDefault();
                save();
              } else if (e.key === 'Escape') {
                e.stopPropagation();
                setOpen(false);
              }
            }}
            className="h-7 w-full rounded border border-border-default bg-bg-primary px-2 text-xs text-text-primary focus:border-accent-primary focus:outline-none"
          />
          <div className="mt-1 text-[10px] text-text-muted">Enter to save • Esc to cancel</div>
          <div className="mt-2 flex justify-end gap-2">
            <button type="button" className={smallButton} onClick={() => setOpen(false)}>
              Cancel
            </button>
            <button type="button" className="h-6 rounded bg-accent-primary px-3 text-xs text-white" onClick={save}>
              Save
            </button>
          </div>
        </div>
      )}
    </div>
  );
}

interface SavedPresetsButtonProps {
  presets: Presets;
  columns: readonly ColumnInfo[];
  updateFilters: Update<FilterRowState>;
  updateSorts: Update<SortRowState>;
}

export function SavedPresetsButton({ presets, columns, updateFilters, updateSorts }: SavedPresetsButtonProps) {
  const [open, setOpen] = useState(false);
  const [search, setSearch] = useState('');
  const box = useRef<HTMLDivElement>(null);
  useClickOutside(box, () => setOpen(false), open);
  const count = presets.presets.length;
  if (count === 0) return null;
  const listed = presets.filterPresets(search);
  return (
    <div ref={box} className="relative">
      <button type="button" title={`Load from ${count} saved filter${count === 1 ? '' : 's'}`} className={smallButton} onClick={() => setOpen((v) => !v)}>
        <Bookmark className="h-3 w-3" />
        Saved
        <span className="rounded bg-bg-tertiary px-1 text-[10px]">{count}</span>
        <ChevronDown className="h-3 w-3" />
      </button>
      {open && (
        <div role="dialog" aria-label="Saved Filters" className={cn(popover, 'right-0 w-[320px]')}>
          <div className="mb-2 font-semibold text-text-primary">Saved Filters</div>
          {count > 3 && (
            <input
              aria-label="Search saved filters"
              placeholder="Search saved filters..."
              value={search}
              onChange={(e) => setSearch(e.target.value)}
              className="mb-2 h-7 w-full rounded border border-border-default bg-bg-primary px-2 text-xs text-text-primary focus:border-accent-primary focus:outline-none"
            />
          )}
          {listed.length === 0 ? (
            <div className="py-3 text-center text-text-muted">
              <div>No matches</div>
              <div className="text-[10px]">Try a different search term</div>
            </div>
          ) : (
            <ul className="max-h-64 overflow-auto">
              {listed.map((p) => (
                <li key={p.id} className="group flex items-center gap-2 rounded px-1.5 py-1 hover:bg-bg-hover">
                  <button type="button" title={p.isFavorite ? 'Remove from favorites' : 'Add to favorites'} onClick={firstClickOnly(() => presets.toggleFavorite(p.id))}>
                    <Star className={cn('h-3.5 w-3.5', p.isFavorite ? 'fill-accent-warning text-accent-warning' : 'text-text-muted')} />
                  </button>
                  <button
                    type="button"
                    className="min-w-0 flex-1 text-left"
                    onClick={() => {
                      const rows = presetRows(p, columns);
                      updateFilters(() => rows.filters);
                      if (rows.sorts) updateSorts(() => rows.sorts!);
                      setOpen(false);
                    }}
                  >
                    <div className="truncate text-text-primary">{p.name}</div>
                    <div className="text-[10px] text-text-muted">
                      {s(p.filters.length, 'filter')}
                      {p.sorts && p.sorts.length > 0 ? ` · ${s(p.sorts.length, 'sort')}` : ''} • Click to load
                    </div>
                  </button>
                  <button type="button" title="Delete this saved filter" className="opacity-0 group-hover:opacity-100 focus:opacity-100" onClick={firstClickOnly(() => presets.deletePreset(p.id))}>
                    <Trash2 className="h-3 w-3 text-text-muted hover:text-accent-danger" />
                  </button>
                </li>
              ))}
            </ul>
          )}
        </div>
      )}
    </div>
  );
}
