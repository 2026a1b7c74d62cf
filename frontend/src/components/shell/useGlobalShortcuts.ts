import { useEffect } from 'react';
import { runGlobalShortcut } from './globalShortcuts';

/** The frame's key-down listeners on the window for the life of the frame: one per phase. */
export function useGlobalShortcuts(): void {
  useEffect(() => {
    const early = (event: KeyboardEvent) => {
      if (!runGlobalShortcut(event, undefined, 'capture')) return;
      event.preventDefault();
      event.stopPropagation();
    };
    const onKey = (event: KeyboardEvent) => {
      if (runGlobalShortcut(event)) event.preventDefault();
    };
    window.addEventListener('keydown', early, { capture: true });
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('keydown', early, { capture: true });
      window.removeEventListener('keydown', onKey);
    };
  }, []);
}
