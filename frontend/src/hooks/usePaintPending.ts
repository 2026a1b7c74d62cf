// Whether the page has yet to paint what it drew for `key`: true from the render in which a
// non-null key first appears until a frame has been painted after it. A view draws what must
// show first while it is true and the rest once it is false, so the first paint does not wait
// for the rest.

import { useEffect, useState } from 'react';

// A window that draws no frames (hidden, minimised) still gets the rest after this long.
const NO_FRAME_MS = 100;

export function usePaintPending(key: unknown): boolean {
  const [painted, setPainted] = useState<{ key: unknown } | null>(null);
  useEffect(() => {
    if (key === null || key === undefined) return;
    let frame = 0;
    let after: ReturnType<typeof setTimeout> | undefined;
    const done = () => setPainted((current) => (current?.key === key ? current : { key }));
    // The frame's callbacks run before its paint; a task queued from them runs after it.
    const fallback = setTimeout(done, NO_FRAME_MS);
    if (typeof requestAnimationFrame === 'function') {
      frame = requestAnimationFrame(() => {
        frame = 0;
        after = setTimeout(done, 0);
      });
    }
    return () => {
      clearTimeout(fallback);
      if (after !== undefined) clearTimeout(after);
      if (frame) cancelAnimationFrame(frame);
    };
  }, [key]);
  return key !== null && key !== undefined && painted?.key !== key;
}
