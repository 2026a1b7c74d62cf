// The running query's elapsed time in the status row.

import { useEffect, useRef, useState } from 'react';
import { formatDuration } from './summaries';

/**
 * When the current run began (executing, then streaming, counts as one run); 0 when idle.
 * `run` names the run: one begun while the previous is still running (the tab never goes idle
 * between them) starts the count again.
 */
export function useRunStart(running: boolean, run: number): number {
  const start = useRef({ running: false, at: 0, run });
  if (running && (!start.current.running || start.current.run !== run)) start.current = { running: true, at: Date.now(), run };
  else if (!running && start.current.running) start.current = { running: false, at: 0, run };
  return start.current.at;
}

/**
 * The running query's elapsed time, updated every 100 ms. It ticks on its own, so the tick
 * redraws this text alone and not the whole view (which may be drawing a run's first rows).
 */
export function ElapsedTime({ since }: { since: number }) {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), 100);
    return () => clearInterval(timer);
  }, [since]);
  return <span>{formatDuration(Math.max(0, now - since))}</span>;
}
