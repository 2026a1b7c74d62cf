// The assistant's way to the open table viewers: read a viewer's state, apply filters and a
// sort, change its page. Every operation takes a tab id or null for the active tab and goes
// through the table viewers' own registry, where each mounted viewer registers itself and
// checks what it is handed.

import { createId } from '../lib/ids';
import { useTableViewerRegistry, type ApplyFiltersPayload, type ViewerState } from '../stores/tableViewerRegistry';

export interface ViewerFilter {
  column: string;
  operator: string;
  value: string;
  enabled: boolean;
  [member: string]: unknown;
}

export interface ViewerSort {
  id?: string;
  column: string;
  direction: string;
  enabled?: boolean;
}

export interface TableViewerState {
  tableName: string;
  schema: string;
  filters: ViewerFilter[];
  sorts: ViewerSort[];
  page: number;
  pageSize: number;
  totalRows: number | null;
}

/** A viewer written against the assistant's own shape (tests, and any view without a registry entry of its own). */
export interface TableViewerHandle {
  getState(): TableViewerState;
  /** New filters and sorts, reloaded from page 1. */
  setFiltersAndSorts(filters: ViewerFilter[], sorts: ViewerSort[]): void;
  goToPage(page: number): void;
}

function targetPageOf(direction: unknown, page: number, pageSize: number, totalRows: number | null): number {
  const lastPage = totalRows === null ? null : Math.max(1, Math.ceil(totalRows / Math.max(1, pageSize)));
  let target: number;
  if (typeof direction === 'number') target = direction;
  else if (direction === 'next') target = page + 1;
  else if (direction === 'prev') target = Math.max(1, page - 1);
  else if (direction === 'first') target = 1;
  else if (direction === 'last') target = lastPage ?? page;
  else target = page;
  return lastPage === null ? Math.max(1, target) : Math.min(lastPage, Math.max(1, target));
}

function asViewerState(state: ViewerState): TableViewerState {
  return {
    ...state,
    schema: state.schema || 'public',
    filters: state.filters as ViewerFilter[],
    sorts: state.sorts as ViewerSort[],
  };
}

export const tableViewers = {
  /** Registers a handle in the viewers' registry under its tab id; returns the unregistration. */
  register(tabId: string, handle: TableViewerHandle): () => void {
    const registry = useTableViewerRegistry.getState();
    const operations = {
      getState: (): ViewerState => handle.getState(),
      applyFilters(payload: ApplyFiltersPayload) {
        const state = handle.getState();
        const given = payload.filters as ViewerFilter[];
        const filters = payload.clearExisting ? given : [...state.filters, ...given];
        const sorts = payload.sort ? [{ direction: 'ASC', ...payload.sort, id: createId('sort'), enabled: true }] : state.sorts;
        handle.setFiltersAndSorts(filters, sorts);
      },
      navigatePage(direction: unknown) {
        const { page, pageSize, totalRows } = handle.getState();
        const target = targetPageOf(direction, page, pageSize, totalRows);
        if (target !== page) handle.goToPage(target);
      },
    };
    registry.registerViewer(tabId, operations);
    return () => {
      if (useTableViewerRegistry.getState().viewers.get(tabId)?.getState === operations.getState) registry.unregisterViewer(tabId);
    };
  },
  getViewerState(tabId: string | null): TableViewerState | null {
    const state = useTableViewerRegistry.getState().getViewerState(tabId);
    return state ? asViewerState(state) : null;
  },
  applyFilters(tabId: string | null, change: { filters: ViewerFilter[]; sort?: ViewerSort | null; clearExisting: boolean }): boolean {
    return useTableViewerRegistry.getState().applyFilters(tabId, {
      filters: change.filters,
      sort: change.sort ? { column: change.sort.column, direction: change.sort.direction } : undefined,
      clearExisting: change.clearExisting,
    });
  },
  navigatePage(tabId: string | null, direction: number | string): boolean {
    return useTableViewerRegistry.getState().navigatePage(tabId, direction);
  },
};
