// The assistant's way to the open table viewers: read a viewer's state, apply filters and a
// sort, change its page. Every operation takes a tab id or null for the active tab and goes
// through the table viewers' own registry, where each mounted viewer registers itself and
// checks what it is handed.

import { useTableViewerRegistry, type ViewerState } from '../stores/tableViewerRegistry';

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

function asViewerState(state: ViewerState): TableViewerState {
  return {
    ...state,
    schema: state.schema || 'public',
    filters: state.filters as ViewerFilter[],
    sorts: state.sorts as ViewerSort[],
  };
}

export const tableViewers = {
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
