// The open table viewers by tab id, so that code outside a viewer (the assistant) can filter
// it, read its paging state and move between its pages. The map is changed in place: nothing
// draws from it, so registering never re-renders anyone.

import { create } from 'zustand';
import { useAppStore } from './appStore';

export interface ViewerFilterInput {
  column: string;
  operator: string;
  value?: string;
  value2?: string;
  enabled?: boolean;
  logicalOperator?: string;
}

export interface ApplyFiltersPayload {
  filters: ViewerFilterInput[];
  sort?: { column: string; direction?: string };
  clearExisting?: boolean;
}

export interface ViewerState {
  tableName: string;
  schema: string;
  filters: unknown[];
  sorts: unknown[];
  page: number;
  pageSize: number;
  totalRows: number | null;
}

export type PageDirection = 'next' | 'prev' | 'first' | 'last' | number;

export interface ViewerOperations {
  applyFilters(payload: ApplyFiltersPayload): void;
  getState(): ViewerState;
  navigatePage(direction: PageDirection | unknown): void;
}

export interface RegisteredViewer extends ViewerOperations {
  tabId: string;
}

interface RegistryState {
  viewers: Map<string, RegisteredViewer>;
  registerViewer(tabId: string, operations: ViewerOperations): void;
  unregisterViewer(tabId: string): void;
  applyFilters(tabId: string | null | undefined, payload: ApplyFiltersPayload): boolean;
  getViewerState(tabId?: string | null): ViewerState | null;
  navigatePage(tabId: string | null | undefined, direction: PageDirection | unknown): boolean;
}

export const useTableViewerRegistry = create<RegistryState>()((_set, get) => {
  // The given tab id only; without one, the active tab.
  const find = (tabId: string | null | undefined): RegisteredViewer | undefined => {
    const id = tabId ?? useAppStore.getState().activeTabId;
    return id ? get().viewers.get(id) : undefined;
  };
  return {
    viewers: new Map(),
    registerViewer(tabId, operations) {
      get().viewers.set(tabId, { tabId, ...operations });
    },
    unregisterViewer(tabId) {
      get().viewers.delete(tabId);
    },
    applyFilters(tabId, payload) {
      const viewer = find(tabId);
      if (!viewer) return false;
      viewer.applyFilters(payload);
      return true;
    },
    getViewerState(tabId) {
      return find(tabId)?.getState() ?? null;
    },
    navigatePage(tabId, direction) {
      const viewer = find(tabId);
      if (!viewer) return false;
      viewer.navigatePage(direction);
      return true;
    },
  };
});
