import { beforeEach, describe, expect, it } from 'vitest';
import { initialAppData, useAppStore } from '../../stores/appStore';
import { recallViewer, rememberViewer, type ViewerMemory } from './viewerMemory';

const memory: ViewerMemory = {
  filters: [],
  sorts: [],
  page: 3,
  pageSize: 50,
  totalRows: 500,
  exactTotal: true,
  countedWhere: 'WHERE "aid" <= 500',
  visibleColumns: ['aid'],
  showFilters: true,
  viewMode: 'data',
  edits: { pendingChanges: new Map(), newRows: [] },
  scrollTop: 120,
  scrollLeft: 0,
};

describe('what a table viewer keeps while its tab is open', () => {
  beforeEach(() => useAppStore.setState(initialAppData()));

  it('is given back to the same tab, and goes when the tab closes', () => {
    const id = useAppStore.getState().openTableTab('c1', 'accounts', 'public');
    rememberViewer(id, memory);
    expect(recallViewer(id)).toEqual(memory);
    useAppStore.getState().removeTab(id);
    expect(recallViewer(id)).toBeUndefined();
    // A viewer that goes after its tab closed leaves nothing behind.
    rememberViewer(id, memory);
    expect(recallViewer(id)).toBeUndefined();
  });
});
