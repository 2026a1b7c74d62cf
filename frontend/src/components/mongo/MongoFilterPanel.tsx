// The filter panel of the document browser: condition rows and sort rows that become the
// find filter and sort, with a preview of the call they make.

import { useState } from 'react';
import { ArrowDownUp, Plus, X } from 'lucide-react';
import { parseJsonLossless, stringifyJsonLossless } from '../../lib/losslessJson';
import { Button } from '../ui';
import {
  bsonTypeNames,
  buildMongoFilter,
  buildMongoSort,
  categoryTitles,
  filterLogicOf,
  filterToConditions,
  newConditionId,
  operatorsForType,
  mongoFilterOperators,
  fitConditionToType,
  sortToEntries,
  type FieldType,
  type FilterCondition,
  type FilterLogic,
  type SortEntry,
} from './filterModel';
import { FieldPicker } from './FieldPicker';

export interface MongoFilterPanelProps {
  columns: string[];
  fieldTypes: Record<string, FieldType>;
  onApply(filter: string): void;
  onClear(): void;
  onApplySort(sort: string | null): void;
  activeFilter: string;
  /** The sort in force, read back into rows when the panel opens. */
  activeSort?: string | null;
}

function readActiveFilter(activeFilter: string): unknown {
  if (!activeFilter || activeFilter.trim() === '{}') return null;
  try {
    return parseJsonLossless(activeFilter);
  } catch {
    return null;
  }
}

const box = 'h-7 rounded border border-border-default bg-bg-primary px-2 text-[11px] outline-none focus:border-accent-primary';

function ValueEditor({ condition, type, onCommit }: { condition: FilterCondition; type: FieldType | undefined; onCommit(value: string): void }) {
  const operator = mongoFilterOperators.find((o) => o.value === condition.operator)!;
  const [text, setText] = useState(condition.value);
  if (!operator.needsValue) return null;
  if (operator.valueKind === 'bsonType')
    return (
      <select aria-label="Value" className={box} value={condition.value} onChange={(e) => onCommit(e.target.value)}>
        <option value="">type...</option>
        {bsonTypeNames.map((t) => (
          <option key={t}>{t}</option>
        ))}
      </select>
    );
  const kind = operator.valueKind === 'text' ? type : operator.valueKind;
  if (kind === 'bool')
    return (
      <select aria-label="Value" className={box} value={condition.value || 'true'} onChange={(e) => onCommit(e.target.value)}>
        <option>true</option>
        <option>false</option>
      </select>
    );
  const placeholder =
    operator.valueKind === 'array' ? 'val1, val2, ...' : kind === 'date' ? 'YYYY-MM-DD' : kind === 'number' ? '0' : kind === 'objectId' ? '24-char hex' : kind === 'regex' ? 'pattern' : 'value';
  return (
    <input
      aria-label="Value"
      className={`${box} ${kind === 'objectId' ? 'w-56 font-mono' : 'w-40'}`}
      placeholder={placeholder}
      value={text}
      onChange={(e) => setText(e.target.value)}
      onBlur={() => text !== condition.value && onCommit(text)}
      onKeyDown={(e) => e.key === 'Enter' && onCommit(text)}
    />
  );
}

export function MongoFilterPanel({ columns, fieldTypes, onApply, onClear, onApplySort, activeFilter, activeSort }: MongoFilterPanelProps) {
  const [conditions, setConditions] = useState<FilterCondition[]>(() => filterToConditions(readActiveFilter(activeFilter)).map((c) => fitConditionToType(c, fieldTypes[c.field])));
  const [sorts, setSorts] = useState<SortEntry[]>(() => sortToEntries(activeSort));
  const [logic, setLogic] = useState<FilterLogic>(() => filterLogicOf(readActiveFilter(activeFilter)));
  const [showJson, setShowJson] = useState(false);

  const update = (id: string, fields: Partial<FilterCondition>) =>
    setConditions((list) =>
      list.map((c) => {
        if (c.id !== id) return c;
        const next = { ...c, ...fields };
        return fitConditionToType(next, fieldTypes[next.field]);
      }),
    );
  const removeCondition = (id: string) => {
    const rest = conditions.filter((c) => c.id !== id);
    setConditions(rest);
    if (rest.length === 0) onClear();
    else onApply(buildMongoFilter(rest, logic, fieldTypes));
  };
  const updateSort = (id: string, fields: Partial<SortEntry>) => setSorts((list) => list.map((s) => (s.id === id ? { ...s, ...fields } : s)));
  const removeSort = (id: string) => {
    const rest = sorts.filter((s) => s.id !== id);
    setSorts(rest);
    onApplySort(buildMongoSort(rest));
  };

  const filterText = buildMongoFilter(conditions, logic, fieldTypes);
  const sortText = buildMongoSort(sorts);
  const enabledConditions = conditions.filter((c) => c.enabled && c.field).length;
  const enabledSorts = sorts.filter((s) => s.enabled && s.field).length;
  const canApply = enabledConditions > 0 || enabledSorts > 0;

  let pretty = filterText;
  try {
    pretty = stringifyJsonLossless(parseJsonLossless(filterText), 2);
  } catch {
    /* shown as built */
  }

  return (
    <div className="border-b border-border-default bg-bg-secondary px-3 py-2 text-xs" data-testid="mongo-filter-panel">
      <div className="flex flex-wrap items-start gap-2">
        <span className="w-10 pt-1.5 font-semibold text-text-muted">Find</span>
        <div className="flex flex-1 flex-col gap-1">
          {conditions.map((c) => {
            const type = fieldTypes[c.field];
            const operators = operatorsForType(type);
            const description = mongoFilterOperators.find((o) => o.value === c.operator)?.description ?? '';
            return (
              <div key={c.id} className="flex items-center gap-1.5" data-testid="filter-condition">
                <input type="checkbox" aria-label="Enable condition" checked={c.enabled} onChange={(e) => update(c.id, { enabled: e.target.checked })} />
                <FieldPicker value={c.field} options={columns} onChange={(field) => update(c.id, { field })} />
                <select
                  aria-label="Operator"
                  className={box}
                  value={c.operator}
                  title={type ? `${description} — operators for ${type}` : description}
                  onChange={(e) => update(c.id, { operator: e.target.value })}
                >
                  {Object.entries(categoryTitles).map(([category, title]) => {
                    const inCategory = operators.filter((o) => o.category === category);
                    return inCategory.length ? (
                      <optgroup key={category} label={title}>
                        {inCategory.map((o) => (
                          <option key={o.value} value={o.value}>
                            {o.label}
                          </option>
                        ))}
                      </optgroup>
                    ) : null;
                  })}
                </select>
                <ValueEditor key={`${c.id}:${c.operator}`} condition={c} type={type} onCommit={(value) => update(c.id, { value })} />
                <button type="button" aria-label="Remove condition" className="rounded p-1 hover:bg-bg-tertiary" onClick={() => removeCondition(c.id)}>
                  <X className="h-3 w-3" />
                </button>
              </div>
            );
          })}
          <div className="flex items-center gap-2">
            <Button
              size="sm"
              variant="ghost"
              onClick={() =>
                setConditions((l) => [...l, fitConditionToType({ id: newConditionId('fc'), field: columns[0] ?? '', operator: '$eq', value: '', enabled: true }, fieldTypes[columns[0] ?? ''])])
              }
            >
              <Plus className="mr-1 h-3 w-3" />
              {conditions.length === 0 ? 'Filter' : 'Add'}
            </Button>
            {conditions.length > 1 && (
              <div className="flex overflow-hidden rounded border border-border-default">
                {(['AND', 'OR'] as const).map((l) => (
                  <button key={l} type="button" className={`px-2 py-0.5 ${logic === l ? 'bg-accent-primary text-white' : ''}`} onClick={() => setLogic(l)}>
                    {l === 'AND' ? 'ALL' : 'ANY'}
                  </button>
                ))}
              </div>
            )}
          </div>
        </div>
      </div>
      <div className="mt-2 flex flex-wrap items-start gap-2">
        <span className="w-10 pt-1.5 font-semibold text-text-muted">Sort</span>
        <div className="flex flex-1 flex-col gap-1">
          {sorts.map((s, i) => (
            <div key={s.id} className="flex items-center gap-1.5" data-testid="sort-entry">
              <span className="w-4 text-text-muted">{i + 1}</span>
              <input type="checkbox" aria-label="Enable sort" checked={s.enabled} onChange={(e) => updateSort(s.id, { enabled: e.target.checked })} />
              <FieldPicker value={s.field} options={columns} onChange={(field) => updateSort(s.id, { field })} />
              <button
                type="button"
                className={box}
                title={`Click to change to ${s.direction === 1 ? 'descending' : 'ascending'}`}
                onClick={() => updateSort(s.id, { direction: s.direction === 1 ? -1 : 1 })}
              >
                {s.direction === 1 ? 'ASC' : 'DESC'}
              </button>
              <button type="button" aria-label="Remove sort" className="rounded p-1 hover:bg-bg-tertiary" onClick={() => removeSort(s.id)}>
                <X className="h-3 w-3" />
              </button>
            </div>
          ))}
          <div className="flex items-center gap-2">
            <Button
              size="sm"
              variant="ghost"
              disabled={columns.length > 0 && sorts.length >= columns.length}
              onClick={() =>
                setSorts((l) => [
                  ...l,
                  { id: newConditionId('ms'), field: columns.find((c) => !l.some((s) => s.field === c)) ?? columns[0] ?? '', direction: 1, enabled: true },
                ])
              }
            >
              <ArrowDownUp className="mr-1 h-3 w-3" />
              {sorts.length === 0 ? 'Sort' : 'Add'}
            </Button>
            {sorts.length > 0 && (
              <button
                type="button"
                className="text-text-muted hover:text-text-primary"
                onClick={() => {
                  setSorts([]);
                  onApplySort(null);
                }}
              >
                Clear all sorts
              </button>
            )}
          </div>
        </div>
      </div>
      <div className="mt-2 flex items-center gap-2">
        <Button
          size="sm"
          disabled={!canApply}
          onClick={() => {
            onApply(filterText);
            onApplySort(sortText);
          }}
        >
          Apply
        </Button>
        {(conditions.length > 0 || sorts.length > 0) && (
          <Button
            size="sm"
            variant="ghost"
            onClick={() => {
              // Both calls land in the one request the browser batches, so no page is
              // loaded with the old filter and the new (empty) sort.
              setConditions([]);
              setSorts([]);
              onClear();
              onApplySort(null);
            }}
          >
            Clear
          </Button>
        )}
        <span className="text-text-muted">
          {enabledConditions} {enabledConditions === 1 ? 'filter' : 'filters'} · {enabledSorts} {enabledSorts === 1 ? 'sort' : 'sorts'}
        </span>
        <button type="button" className="ml-auto text-text-muted hover:text-text-primary" onClick={() => setShowJson((v) => !v)}>
          JSON
        </button>
      </div>
      {showJson && (
        <pre className="mt-2 max-h-40 overflow-auto rounded bg-bg-primary p-2 font-mono text-[11px]" data-testid="filter-json">
          {`db.collection.find(${pretty})${sortText ? `.sort(${sortText})` : ''}`}
        </pre>
      )}
    </div>
  );
}
