// The assistant's way to the open table viewers: read a viewer's state, apply filters and a
// sort, change its page. Viewers register by tab id; every operation takes a tab id or null
// for the active tab. This is the one module to point at the table viewer's own registry.

import { createId } from '../lib/ids';
import { useAppStore } from '../stores/appStore';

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

/** What a mounted viewer hands over. */
export interface TableViewerHandle {
  getState(): TableViewerState;
  /** New filters and sorts, reloaded from page 1. */
  setFiltersAndSorts(filters: ViewerFilter[], sorts: ViewerSort[]): void;
  goToPage(page: number): void;
}

const viewers = new Map<string, TableViewerHandle>();

function viewerOf(tabId: string | null): TableViewerHandle | undefined {
  const id = tabId ?? useAppStore.getState().activeTabId;
  return id === null ? undefined : viewers.get(id);
}

export const tableViewers = {
  register(tabId: string, handle: TableViewerHandle): () => void {
    viewers.set(tabId, handle);
    return () => {
      if (viewers.get(tabId) === handle) viewers.delete(tabId);
    };
  },
  getViewerState(tabId: string | null): TableViewerState | null {
    const state = viewerOf(tabId)?.getState();
    return state ? { ...state, schema: state.schema || 'public' } : null;
  },
  applyFilters(tabId: string | null, change: { filters: ViewerFilter[]; sort?: ViewerSort | null; clearExisting: boolean }): boolean {
    const viewer = viewerOf(tabId);
    if (!viewer) return false;
    const state = viewer.getState();
    const filters = change.clearExisting ? change.filters : [...state.filters, ...change.filters];
    const sorts = change.sort ? [{ ...change.sort, id: createId('sort'), enabled: true }] : state.sorts;
    viewer.setFiltersAndSorts(filters, sorts);
    return true;
  },
  navigatePage(tabId: string | null, direction: number | string): boolean {
    const viewer = viewerOf(tabId);
    if (!viewer) return false;
    const { page, pageSize, totalRows } = viewer.getState();
    const lastPage = totalRows === null ? null : Math.max(1, Math.ceil(totalRows / Math.max(1, pageSize)));
    let target: number;
    if (typeof direction === 'number') target = direction;
    else if (direction === 'next') target = page + 1;
    else if (direction === 'prev') target = Math.max(1, page - 1);
    else if (direction === 'first') target = 1;
    else if (direction === 'last') target = lastPage ?? page;
    else target = page;
    target = lastPage === null ? Math.max(1, target) : Math.min(lastPage, Math.max(1, target));
    if (target !== page) viewer.goToPage(target);
    return true;
  },
};
