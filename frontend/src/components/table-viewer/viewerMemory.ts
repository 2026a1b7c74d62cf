// What a table viewer keeps of itself while its tab is open. The main area drops every view when
// it shows an empty state (the user switched to a connection without tabs, say), and a viewer
// made again for the same tab takes back its filters, sorts, page, columns, scroll and unsaved
// edits from here.
// An entry goes when its tab closes.

import { tabMemory } from '../../stores/tabMemory';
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

const memories = tabMemory<ViewerMemory>();

/** Keeps the viewer's state for its tab; a tab already closed keeps nothing. */
export const rememberViewer = (tabId: string, memory: ViewerMemory): void => memories.keep(tabId, memory);

export const recallViewer = (tabId: string): ViewerMemory | undefined => memories.recall(tabId);
