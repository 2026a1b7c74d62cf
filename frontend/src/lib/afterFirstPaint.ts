// The first screen is drawn from the entry chunk alone. Everything else waits until that frame
// has been painted, then is fetched at once (not on the first click), so that it is there a
// moment later for a user in a hurry.

import { lazy, type ComponentType } from 'react';

// A page opened in the background gets no animation frames: it loads the rest anyway.
const BACKGROUND_FALLBACK_MS = 200;

let painted: Promise<void> | null = null;
const loaders: (() => Promise<unknown>)[] = [];
let loadingEverything = false;

/** Settles once the frame being drawn now has been painted (first call starts the wait). */
export function firstPaintDone(): Promise<void> {
  painted ??= new Promise<void>((resolve) => {
    const timer = setTimeout(resolve, BACKGROUND_FALLBACK_MS);
    const afterFrame = () =>
      setTimeout(() => {
        clearTimeout(timer);
        resolve();
      }, 0);
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(afterFrame);
    else afterFrame();
  });
  return painted;
}

/** A loader that runs after the first paint, once, and is also run by `loadEverythingLater`. */
export function afterFirstPaint<T>(load: () => Promise<T>): () => Promise<T> {
  let loading: Promise<T> | null = null;
  const run = () => (loading ??= firstPaintDone().then(load));
  loaders.push(run);
  if (loadingEverything) void run();
  return run;
}

/** React.lazy over a module fetched after the first paint. */
export function lazyAfterFirstPaint<P extends object>(load: () => Promise<ComponentType<P>>) {
  const run = afterFirstPaint(load);
  return lazy(() => run().then((component) => ({ default: component })));
}

/** Fetches every module registered above once the first screen is painted. */
export function loadEverythingLater(): void {
  loadingEverything = true;
  void firstPaintDone().then(() => {
    for (const run of loaders) void run();
  });
}
