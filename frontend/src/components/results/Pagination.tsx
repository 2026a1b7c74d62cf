// The page bar under a paged grid: page size, the rows shown of the total, and page buttons.
// The rows' text follows the page size, at the left: the middle of the bar stays free for the
// floating dock, which stands over it.

import { ChevronLeft, ChevronRight, ChevronsLeft, ChevronsRight } from 'lucide-react';
import { cn } from '../../lib/classNames';

export const PAGE_SIZES = [50, 100, 200, 500, 1000];
export const DEFAULT_PAGE_SIZE = 100;
/** The bar's height (h-9). */
export const PAGINATION_HEIGHT_PX = 36;

export interface PaginationProps {
  page: number;
  pageSize: number;
  totalRows: number | null;
  /** The total is only a lower bound (its count failed): shown with "+", with no last page. */
  totalAtLeast?: boolean;
  totalPages: number;
  startRow: number;
  endRow: number;
  isLoading?: boolean;
  onPageChange: (page: number) => void;
  onPageSizeChange: (size: number) => void;
}

const n = (v: number) => v.toLocaleString();

export function Pagination({ page, pageSize, totalRows, totalAtLeast = false, totalPages, startRow, endRow, isLoading = false, onPageChange, onPageSizeChange }: PaginationProps) {
  const unknown = totalRows === null;
  const first = page <= 1 || isLoading;
  const last = unknown || page >= totalPages || isLoading;
  const button = 'flex h-6 w-6 items-center justify-center rounded text-text-secondary hover:bg-bg-hover disabled:pointer-events-none disabled:opacity-40';
  return (
    <div className="flex h-9 shrink-0 items-center gap-3 border-t border-border-default bg-bg-secondary px-3 text-xs text-text-secondary">
      <label className="flex items-center gap-1.5">
        Rows
        <select
          aria-label="Rows per page"
          disabled={isLoading}
          value={pageSize}
          onChange={(e) => onPageSizeChange(Number(e.target.value))}
          className="h-6 rounded border border-border-default bg-bg-primary px-1 text-xs"
        >
          {PAGE_SIZES.map((size) => (
            <option key={size} value={size}>
              {size}
            </option>
          ))}
        </select>
      </label>
      <div className="flex-1" data-testid="pagination-rows">
        {unknown ? (
          <span className="animate-pulse">Loading...</span>
        ) : totalRows === 0 ? (
          '0 rows'
        ) : (
          <span>
            {n(startRow)}–{n(endRow)} of {n(totalRows)}
            {totalAtLeast && '+'}
          </span>
        )}
      </div>
      <div className="flex items-center gap-1">
        <button type="button" aria-label="First page" title="First page" className={button} disabled={first} onClick={() => onPageChange(1)}>
          <ChevronsLeft className="h-3.5 w-3.5" />
        </button>
        <button type="button" aria-label="Previous page" title="Previous page" className={button} disabled={first} onClick={() => onPageChange(page - 1)}>
          <ChevronLeft className="h-3.5 w-3.5" />
        </button>
        <span className={cn('min-w-[4rem] text-center tabular-nums')}>
          {n(page)} / {unknown || totalAtLeast || totalPages === 0 ? '–' : n(totalPages)}
        </span>
        <button type="button" aria-label="Next page" title="Next page" className={button} disabled={last} onClick={() => onPageChange(page + 1)}>
          <ChevronRight className="h-3.5 w-3.5" />
        </button>
        <button type="button" aria-label="Last page" title="Last page" className={button} disabled={last || totalAtLeast} onClick={() => onPageChange(totalPages)}>
          <ChevronsRight className="h-3.5 w-3.5" />
        </button>
      </div>
    </div>
  );
}
