// The schedule of update checks: once 5 s after the first start, then every 6 h
// from that start. Idempotent while started.

import { useUpdaterStore } from '../stores/updaterStore';

export const FIRST_CHECK_DELAY_MS = 5_000;
export const CHECK_INTERVAL_MS = 21_600_000;

let stopCurrent: (() => void) | null = null;

export function startUpdateChecks(): () => void {
  if (stopCurrent) return stopCurrent;
  const check = () => {
    void useUpdaterStore.getState().checkForUpdates();
  };
  const first = setTimeout(check, FIRST_CHECK_DELAY_MS);
  const every = setInterval(check, CHECK_INTERVAL_MS);
  const stop = () => {
    clearTimeout(first);
    clearInterval(every);
    if (stopCurrent === stop) stopCurrent = null;
  };
  stopCurrent = stop;
  return stop;
}
