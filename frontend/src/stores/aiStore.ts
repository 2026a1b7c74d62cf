// The assistant's page store as the frame and the dock use it: whether the panel is open, and
// whether the mounted assistant panel has taken over Mod+K (until then the frame toggles it).

import { create } from 'zustand';

interface AiState {
  isOpen: boolean;
  isMinimized: boolean;
  /** Set by the assistant panel while it listens for Mod+K itself. */
  panelHandlesShortcut: boolean;
  toggle(): void;
  setOpen(open: boolean): void;
  setPanelHandlesShortcut(handles: boolean): void;
}

export const useAiStore = create<AiState>()((set) => ({
  isOpen: false,
  isMinimized: false,
  panelHandlesShortcut: false,
  toggle: () => set((s) => ({ isOpen: !s.isOpen, isMinimized: false })),
  setOpen: (open) => set({ isOpen: open, isMinimized: false }),
  setPanelHandlesShortcut: (handles) => set({ panelHandlesShortcut: handles }),
}));
