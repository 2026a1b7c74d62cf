// The table shown while a table's first page loads: its columns (or six blank ones) over
// shimmering bars of varied widths that start one after another.

import { placeholderDelayMs, placeholderWidth } from './tablePaging';

export const PLACEHOLDER_MAX_ROWS = 24;

export function LoadingPlaceholder({ columns, rows }: { columns: readonly string[]; rows: number }) {
  const names = columns.length > 0 ? columns : Array.from({ length: 6 }, () => '');
  const count = Math.min(rows, PLACEHOLDER_MAX_ROWS);
  return (
    <div role="status" aria-busy="true" aria-label="Loading table data" className="h-full overflow-hidden bg-bg-primary" data-testid="table-loading">
      <table className="table-fixed border-separate border-spacing-0 text-xs" style={{ width: 48 + 36 + 180 * names.length }}>
        <colgroup>
          <col style={{ width: 48 }} />
          <col style={{ width: 36 }} />
          {names.map((_, i) => (
            <col key={i} style={{ width: 180 }} />
          ))}
        </colgroup>
        <thead>
          <tr className="h-[29px] bg-bg-secondary text-left text-text-muted">
            <th className="border-b border-border-default px-2 text-right font-normal">#</th>
            <th className="border-b border-border-default" />
            {names.map((n, i) => (
              <th key={i} className="truncate border-b border-border-default px-2 font-semibold text-text-secondary">
                {n}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {Array.from({ length: count }, (_, r) => (
            <tr key={r} className={r % 2 === 1 ? 'bg-bg-secondary/40' : undefined} style={{ height: 29 }}>
              <td />
              <td />
              {names.map((_, c) => (
                <td key={c} className="px-2">
                  <div
                    className="h-2.5 animate-pulse rounded bg-bg-tertiary"
                    style={{ width: `${placeholderWidth(r, c)}%`, animationDelay: `${placeholderDelayMs(r, c)}ms` }}
                  />
                </td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}
