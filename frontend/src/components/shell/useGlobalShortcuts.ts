import { useEffect } from 'react';
import { isCellEditorKey } from '../../lib/cellEditorKeys';
import { runGlobalShortcut } from './globalShortcuts';

/**
 * The frame's key-down listeners on the window for the life of the frame: one per phase. A key
 * pressed in a grid cell editor is that editor's own (see cellEditorKeys).
 */
export function useGlobalShortcuts(): void {
  useEffect(() => {
    const early = (event: KeyboardEvent) => {
      if (isCellEditorKey(event) || !runGlobalShortcut(event, undefined, 'capture')) return;
      event.preventDefault();
      event.stopPropagation();
    };
    const onKey = (event: KeyboardEvent) => {
      if (!isCellEditorKey(event) && runGlobalShortcut(event)) event.preventDefault();
    };
    window.addEventListener('keydown', early, { capture: true });
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('keydown', early, { capture: true });
      window.removeEventListener('keydown', onKey);
    };
  }, []);
}
