// Tells a view whether its tab is the one shown. The tab host keeps hidden views mounted, so a
// view that listens for keys on the window must act only while its tab is active.

import { createContext, useContext, useEffect, type ReactNode } from 'react';
import { useLatest } from '../../hooks/useLatest';
import { isCellEditorKey } from '../../lib/cellEditorKeys';

const TabActiveContext = createContext<boolean>(true);

export function TabActiveProvider({ active, children }: { active: boolean; children: ReactNode }) {
  return <TabActiveContext.Provider value={active}>{children}</TabActiveContext.Provider>;
}

/** True while the view's tab is shown (and outside any tab host). */
export function useTabActive(): boolean {
  return useContext(TabActiveContext);
}

/**
 * A window key-down listener that calls the latest handler only while the view's tab is active.
 * With `beforeGlobalShortcuts` it listens in the capture phase, so a view can take a key the
 * frame's shortcut table also binds by calling `preventDefault()` (the table then leaves it).
 * Keys pressed in a grid cell editor are the editor's own and never reach the handler, unless
 * `inCellEditors` is set (a view's save key, which saves what the other cells hold meanwhile).
 */
export function useActiveTabKeydown(handler: (event: KeyboardEvent) => void, options?: { beforeGlobalShortcuts?: boolean; inCellEditors?: boolean }): void {
  const active = useTabActive();
  const latest = useLatest(handler);
  const capture = options?.beforeGlobalShortcuts === true;
  const inCellEditors = options?.inCellEditors === true;
  useEffect(() => {
    if (!active) return;
    const onKey = (event: KeyboardEvent) => {
      if (inCellEditors || !isCellEditorKey(event)) latest.current(event);
    };
    window.addEventListener('keydown', onKey, { capture });
    return () => window.removeEventListener('keydown', onKey, { capture });
  }, [active, latest, capture, inCellEditors]);
}
