// The filter and sort builder under the table viewer's toolbar: "Where" rows with operators
// fitted to each column's class, "Order" rows, and the footer with Apply, Clear and the saved
// presets. Edits here change the viewer's lists; only Apply loads them.

import { useEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type MutableRefObject } from 'react';
import { ArrowDown, ArrowUp, Plus, X } from 'lucide-react';
import { cn } from '../../lib/classNames';
import { filterOperatorHelp, shortTypeLabel } from '../../sql';
import { useClickOutside } from '../../hooks/useClickOutside';
import { createId } from '../../lib/ids';
import type { ColumnInfo } from '../../types';
import {
  defaultOperatorFor,
  filterClassOf,
  isOffered,
  newFilterRow,
  operatorGroupsFor,
  operatorSpec,
  type FilterRowState,
  type SortRowState,
} from './filterOperators';
import { useFilterPresets } from './filterPresets';
import { SavedPresetsButton, SavePresetButton } from './PresetPopovers';

type Update<T> = (change: (list: T[]) => T[]) => void;

export interface FilterPanelProps {
  columns: readonly ColumnInfo[];
  filters: readonly FilterRowState[];
  updateFilters: Update<FilterRowState>;
  sorts: readonly SortRowState[];
  updateSorts: Update<SortRowState>;
  onApply: () => void;
  onClear: () => void;
  tableKey: string;
  /** The focused value field's commit, so that Apply clicked from it uses the typed text. */
  pendingCommit: MutableRefObject<(() => void) | null>;
}

const plural = (n: number, noun: string, addAbove1 = false) => `${n} ${noun}${(addAbove1 ? n > 1 : n !== 1) ? 's' : ''}`;

function TypeBadge({ column }: { column?: ColumnInfo }) {
  if (!column) return null;
  if (column.enumValues && column.enumValues.length > 0)
    return (
      <span className="shrink-0 rounded bg-accent-purple-muted px-1 text-[10px] text-accent-purple" title={`ENUM: ${column.enumValues.join(', ')}`}>
        enum
      </span>
    );
  return (
    <span className="shrink-0 rounded bg-bg-tertiary px-1 font-mono text-[10px] text-text-muted" title={column.dataType}>
      {shortTypeLabel(column.dataType)}
    </span>
  );
}

const fieldClass = 'h-6 rounded border border-border-default bg-bg-primary px-1.5 text-xs text-text-primary focus:border-accent-primary focus:outline-none';

interface ValueFieldProps {
  value: string;
  onCommit: (value: string) => void;
  placeholder: string;
  title: string;
  label: string;
  pendingCommit: MutableRefObject<(() => void) | null>;
}

/** Keeps its own text while focused; commits on blur or Enter (which also leaves the field). */
function ValueField({ value, onCommit, placeholder, title, label, pendingCommit }: ValueFieldProps) {
  const [text, setText] = useState(value);
  const editing = useRef(false);
  const latest = useRef({ text, value, onCommit });
  latest.current = { text, value, onCommit };
  // One function for the field's life, so the panel can tell whose commit it holds.
  const commit = useRef(() => {
    const l = latest.current;
    if (l.text !== l.value) l.onCommit(l.text);
  }).current;
  useEffect(() => {
    if (!editing.current) setText(value);
  }, [value]);
  useEffect(
    () => () => {
      if (pendingCommit.current === commit) pendingCommit.current = null;
    },
    [pendingCommit, commit],
  );
  return (
    <input
      type="text"
      aria-label={label}
      value={text}
      placeholder={placeholder}
      title={title}
      onFocus={() => {
        editing.current = true;
        pendingCommit.current = commit;
      }}
      onChange={(e) => {
        latest.current.text = e.target.value;
        setText(e.target.value);
      }}
      onBlur={() => {
        editing.current = false;
        if (pendingCommit.current === commit) pendingCommit.current = null;
        commit();
      }}
      onKeyDown={(e) => {
        if (e.key === 'Enter') {
          e.preventDefault();
          e.currentTarget.blur();
        }
      }}
      className={cn(fieldClass, 'w-24')}
    />
  );
}

interface EnumChooserProps {
  value: string;
  values: readonly string[];
  onChoose: (value: string) => void;
  label: string;
}

function EnumChooser({ value, values, onChoose, label }: EnumChooserProps) {
  const [open, setOpen] = useState(false);
  const [text, setText] = useState(value);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) setText(value);
  }, [value, open]);
  useClickOutside(box, () => setOpen(false), open);
  const shown = values.filter((v) => v.toLowerCase().includes(text.toLowerCase()));
  const choose = (v: string) => {
    onChoose(v);
    setText(v);
    setOpen(false);
  };
  const title = `Select from: ${values.slice(0, 5).join(', ')}${values.length > 5 ? '...' : ''}`;
  const onKey = (e: ReactKeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      if (shown[0] !== undefined) choose(shown[0]);
    } else if (e.key === 'Escape') {
      e.stopPropagation();
      setOpen(false);
    }
  };
  return (
    <div ref={box} className="relative">
      <input
        type="text"
        aria-label={label}
        value={text}
        placeholder="Select..."
        title={title}
        onFocus={() => setOpen(true)}
        onChange={(e) => {
          setText(e.target.value);
          setOpen(true);
        }}
        onKeyDown={onKey}
        className={cn(fieldClass, 'w-24')}
      />
      {open && (
        <ul role="listbox" aria-label={`${label} choices`} className="absolute top-7 left-0 z-30 max-h-48 w-max max-w-[250px] min-w-[150px] overflow-auto rounded-md border border-border-default bg-bg-elevated py-1 text-xs shadow-lg">
          {shown.length === 0 ? (
            <li className="px-2 py-1 text-text-muted">No matches</li>
          ) : (
            shown.map((v) => (
              <li
                key={v}
                role="option"
                aria-selected={v === value}
                onMouseDown={(e) => e.preventDefault()}
                onClick={() => choose(v)}
                className={cn('cursor-pointer px-2 py-1 hover:bg-bg-hover', v === value && 'bg-accent-primary-muted text-accent-primary')}
              >
                {v}
              </li>
            ))
          )}
        </ul>
      )}
    </div>
  );
}

interface FilterLineProps {
  filter: FilterRowState;
  index: number;
  columns: readonly ColumnInfo[];
  update: (id: string, change: Partial<FilterRowState>) => void;
  remove: (id: string) => void;
  pendingCommit: MutableRefObject<(() => void) | null>;
}

/**
 * The row's column when the table does not have it (a saved filter of a column since dropped
 * or renamed): without an option of its own the list would show the first column, while the
 * row still filters or sorts by the one it names.
 */
function AbsentColumnOption({ name, columns }: { name: string; columns: readonly ColumnInfo[] }) {
  if (!name || columns.some((c) => c.name === name)) return null;
  return <option value={name}>{name}</option>;
}

function FilterLine({ filter, index, columns, update, remove, pendingCommit }: FilterLineProps) {
  const column = columns.find((c) => c.name === filter.column);
  const cls = filterClassOf(column);
  const spec = operatorSpec(filter.operator);
  const help = filterOperatorHelp(cls === 'enum' ? 'text' : cls, filter.operator);
  const tip = help.examples.length ? `${help.tooltip}\n\nExamples: ${help.examples.join(', ')}` : help.tooltip;
  const enumValues = column?.enumValues && column.enumValues.length > 0 ? column.enumValues : null;
  const n = index + 1;
  const other = filter.logicalOperator === 'AND' ? 'OR' : 'AND';
  return (
    <div className={cn('flex items-center gap-1.5', !filter.enabled && 'opacity-50')} data-testid="filter-row">
      <input
        type="checkbox"
        aria-label={`Enable filter ${n}`}
        checked={filter.enabled}
        onChange={(e) => update(filter.id, { enabled: e.target.checked })}
        className="h-3.5 w-3.5 accent-[var(--color-accent-primary)]"
      />
      {index > 0 ? (
        <button
          type="button"
          title={`Click to change to ${other}`}
          onClick={() => update(filter.id, { logicalOperator: other })}
          className={cn('w-9 rounded px-1 text-[10px] font-semibold', filter.logicalOperator === 'AND' ? 'text-accent-primary' : 'text-accent-warning')}
        >
          {filter.logicalOperator}
        </button>
      ) : (
        <span className="w-9" />
      )}
      <select
        aria-label={`Filter ${n} column`}
        value={filter.column}
        onChange={(e) => {
          const next = columns.find((c) => c.name === e.target.value);
          const nextClass = filterClassOf(next);
          update(filter.id, {
            column: e.target.value,
            value: '',
            value2: '',
            operator: isOffered(nextClass, filter.operator) ? filter.operator : defaultOperatorFor(nextClass),
          });
        }}
        className={cn(fieldClass, 'max-w-[160px]')}
      >
        <AbsentColumnOption name={filter.column} columns={columns} />
        {columns.map((c) => (
          <option key={c.name} value={c.name}>
            {c.name}
            {c.enumValues && c.enumValues.length > 0 ? ' ◆' : ''}
          </option>
        ))}
      </select>
      <TypeBadge column={column} />
      <select aria-label={`Filter ${n} operator`} value={filter.operator} onChange={(e) => update(filter.id, { operator: e.target.value as FilterRowState['operator'] })} className={fieldClass}>
        {operatorGroupsFor(cls).map((g) => (
          <optgroup key={g.group} label={g.group}>
            {g.operators.map((o) => (
              <option key={o.value} value={o.value}>
                {o.label}
              </option>
            ))}
          </optgroup>
        ))}
      </select>
      {spec?.needsValue &&
        (enumValues && !['IN', 'NOT IN', 'LIKE', 'ILIKE'].includes(filter.operator) && !spec.value.includes('CONTAINS') ? (
          <EnumChooser value={filter.value} values={enumValues} onChoose={(v) => update(filter.id, { value: v })} label={`Filter ${n} value`} />
        ) : (
          <ValueField value={filter.value} onCommit={(v) => update(filter.id, { value: v })} placeholder={help.placeholder} title={tip} label={`Filter ${n} value`} pendingCommit={pendingCommit} />
        ))}
      {spec?.needsValue2 && (
        <>
          <span className="text-text-muted">→</span>
          <ValueField value={filter.value2} onCommit={(v) => update(filter.id, { value2: v })} placeholder={help.placeholder} title={tip} label={`Filter ${n} second value`} pendingCommit={pendingCommit} />
        </>
      )}
      <button type="button" aria-label={`Remove filter ${n}`} onClick={() => remove(filter.id)} className="rounded p-0.5 text-text-muted hover:bg-bg-hover hover:text-accent-danger">
        <X className="h-3 w-3" />
      </button>
    </div>
  );
}

interface SortLineProps {
  sort: SortRowState;
  index: number;
  columns: readonly ColumnInfo[];
  update: (id: string, change: Partial<SortRowState>) => void;
  remove: (id: string) => void;
}

function SortLine({ sort, index, columns, update, remove }: SortLineProps) {
  const n = index + 1;
  const asc = sort.direction === 'ASC';
  return (
    <div className={cn('flex items-center gap-1.5', !sort.enabled && 'opacity-50')} data-testid="sort-row">
      <input type="checkbox" aria-label={`Enable sort ${n}`} checked={sort.enabled} onChange={(e) => update(sort.id, { enabled: e.target.checked })} className="h-3.5 w-3.5 accent-[var(--color-accent-primary)]" />
      <span className="w-9 text-center text-[10px] text-text-muted" title={`Sort priority ${n}`}>
        {n}
      </span>
      <select aria-label={`Sort ${n} column`} value={sort.column} onChange={(e) => update(sort.id, { column: e.target.value })} className={cn(fieldClass, 'max-w-[160px]')}>
        <AbsentColumnOption name={sort.column} columns={columns} />
        {columns.map((c) => (
          <option key={c.name} value={c.name}>
            {c.name}
          </option>
        ))}
      </select>
      <TypeBadge column={columns.find((c) => c.name === sort.column)} />
      <button
        type="button"
        title={`Click to change to ${asc ? 'descending' : 'ascending'}`}
        onClick={() => update(sort.id, { direction: asc ? 'DESC' : 'ASC' })}
        className={cn('flex items-center gap-0.5 rounded px-1 text-[10px] font-semibold', asc ? 'text-accent-success' : 'text-accent-warning')}
      >
        {asc ? <ArrowUp className="h-3 w-3" /> : <ArrowDown className="h-3 w-3" />}
        {sort.direction}
      </button>
      <button type="button" aria-label={`Remove sort ${n}`} onClick={() => remove(sort.id)} className="rounded p-0.5 text-text-muted hover:bg-bg-hover hover:text-accent-danger">
        <X className="h-3 w-3" />
      </button>
    </div>
  );
}

const smallButton = 'inline-flex h-6 items-center gap-1 rounded px-1.5 text-xs text-text-secondary hover:bg-bg-hover hover:text-text-primary disabled:pointer-events-none disabled:opacity-40';

export function FilterPanel({ columns, filters, updateFilters, sorts, updateSorts, onApply, onClear, tableKey, pendingCommit }: FilterPanelProps) {
  const updateFilter = (id: string, change: Partial<FilterRowState>) => updateFilters((list) => list.map((f) => (f.id === id ? { ...f, ...change } : f)));
  const removeFilter = (id: string) => updateFilters((list) => list.filter((f) => f.id !== id));
  const updateSort = (id: string, change: Partial<SortRowState>) => updateSorts((list) => list.map((s) => (s.id === id ? { ...s, ...change } : s)));
  const removeSort = (id: string) => updateSorts((list) => list.filter((s) => s.id !== id));

  const presets = useFilterPresets(tableKey);
  const activeFilters = filters.filter((f) => f.enabled && f.column).length;
  const activeSorts = sorts.filter((s) => s.enabled && s.column).length;
  const allSorted = columns.length > 0 && sorts.length >= columns.length;
  const shared = useMemo(() => {
    // The first row's operator joins it to nothing, so only the later rows' decide.
    if (filters.length < 2) return null;
    const joins = filters.slice(1).map((f) => f.logicalOperator);
    return joins.every((l) => l === joins[0]) ? joins[0] : null;
  }, [filters]);

  const addFilter = () =>
    updateFilters((list) => [...list, newFilterRow(columns[0], list.length ? list[list.length - 1].logicalOperator : 'AND')]);
  const addSort = () =>
    updateSorts((list) => {
      const taken = new Set(list.map((s) => s.column));
      const column = columns.find((c) => !taken.has(c.name)) ?? columns[0];
      return column ? [...list, { id: createId('sort'), column: column.name, direction: 'ASC', enabled: true }] : list;
    });
  const apply = () => {
    pendingCommit.current?.();
    onApply();
  };

  const counts = [activeFilters > 0 ? plural(activeFilters, 'filter', true) : '', activeSorts > 0 ? plural(activeSorts, 'sort', true) : ''].filter(Boolean).join(' · ');

  return (
    <div className="shrink-0 border-b border-border-default bg-bg-secondary px-3 py-2 text-xs" data-testid="filter-panel">
      <div className="flex items-start gap-3">
        <span className="mt-1 w-12 shrink-0 font-semibold text-text-muted">Where</span>
        <div className="flex min-w-0 flex-1 flex-col gap-1">
          {filters.map((f, i) => (
            <FilterLine key={f.id} filter={f} index={i} columns={columns} update={updateFilter} remove={removeFilter} pendingCommit={pendingCommit} />
          ))}
          <div className="flex items-center gap-2">
            <button type="button" className={smallButton} onClick={addFilter} aria-label="Add filter" disabled={columns.length === 0}>
              <Plus className="h-3 w-3" />
              {filters.length === 0 && 'Filter'}
            </button>
            {filters.length >= 2 && (
              <div className="flex overflow-hidden rounded border border-border-default" role="group" aria-label="Match">
                {(['AND', 'OR'] as const).map((op) => (
                  <button
                    key={op}
                    type="button"
                    aria-pressed={shared === op}
                    onClick={() => updateFilters((list) => list.map((f) => ({ ...f, logicalOperator: op })))}
                    className={cn('px-1.5 text-[10px] font-semibold', shared === op ? 'bg-accent-primary text-white' : 'text-text-secondary hover:bg-bg-hover')}
                  >
                    {op === 'AND' ? 'ALL' : 'ANY'}
                  </button>
                ))}
              </div>
            )}
          </div>
        </div>
      </div>
      <div className="mt-2 flex items-start gap-3">
        <span className="mt-1 w-12 shrink-0 font-semibold text-text-muted">Order</span>
        <div className="flex min-w-0 flex-1 flex-col gap-1">
          {sorts.map((s, i) => (
            <SortLine key={s.id} sort={s} index={i} columns={columns} update={updateSort} remove={removeSort} />
          ))}
          <div className="flex items-center gap-2">
            <button type="button" className={smallButton} onClick={addSort} aria-label="Add sort column" title={allSorted ? 'All columns are already sorted' : 'Add sort column'} disabled={allSorted || columns.length === 0}>
              <Plus className="h-3 w-3" />
              {sorts.length === 0 && 'Sort'}
            </button>
            {sorts.length > 0 && (
              <button type="button" className={smallButton} onClick={() => updateSorts(() => [])}>
                Clear all sorts
              </button>
            )}
          </div>
        </div>
      </div>
      <div className="mt-2 flex items-center gap-2 border-t border-border-muted pt-2">
        <button
          type="button"
          onClick={apply}
          onMouseDown={() => pendingCommit.current?.()}
          disabled={activeFilters === 0 && activeSorts === 0}
          className="h-6 rounded bg-accent-primary px-3 text-xs font-medium text-white hover:bg-accent-primary-hover disabled:cursor-not-allowed disabled:opacity-40"
        >
          Apply
        </button>
        {(filters.length > 0 || sorts.length > 0) && (
          <button type="button" className={smallButton} onClick={onClear}>
            Clear
          </button>
        )}
        {activeFilters > 0 && <SavePresetButton presets={presets} filters={filters} sorts={sorts} />}
        <span className="ml-auto text-text-muted">{counts}</span>
        <SavedPresetsButton presets={presets} columns={columns} updateFilters={updateFilters} updateSorts={updateSorts} />
      </div>
    </div>
  );
}
