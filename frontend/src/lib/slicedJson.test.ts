import { beforeEach, describe, expect, it, vi } from 'vitest';

// Counts whole-text parses, so a test sees when the walk gave up and fell back to one.
const wholeTextParses = vi.hoisted(() => ({ minChars: 0, count: 0 }));
vi.mock('./losslessJson', async (importOriginal) => {
  const real = await importOriginal<typeof import('./losslessJson')>();
  return {
    ...real,
    parseJsonLossless: (text: string) => {
      if (wholeTextParses.minChars > 0 && text.length >= wholeTextParses.minChars) wholeTextParses.count++;
      return real.parseJsonLossless(text);
    },
  };
});

import { parseJsonLossless } from './losslessJson';
import { parseJsonLosslessSliced, SLICED_PARSE_MIN_CHARS } from './slicedJson';

const fastPause = () => Promise.resolve();

/** A row like a reply carries; `n` varies it. */
function row(n: number): string {
  return `{"_id":{"$oid":"${n.toString(16).padStart(24, '0')}"},"n":${n},"x":${n * 1.5},"s":"row ${n} \\"q\\" \\u00e9\\n","k":[true,false,null]}`;
}

/** Wraps `inner` into a reply envelope big enough to be walked in slices. */
function envelope(inner: string, rows = 9000): string {
  const body = Array.from({ length: rows }, (_, i) => row(i)).join(',');
  return `{"id":7,"ok":true,"value":{"columns":["a","b"],"rows":[${body}],"extra":${inner},"tail":[${body}]}}`;
}

/** A deep tree whose every level is bigger than one run, so the walk opens every level. */
function deepTree(levels: number, leaf: string): string {
  let node = leaf;
  for (let level = 0; level < levels; level++) {
    const items = Array.from({ length: 300 }, (_, i) => (i % 3 === 0 ? `"item ${i}"` : i % 3 === 1 ? String(i * 1.5) : `{"k":${i}}`)).join(',');
    node = `{"level":${level},"items":[${items}],"child":${node},"pad":"${'p'.repeat(20_000)}"}`;
  }
  return node;
}

beforeEach(() => {
  wholeTextParses.minChars = SLICED_PARSE_MIN_CHARS;
  wholeTextParses.count = 0;
});

describe('parseJsonLosslessSliced', () => {
  const cases: Array<[string, string]> = [
    ['long integers at every place a number stands', envelope('[9007199254740993,-9223372036854775808,{"u":18446744073709551615},12345678901234567.5,1e400,-0]')],
    ['escapes, surrogate pairs and lone surrogates', envelope('{"e":"\\"\\\\\\/\\b\\f\\n\\r\\t\\u0041","pair":"\\ud83d\\ude00 😀","lone":"\\ud800","slash":"ends with \\\\"}')],
    ['"__proto__", duplicate and integer-like keys', envelope('{"__proto__":{"x":1},"b":1,"2":"two","a":2,"b":3,"1":"one"}')],
    ['a deep tree of big levels with a long integer at the bottom', envelope(deepTree(16, '{"id":9007199254740993,"s":"\\ud83d\\ude00"}'))],
    ['a big array of big arrays', `[${Array.from({ length: 60 }, (_, i) => `[${Array.from({ length: 3000 }, (_, j) => `${i * 10000 + j}`).join(',')},"${'z'.repeat(2000)}"]`).join(' , ')}]`],
    ['a big object whose big values follow small ones', `{"a":1,"big1":[${'"xx",'.repeat(20_000)}"${'y'.repeat(700_000)}"],"b":"\\"}","big2":{${Array.from({ length: 20_000 }, (_, i) => `"k${i}":${i}`).join(',')}},"__proto__":[${row(1)}]}`],
    ['white space everywhere', ` \n{ "rows" : [ ${Array.from({ length: 9000 }, (_, i) => row(i)).join(' ,\n\t')} ] , "last" : 12345678901234567890 } \r\n`],
    ['one big string', `"${'s'.repeat(SLICED_PARSE_MIN_CHARS)}\\u00e9"`],
    [
      'big string cells beside small ones, with and without escapes',
      `{"rows":[{"id":1,"body":"${'x'.repeat(SLICED_PARSE_MIN_CHARS)}end"},{"id":2,"body":"${'q'.repeat(40_000)}\\n\\"\\u00e9"}],"tail":["${'t'.repeat(20_000)}\\\\",3]}`,
    ],
  ];

  it.each(cases)('gives what parseJsonLossless gives: %s', async (_name, text) => {
    expect(text.length).toBeGreaterThanOrEqual(SLICED_PARSE_MIN_CHARS);
    const expected = parseJsonLossless(text);
    wholeTextParses.count = 0;
    const value = await parseJsonLosslessSliced(text, { pause: fastPause });
    expect(value).toStrictEqual(expected);
    if (typeof expected === 'object') expect(Object.keys(value as object)).toEqual(Object.keys(expected as object));
    // Walked in slices, not handed whole to the one-go parser.
    if (typeof expected === 'object') expect(wholeTextParses.count).toBe(0);
  }, 30_000);

  it('keeps "__proto__" an own property and long integers bigint deep inside', async () => {
    const value = (await parseJsonLosslessSliced(envelope('{"__proto__":{"polluted":true},"id":9007199254740993}'), { pause: fastPause })) as {
      value: { extra: Record<string, unknown> };
    };
    const extra = value.value.extra;
    expect(Object.getPrototypeOf(extra)).toBe(Object.prototype);
    expect(Object.prototype.hasOwnProperty.call(extra, '__proto__')).toBe(true);
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
    expect(extra.id).toBe(9007199254740993n);
  });

  const malformed: Array<[string, string]> = [
    ['trailing comma in a big array', envelope('[1,2,]')],
    ['trailing comma in a big object', envelope('{"a":1,}')],
    ['missing comma between rows', envelope('1').replace(`${row(5)},${row(6)}`, `${row(5)} ${row(6)}`)],
    ['mismatched bracket', envelope('[1,2}')],
    ['unterminated', envelope('1').slice(0, -10)],
    ['garbage after the value', `${envelope('1')} x`],
    ['a control character in a string', envelope('"a\u0001b"')],
    ['a key without a colon', envelope('{"a" 1}')],
    ['a bad number with a long integer elsewhere', envelope('[12345678901234567, 01]')],
    ['a bad literal', envelope('[tru]')],
    ['a bad escape', envelope('"\\x"')],
  ];

  it.each(malformed)('throws what parseJsonLossless throws: %s', async (_name, text) => {
    let expected: unknown;
    try {
      parseJsonLossless(text);
    } catch (error) {
      expected = error;
    }
    expect(expected).toBeInstanceOf(SyntaxError);
    await expect(parseJsonLosslessSliced(text, { pause: fastPause })).rejects.toThrow((expected as Error).message);
  }, 30_000);

  it('gives way between slices and finishes a slice within its time', async () => {
    const text = envelope(deepTree(4, '1'), 20_000);
    let clock = 0;
    let pauses = 0;
    // Each look at the clock costs 1 ms of a 4 ms slice.
    const value = await parseJsonLosslessSliced(text, {
      sliceMs: 4,
      now: () => clock++,
      pause: () => {
        pauses++;
        return Promise.resolve();
      },
    });
    expect(value).toStrictEqual(parseJsonLossless(text));
    // At most four steps per slice; every step reads at most about one run of text.
    expect(pauses).toBeGreaterThan(text.length / (4 * 80 * 1024));
  }, 30_000);

  it('reads a cell of 20 MB in one short step, not with the run around it', async () => {
    const text = `{"id":5,"ok":true,"value":{"rows":[{"id":1,"body":"${'x'.repeat(20_000_000)}end"},{"id":2,"body":"small"}]}}`;
    // The lowest longest step of three parses: a busy machine may stop this thread in any one
    // step, while a cell read with the run around it is slow in all three.
    const steps: number[] = [];
    for (let run = 0; run < 3; run++) {
      let longest = 0;
      let last = performance.now();
      const value = (await parseJsonLosslessSliced(text, {
        pause: () => {
          longest = Math.max(longest, performance.now() - last);
          return new Promise<void>((resolve) =>
            setTimeout(() => {
              last = performance.now();
              resolve();
            }, 0),
          );
        },
      })) as { value: { rows: { body: string }[] } };
      steps.push(Math.max(longest, performance.now() - last));
      expect(value.value.rows[0].body).toHaveLength(20_000_003);
      expect(value.value.rows[0].body.endsWith('xend')).toBe(true);
      expect(value.value.rows[1].body).toBe('small');
    }
    expect(Math.min(...steps)).toBeLessThan(40);
  }, 30_000);

  it('parses small texts at once', async () => {
    let pauses = 0;
    const pause = () => {
      pauses++;
      return Promise.resolve();
    };
    await expect(parseJsonLosslessSliced('{"id":9007199254740993}', { pause })).resolves.toEqual({ id: 9007199254740993n });
    await expect(parseJsonLosslessSliced('[1,', { pause })).rejects.toThrow(SyntaxError);
    expect(pauses).toBe(0);
  });
});
