import { afterEach, describe, expect, it, vi } from 'vitest';
import { createFilterId, createId, createPresetId, createSortId } from './ids';

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

describe('createId', () => {
  afterEach(() => vi.unstubAllGlobals());

  it('returns a bare UUID v4 without a prefix', () => {
    expect(createId()).toMatch(UUID);
    expect(createId()).not.toBe(createId());
  });

  it('puts the prefix in front with a hyphen', () => {
    const id = createId('qs');
    expect(id.startsWith('qs-')).toBe(true);
    expect(id.slice(3)).toMatch(UUID);
    expect(createFilterId()).toMatch(/^filter-/);
    expect(createPresetId()).toMatch(/^preset-/);
    expect(createSortId()).toMatch(/^sort-/);
  });

  it('falls back to time and randomness without a cryptographic source', () => {
    vi.stubGlobal('crypto', undefined);
    expect(createId('log')).toMatch(/^log-\d+-[0-9a-z]{1,9}$/);
  });
});
