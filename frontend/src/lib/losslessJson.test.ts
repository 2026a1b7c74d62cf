import { describe, expect, it } from 'vitest';
import { parseJsonLossless, stringifyJsonLossless } from './losslessJson';

describe('parseJsonLossless', () => {
  it('keeps every digit of integers beyond ±2^53', () => {
    const v = parseJsonLossless('{"id":9007199254740993,"neg":-9223372036854775808,"u":18446744073709551615}') as Record<string, unknown>;
    expect(v.id).toBe(9007199254740993n);
    expect(v.neg).toBe(-9223372036854775808n);
    expect(v.u).toBe(18446744073709551615n);
  });

  it('leaves safe integers, fractions and exponents as numbers', () => {
    const v = parseJsonLossless('[9007199254740991,-9007199254740991,1.5,1e21,12345678901234567.5,0,-0]') as unknown[];
    expect(v).toEqual([9007199254740991, -9007199254740991, 1.5, 1e21, 12345678901234567.5, 0, -0]);
    expect(typeof v[0]).toBe('number');
  });

  it('agrees with JSON.parse on everything else', () => {
    const text = '{"a":[true,false,null,"x\\"y\\u00e9\\n"],"b":{"c":"1234567890123456789 in a string"},"__proto__":{"x":1}}';
    const v = parseJsonLossless(text) as Record<string, unknown>;
    expect(v).toEqual(JSON.parse(text));
    expect(Object.getPrototypeOf(v)).toBe(Object.prototype);
    expect(Object.keys(v)).toContain('__proto__');
  });

  it('finds unsafe integers wherever a number may stand, whatever strings hold', () => {
    expect(parseJsonLossless('12345678901234567')).toBe(12345678901234567n);
    expect(parseJsonLossless(' [ 1,\n  -12345678901234567 ]')).toEqual([1, -12345678901234567n]);
    expect(parseJsonLossless('{"a": \t9007199254740993}')).toEqual({ a: 9007199254740993n });
    // Long digit runs inside strings, as long decimals and hashes arrive, keep their text.
    expect(parseJsonLossless('{"n":"0.33333333333333333333","h":"1234567890123456ab","s":"x,12345678901234567"}')).toEqual({
      n: '0.33333333333333333333',
      h: '1234567890123456ab',
      s: 'x,12345678901234567',
    });
  });

  it('rejects malformed text like JSON.parse', () => {
    for (const bad of ['{"a":12345678901234567', '[12345678901234567,]', '{"a" 12345678901234567}', '01234567890123456', '"\u0001 12345678901234567"']) {
      expect(() => parseJsonLossless(bad)).toThrow(SyntaxError);
    }
  });
});

describe('stringifyJsonLossless', () => {
  it('writes bigints as bare digits and round-trips', () => {
    const value = { id: 9007199254740993n, list: [1, -12345678901234567890n], s: 'text' };
    const text = stringifyJsonLossless(value);
    expect(text).toBe('{"id":9007199254740993,"list":[1,-12345678901234567890],"s":"text"}');
    expect(parseJsonLossless(text)).toEqual(value);
  });

  it('does not touch texts that look like the marker', () => {
    expect(stringifyJsonLossless({ a: 'bigint:1', b: 2n })).toBe('{"a":"bigint:1","b":2}');
  });

  it('indents like JSON.stringify', () => {
    expect(stringifyJsonLossless({ a: 1n }, 2)).toBe('{\n  "a": 1\n}');
    expect(stringifyJsonLossless({ a: 1 }, 2)).toBe(JSON.stringify({ a: 1 }, null, 2));
  });
});
