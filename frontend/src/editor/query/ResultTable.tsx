// A plain table of a result's rows: the stand-in for the full result grid, kept in this one
// component so that the grid can take its place. Headers toggle the local sort.

import type { Column, Row } from '../../types';
import type { SortSpec } from './sortRows';

const SHOWN_ROWS = 1000;

function cellText(value: unknown): string {
  if (value === null || value === undefined) return 'NULL';
  if (typeof value === 'object') return JSON.stringify(value, (_k, v) => (typeof v === 'bigint' ? v.toString() : v));
  return String(value);
}

export interface ResultTableProps {
  columns: Column[];
  rows: Row[];
  order: number[] | null;
  sorts: SortSpec[];
  onHeaderClick?(column: string, append: boolean): void;
}

export function ResultTable({ columns, rows, order, sorts, onHeaderClick }: ResultTableProps) {
  const count = Math.min(rows.length, SHOWN_ROWS);
  const shown: Row[] = [];
  for (let i = 0; i < count; i++) shown.push(rows[order ? order[i] : i]);
  return (
    <div className="h-full overflow-auto" data-testid="result-table">
      <table className="min-w-full border-collapse font-mono text-xs">
        <thead className="sticky top-0 bg-bg-secondary">
          <tr>
            <th className="border-b border-border-subtle px-2 py-1 text-right text-text-muted">#</th>
            {columns.map((column) => {
              const sort = sorts.find((s) => s.column === column.name && s.enabled);
              return (
                <th
                  key={column.name}
                  className="cursor-pointer select-none border-b border-border-subtle px-2 py-1 text-left font-semibold text-text-primary"
                  onClick={(event) => onHeaderClick?.(column.name, event.shiftKey)}
                >
                  {column.name}
                  {sort ? (sort.direction === 'ASC' ? ' ▲' : ' ▼') : ''}
                </th>
              );
            })}
          </tr>
        </thead>
        <tbody>
          {shown.map((row, index) => (
            <tr key={index} className="hover:bg-bg-hover">
              <td className="border-b border-border-subtle px-2 py-0.5 text-right text-text-muted">{index + 1}</td>
              {columns.map((column) => (
                <td key={column.name} className="max-w-[400px] truncate border-b border-border-subtle px-2 py-0.5 text-text-primary">
                  {cellText(row[column.name])}
                </td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
      {rows.length > SHOWN_ROWS && (
        <p className="px-2 py-1 text-xs text-text-muted">First {SHOWN_ROWS.toLocaleString()} rows shown</p>
      )}
    </div>
  );
}
