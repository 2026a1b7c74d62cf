// Identifiers of the page: a random version 4 UUID from the web view's
// cryptographic source, or time and randomness where that source is missing; an optional
// prefix goes in front with a hyphen.

function fallbackId(): string {
  return `${Date.now()}-${Math.random().toString(36).slice(2, 11)}`;
}

function uuidV4(): string {
  const c = globalThis.crypto as Crypto | undefined;
  if (c && typeof c.randomUUID === 'function') return c.randomUUID();
  if (c && typeof c.getRandomValues === 'function') {
    const b = c.getRandomValues(new Uint8Array(16));
    b[6] = (b[6] & 0x0f) | 0x40;
    b[8] = (b[8] & 0x3f) | 0x80;
    const h = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
    return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
  }
  return fallbackId();
}

export function createId(prefix?: string): string {
  const id = uuidV4();
  return prefix ? `${prefix}-${id}` : id;
}

export const createFilterId = (): string => createId('filter');
export const createPresetId = (): string => createId('preset');
export const createSortId = (): string => createId('sort');
