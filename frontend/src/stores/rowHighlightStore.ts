// Row highlights: rows just updated or inserted, per table key, for 3,500 ms.

import { create } from 'zustand';

export type HighlightType = 'updated' | 'inserted';

export interface RowHighlight {
  pkValue: string;
  type: HighlightType;
  timestamp: number;
}

export const HIGHLIGHT_DURATION_MS = 3500;

interface RowHighlightState {
  highlights: Map<string, Map<string, RowHighlight>>;
  addHighlights(tableKey: string, entries: { pkValue: string; type: HighlightType }[]): void;
  clearHighlights(tableKey: string): void;
  clearAllHighlights(): void;
}

const clearTimers = new Map<string, ReturnType<typeof setTimeout>>();

export const useRowHighlightStore = create<RowHighlightState>()((set, get) => ({
  highlights: new Map(),
  addHighlights(tableKey, entries) {
    const now = Date.now();
    const rows = new Map<string, RowHighlight>();
    for (const e of entries) rows.set(e.pkValue, { pkValue: e.pkValue, type: e.type, timestamp: now });
    const highlights = new Map(get().highlights);
    highlights.set(tableKey, rows);
    set({ highlights });
    const pending = clearTimers.get(tableKey);
    if (pending !== undefined) clearTimeout(pending);
    clearTimers.set(
      tableKey,
      setTimeout(() => {
        clearTimers.delete(tableKey);
        get().clearHighlights(tableKey);
      }, HIGHLIGHT_DURATION_MS),
    );
  },
  clearHighlights(tableKey) {
    if (!get().highlights.has(tableKey)) return;
    const highlights = new Map(get().highlights);
    highlights.delete(tableKey);
    set({ highlights });
  },
  clearAllHighlights() {
    for (const timer of clearTimers.values()) clearTimeout(timer);
    clearTimers.clear();
    set({ highlights: new Map() });
  },
}));
