// A connect takes a while; the connection may be deleted before it is answered. Its session was
// then opened after the delete closed the ones it found, so nothing else would ever close it.

import { logger } from '../lib/logger';
import { connectionService } from '../services';
import { useAppStore } from './appStore';

/**
 * True when the connection is no longer in the list as its connect is answered: the caller then
 * leaves it alone (no active connection, structure or "Connected" notice for a deleted entry),
 * and its session is closed here.
 */
export function deletedWhileConnecting(id: string): boolean {
  if (!deletedMeanwhile(id)) return false;
  void connectionService.disconnect(id).catch((error: unknown) => logger.warn('Failed to close the session of a deleted connection', error));
  return true;
}

/** True when the connection is no longer in the list: for a failed connect, which opened no session. */
export function deletedMeanwhile(id: string): boolean {
  return !useAppStore.getState().connections.some((c) => c.id === id);
}
