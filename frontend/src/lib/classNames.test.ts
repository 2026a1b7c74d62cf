import { describe, expect, it } from 'vitest';
import { mergeClassNames } from './classNames';

describe('mergeClassNames', () => {
  it('flattens texts, lists and condition maps and drops false values', () => {
    expect(mergeClassNames('a', ['b', false && 'c'], { d: true, e: false }, null, undefined)).toBe('a b d');
  });
  it('lets the last utility of a group win', () => {
    expect(mergeClassNames('px-2 py-1', 'px-4')).toBe('py-1 px-4');
    expect(mergeClassNames('bg-bg-primary', 'bg-bg-secondary')).toBe('bg-bg-secondary');
  });
});
