import { describe, expect, it } from 'vitest';
import { toError, wrapError } from './errors';

describe('toError', () => {
  it.each([
    ['a text', 'boom', 'boom'],
    ['an error object', new Error('bad'), 'bad'],
    ['message and detail', { message: 'Failed', detail: 'why' }, 'Failed: why'],
    ['message only (CommandError)', { message: 'Not connected to database' }, 'Not connected to database'],
    ['nested error object', { error: { message: 'inner' } }, 'inner'],
    ['nested error text', { error: 'inner text' }, 'inner text'],
    ['detail only', { detail: 'just detail' }, 'just detail'],
    ['numeric message with detail', { message: 42, detail: 'the detail' }, 'the detail'],
    ['other object', { code: 7 }, '{"code":7}'],
    ['null', null, 'An unknown error occurred'],
    ['undefined', undefined, 'An unknown error occurred'],
    ['a number', 3, 'An unknown error occurred'],
    ['a boolean', true, 'An unknown error occurred'],
  ])('%s', (_name, value, expected) => {
    expect(toError(value)).toBe(expected);
  });

  it('cuts JSON texts longer than 200 characters', () => {
    const value = { k: 'x'.repeat(201 - '{"k":""}'.length) };
    expect(JSON.stringify(value)).toHaveLength(201);
    expect(toError(value)).toBe(`${JSON.stringify(value).slice(0, 200)}...`);
    const exact = { k: 'x'.repeat(200 - '{"k":""}'.length) };
    expect(toError(exact)).toBe(JSON.stringify(exact));
  });

  it('gives the unknown text for objects that cannot be written', () => {
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    expect(toError(cyclic)).toBe('An unknown error occurred');
  });

  it('writes 64-bit integers exactly', () => {
    expect(toError({ id: 9007199254740993n })).toBe('{"id":9007199254740993}');
  });

  it('wrapError makes an error with that message', () => {
    const e = wrapError({ message: 'x' });
    expect(e).toBeInstanceOf(Error);
    expect(e.message).toBe('x');
  });
});
