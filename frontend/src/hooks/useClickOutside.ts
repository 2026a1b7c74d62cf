import { useEffect, type RefObject } from 'react';
import { useLatest } from './useLatest';

/** While enabled, a mouse press anywhere in the document outside the element calls the latest handler. */
export function useClickOutside<T extends Element>(ref: RefObject<T | null>, handler: (event: MouseEvent) => void, enabled = true): void {
  const latest = useLatest(handler);
  useEffect(() => {
    if (!enabled) return;
    const onMouseDown = (event: MouseEvent) => {
      const element = ref.current;
      if (element && event.target instanceof Node && !element.contains(event.target)) latest.current(event);
    };
    document.addEventListener('mousedown', onMouseDown);
    return () => document.removeEventListener('mousedown', onMouseDown);
  }, [ref, enabled, latest]);
}
