import { useEffect } from 'react';
import { runGlobalShortcut } from './globalShortcuts';

/** One key-down listener on the window for the life of the frame. */
export function useGlobalShortcuts(): void {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (runGlobalShortcut(event)) event.preventDefault();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}
