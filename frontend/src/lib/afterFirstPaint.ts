// The first screen is drawn from the entry chunk alone. Everything else waits until that frame
// has been painted, then is fetched at once (not on the first click), so that it is there a
// moment later for a user in a hurry.

import { Suspense, createElement, lazy, useEffect, useState, type ComponentType, type ReactNode } from 'react';

// Without word from the first screen (a part drawn on its own), or in a page opened in the
// background, which gets no animation frames, the rest loads after this long anyway.
const UNSIGNALLED_FALLBACK_MS = 200;

let resolvePainted: () => void = () => {};
const painted = new Promise<void>((resolve) => (resolvePainted = resolve));
let paintedYet = false;
void painted.then(() => (paintedYet = true));
let waiting = false;
const loaders: (() => Promise<unknown>)[] = [];
let loadingEverything = false;

/** Settles once the first screen has been painted. */
export function firstPaintDone(): Promise<void> {
  if (!waiting) {
    waiting = true;
    setTimeout(resolvePainted, UNSIGNALLED_FALLBACK_MS);
  }
  return painted;
}

/**
 * Called by the first screen once it is in the document (from an effect): the next frame's
 * callback runs after that screen's first paint, and the task it queues after that frame's own.
 */
export function firstScreenCommitted(): void {
  void firstPaintDone();
  const afterFrame = () => setTimeout(resolvePainted, 0);
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(afterFrame);
  else afterFrame();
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

/**
 * Draws `fallback` until the first screen has been painted, then `children` inside a Suspense
 * boundary with the same fallback. The parts loaded after the first paint are not even asked
 * for by the first render: each one asked for there would suspend it, and React would then
 * render the suspended parts again to warm them, all before the first frame.
 */
export function AfterFirstPaint({ fallback = null, children }: { fallback?: ReactNode; children: ReactNode }) {
  const [ready, setReady] = useState(paintedYet);
  useEffect(() => {
    if (ready) return;
    let live = true;
    void firstPaintDone().then(() => live && setReady(true));
    return () => {
      live = false;
    };
  }, [ready]);
  return ready ? createElement(Suspense, { fallback }, children) : fallback;
}
