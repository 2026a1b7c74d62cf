// Cards drawn a few per frame. A page of large documents would otherwise draw every visible
// card in one commit, which can take longer than several frames. Each commit draws at most a
// budget of cards not drawn before; the budget doubles after a quick commit and halves after
// a slow one, so small documents fill the view within a frame or two and large ones come in
// one per frame while the page keeps painting.

import { useLayoutEffect, useReducer, useRef } from 'react';

/** A commit quicker than this lets the next draw twice as many new cards. */
const QUICK_COMMIT_MS = 6;
/** A commit slower than this halves the number. */
const SLOW_COMMIT_MS = 16;
const MOST_PER_COMMIT = 64;

export interface ProgressiveOptions {
  now?: () => number;
  nextFrame?: (callback: () => void) => unknown;
}

interface DrawState {
  key: unknown;
  drawn: Set<number>;
  perCommit: number;
}

/**
 * Which of the `wanted` indexes (the cards in view) may be drawn in this render. Everything
 * starts again when `resetKey` changes (a new page).
 */
export function useProgressiveDraw(resetKey: unknown, wanted: readonly number[], options: ProgressiveOptions = {}): (index: number) => boolean {
  const now = options.now ?? (() => performance.now());
  const nextFrame = options.nextFrame ?? ((callback: () => void) => requestAnimationFrame(() => callback()));
  const state = useRef<DrawState>({ key: resetKey, drawn: new Set(), perCommit: 1 });
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  if (state.current.key !== resetKey) state.current = { key: resetKey, drawn: new Set(), perCommit: 1 };
  const current = state.current;
  const renderStart = now();

  let added = 0;
  for (const index of wanted) {
    if (current.drawn.has(index)) continue;
    if (added === current.perCommit) break;
    current.drawn.add(index);
    added++;
  }
  const waiting = wanted.some((index) => !current.drawn.has(index));

  useLayoutEffect(() => {
    if (added === 0) return;
    const took = now() - renderStart;
    if (took < QUICK_COMMIT_MS) current.perCommit = Math.min(MOST_PER_COMMIT, current.perCommit * 2);
    else if (took > SLOW_COMMIT_MS) current.perCommit = Math.max(1, Math.floor(current.perCommit / 2));
  });
  useLayoutEffect(() => {
    if (!waiting) return;
    let live = true;
    nextFrame(() => live && redraw());
    return () => {
      live = false;
    };
  });

  return (index) => current.drawn.has(index);
}
