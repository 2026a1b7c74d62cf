// What the query editor needs to offer its result as charts: the "Table"/"Chart" switch and the
// chart view, loaded on first use, given the rows in the grid's current order.

import { lazy, Suspense, useMemo } from 'react';
import { Loader2 } from 'lucide-react';
import type { Column, Row } from '../../types';
import { cn } from '../../lib/classNames';

export type ResultView = 'table' | 'chart';

const ChartView = lazy(() => import('./ChartView'));

export function ResultViewSwitch({ value, onChange }: { value: ResultView; onChange(view: ResultView): void }) {
  return (
    <div className="flex items-center rounded-md border border-border-default p-0.5 text-xs" role="group" aria-label="Result view">
      {(['table', 'chart'] as const).map((v) => (
        <button
          key={v}
          type="button"
          aria-pressed={value === v}
          className={cn('rounded px-2 py-0.5', value === v ? 'bg-bg-tertiary text-text-primary' : 'text-text-secondary hover:text-text-primary')}
          onClick={() => onChange(v)}
        >
          {v === 'table' ? 'Table' : 'Chart'}
        </button>
      ))}
    </div>
  );
}

export function ChartSlot({ columns, rows, order }: { columns: Column[]; rows: Row[]; order: number[] | null }) {
  const ordered = useMemo(() => (order ? order.map((i) => rows[i]) : rows), [rows, order]);
  return (
    <Suspense
      fallback={
        <div className="flex h-full items-center justify-center">
          <Loader2 className="h-4 w-4 animate-spin text-text-muted" aria-hidden="true" />
        </div>
      }
    >
      <ChartView columns={columns} rows={ordered} hasData={columns.length > 0 && rows.length > 0} />
    </Suspense>
  );
}
