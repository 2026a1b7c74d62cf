import { invoke, invokeDeferred, type DeferredReply } from '../platform/bridge';
import { wrapError } from '../lib/errors';
import { logger } from '../lib/logger';

/** Calls one command, reports it to the logger, and throws `wrapError` of a failure. */
export async function callCommand<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  logger.debug(`→ ${cmd}`);
  try {
    const result = await invoke<T>(cmd, args);
    logger.success(`✓ ${cmd}`, Array.isArray(result) ? result.length : undefined);
    return result;
  } catch (error) {
    throw commandFailure(cmd, error);
  }
}

/** `callCommand` for a big reply: resolves once it has arrived, its value read later. */
export async function callCommandDeferred<T>(cmd: string, args: Record<string, unknown> = {}): Promise<DeferredReply<T>> {
  logger.debug(`→ ${cmd}`);
  try {
    const reply = await invokeDeferred<T>(cmd, args);
    logger.success(`✓ ${cmd}`);
    return reply;
  } catch (error) {
    throw commandFailure(cmd, error);
  }
}

function commandFailure(cmd: string, error: unknown): Error {
  logger.error(`✗ ${cmd}`, error);
  const wrapped = wrapError(error);
  // A refusal by the back end's safety gate carries the gate's analysis: kept for the dialog.
  if (error !== null && typeof error === 'object' && 'analysis' in error) {
    (wrapped as Error & { analysis?: unknown }).analysis = (error as { analysis: unknown }).analysis;
  }
  return wrapped;
}

/** null for a missing or empty value and for 0 (the "(empty → null)" mark). */
export function emptyToNull<T>(value: T | null | undefined): T | null {
  if (value === undefined || value === null) return null;
  if ((value as unknown) === '' || (value as unknown) === 0) return null;
  return value;
}

/** null only for a missing value ("(missing → null)"). */
export function missingToNull<T>(value: T | null | undefined): T | null {
  return value === undefined ? null : value;
}
