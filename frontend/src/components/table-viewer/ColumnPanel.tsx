// The column-visibility panel of the table viewer: one toggle per column, show all / hide all.

import { Check } from 'lucide-react';
import { cn } from '../../lib/classNames';

export interface ColumnPanelProps {
  columns: readonly string[];
  visible: ReadonlySet<string>;
  onToggle: (column: string) => void;
  onShowAll: (show: boolean) => void;
}

export function ColumnPanel({ columns, visible, onToggle, onShowAll }: ColumnPanelProps) {
  const shown = columns.filter((c) => visible.has(c)).length;
  const all = shown === columns.length;
  return (
    <div className="shrink-0 border-b border-border-default bg-bg-secondary px-3 py-2 text-xs" data-testid="column-panel">
      <div className="mb-1.5 flex items-center gap-2">
        <span className="font-semibold text-text-primary">Visible Columns</span>
        <span className="text-text-muted">
          {shown} of {columns.length}
        </span>
        <button type="button" className="ml-auto rounded px-1.5 text-accent-primary hover:bg-bg-hover" onClick={() => onShowAll(!all)}>
          {all ? 'Hide all' : 'Show all'}
        </button>
      </div>
      <div className="flex flex-wrap gap-1">
        {columns.map((c) => {
          const on = visible.has(c);
          return (
            <button
              key={c}
              type="button"
              aria-pressed={on}
              onClick={() => onToggle(c)}
              className={cn('flex items-center gap-1 rounded border px-1.5 py-0.5', on ? 'border-accent-primary/40 bg-accent-primary-muted text-text-primary' : 'border-border-default text-text-muted')}
            >
              <span className="flex h-3 w-3 items-center justify-center">{on && <Check className="h-3 w-3" />}</span>
              {c}
            </button>
          );
        })}
      </div>
    </div>
  );
}
