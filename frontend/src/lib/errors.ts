import { stringifyJsonLossless } from './losslessJson';

// Turning anything thrown into one message text (`toError`), by the first rule
// that applies.

const UNKNOWN = 'An unknown error occurred';

export function toError(value: unknown): string {
  if (typeof value === 'string') return value; // 1
  if (value instanceof Error) return value.message; // 2
  if (value !== null && typeof value === 'object') {
    const record = value as Record<string, unknown>;
    if (typeof record.message === 'string') {
      // 3
      return typeof record.detail === 'string' ? `${record.message}: ${record.detail}` : record.message;
    }
    if ('error' in record) return toError(record.error); // 4
    if (typeof record.detail === 'string') return record.detail; // 5
    let json: string | undefined;
    try {
      json = stringifyJsonLossless(value);
    } catch {
      json = undefined;
    }
    if (typeof json === 'string') return json.length <= 200 ? json : `${json.slice(0, 200)}...`; // 6
  }
  return UNKNOWN; // 7
}

/** A new error whose message is `toError` of the value. */
export function wrapError(value: unknown): Error {
  return new Error(toError(value));
}
