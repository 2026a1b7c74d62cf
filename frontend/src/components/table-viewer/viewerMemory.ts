// What a table viewer keeps of itself while its tab is open. The main area drops every view when
// it shows an empty state (the user switched to a connection without tabs, say), and a viewer
// made again for the same tab takes back its filters, sorts, page, columns, scroll and unsaved
// edits from here.
// An entry goes when its tab closes.

import { useAppStore } from '../../stores/appStore';
import type { KeptEdits } from '../results/usePendingEdits';
import type { FilterRowState, SortRowState } from './filterOperators';

export interface ViewerMemory {
  filters: FilterRowState[];
  sorts: SortRowState[];
  page: number;
  pageSize: number;
  totalRows: number | null;
  /** The total was counted (not estimated) for the WHERE text `countedWhere`. */
  exactTotal: boolean;
  countedWhere: string;
  /** Null until the columns were known. */
  visibleColumns: string[] | null;
  showFilters: boolean;
  viewMode: 'data' | 'structure';
  scrollTop: number;
  scrollLeft: number;
  /** The edits not saved yet, on the rows of the page the tab still holds. */
  edits: KeptEdits;
}

const memories = new Map<string, ViewerMemory>();

const isOpen = (tabId: string) => useAppStore.getState().tabs.some((t) => t.data.id === tabId);

/** Keeps the viewer's state for its tab; a tab already closed keeps nothing. */
export function rememberViewer(tabId: string, memory: ViewerMemory): void {
  if (isOpen(tabId)) memories.set(tabId, memory);
  else memories.delete(tabId);
}

export function recallViewer(tabId: string): ViewerMemory | undefined {
  return memories.get(tabId);
}

useAppStore.subscribe((state, previous) => {
  if (state.tabs === previous.tabs || memories.size === 0) return;
  const open = new Set(state.tabs.map((t) => t.data.id));
  for (const id of [...memories.keys()]) if (!open.has(id)) memories.delete(id);
});
