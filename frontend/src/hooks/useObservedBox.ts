// The last size a resize observer reported for an element, kept in a ref so that the element's
// owner does not redraw when it changes. A view that is about to draw something sized by this
// box reads it instead of asking the page for its layout, which would lay the page out in the
// middle of drawing.

import { useEffect, useRef, type RefObject } from 'react';
import { scrollbarWidth } from '../lib/scrollbarWidth';

export interface Box {
  width: number;
  height: number;
}

export function useObservedBox(ref: RefObject<HTMLElement | null>): RefObject<Box | null> {
  const box = useRef<Box | null>(null);
  useEffect(() => {
    const element = ref.current;
    if (!element || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver((entries) => {
      const rect = entries[entries.length - 1]?.contentRect;
      if (!rect) return;
      box.current = rect.width > 0 && rect.height > 0 ? { width: Math.round(rect.width), height: Math.round(rect.height) } : null;
      // The layout is clean in this callback: the one measuring of the scrollbar costs nothing here.
      scrollbarWidth();
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, [ref]);
  return box;
}
