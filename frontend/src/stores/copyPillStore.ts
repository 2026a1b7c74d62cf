// The copy pill: one small capsule confirming a copy or a quick action. The counter
// grows with every show, so that the same text shown again restarts the pill.

import { create } from 'zustand';

interface CopyPillState {
  message: string | null;
  isError: boolean;
  counter: number;
  showPill(message?: string): void;
  showPillError(message?: string): void;
  showCopied(message?: string): void;
  showCopyFailed(message?: string): void;
  clear(): void;
}

export const useCopyPillStore = create<CopyPillState>()((set) => ({
  message: null,
  isError: false,
  counter: 0,
  showPill: (message = 'Done!') => set((s) => ({ message, isError: false, counter: s.counter + 1 })),
  showPillError: (message = 'Something went wrong') => set((s) => ({ message, isError: true, counter: s.counter + 1 })),
  showCopied: (message = 'Copied!') => set((s) => ({ message, isError: false, counter: s.counter + 1 })),
  showCopyFailed: (message = 'Copy failed') => set((s) => ({ message, isError: true, counter: s.counter + 1 })),
  clear: () => set({ message: null }),
}));
