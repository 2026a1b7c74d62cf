// Quick open's catalog, prepared while the page is idle whenever the catalog in memory changes:
// with tens of thousands of objects, making the entries and the search structures on Ctrl+T,
// and ranking the first key typed into an empty box from all objects, each take longer than a
// frame. Done here a slice at a time between frames, opening the palette and its first key
// find them made; when the palette comes first, it makes whatever is missing itself.

import { useAppStore, type AppState } from '../../stores/appStore';
import { catalogParts, catalogPreparation, connectionFirstKeySteps, firstKeySteps, releaseCatalog } from './quickOpenModel';

/** Objects prepared per slice: about a millisecond of work. */
const SLICE = 1_000;
/** Below this much idle time left in a period, the next step waits for the next period. */
const MIN_LEFT_MS = 3;

interface Deadline {
  timeRemaining(): number;
}

type Schedule = (run: (deadline: Deadline) => void) => () => void;

const whenIdle: Schedule = (run) => {
  if (typeof requestIdleCallback === 'function') {
    const handle = requestIdleCallback(run);
    return () => cancelIdleCallback(handle);
  }
  const handle = setTimeout(() => run({ timeRemaining: () => 8 }), 20);
  return () => clearTimeout(handle);
};

const catalogChanged = (a: AppState, b: AppState) =>
  a.connections !== b.connections || a.activeConnectionId !== b.activeConnectionId || a.databaseObjects !== b.databaseObjects || a.connectionCache !== b.connectionCache;

/** Keeps quick open's catalog prepared ahead; returns the function that stops it. */
export function startQuickOpenWarmup(schedule: Schedule = whenIdle): () => void {
  let cancel: (() => void) | null = null;

  const begin = (state: AppState) => {
    cancel?.();
    cancel = null;
    const parts = catalogParts(state);
    if (parts.every((p) => p.objects.length === 0)) {
      releaseCatalog();
      return;
    }
    // The same catalog as before goes on where it was; its finished steps are skipped.
    const preparation = catalogPreparation(parts);
    let steps: Array<() => void> | null = null;
    const work = (deadline: Deadline) => {
      while (deadline.timeRemaining() > MIN_LEFT_MS) {
        if (!preparation.done) {
          preparation.step(SLICE);
          continue;
        }
        steps ??= [...firstKeySteps(preparation.entries), ...connectionFirstKeySteps(state.connections, state.activeConnectionId)];
        const next = steps.shift();
        if (!next) {
          cancel = null;
          return;
        }
        next();
      }
      cancel = schedule(work);
    };
    cancel = schedule(work);
  };

  const unsubscribe = useAppStore.subscribe((state, previous) => {
    if (catalogChanged(state, previous)) begin(state);
  });
  begin(useAppStore.getState());
  return () => {
    cancel?.();
    unsubscribe();
  };
}
