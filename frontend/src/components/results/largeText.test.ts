import { describe, expect, it } from 'vitest';
import { displayPrefix, isLongText, isTooLargeToEdit, sizeLabel, tooLargeToEditText, viewerLine, viewerLineStarts } from './largeText';

const lines = (text: string, width: number) => {
  const starts = viewerLineStarts(text, width);
  return Array.from(starts, (_s, i) => viewerLine(text, starts, i));
};

describe('long texts', () => {
  it('draws a bounded prefix and knows what is too long to edit', () => {
    const long = 'y'.repeat(20_000_003);
    expect(displayPrefix(long)).toHaveLength(10_000);
    expect(displayPrefix('short')).toBe('short');
    expect([isLongText('x'.repeat(10_000)), isLongText('x'.repeat(10_001)), isLongText(42), isLongText(null)]).toEqual([false, true, false, false]);
    expect([isTooLargeToEdit('x'.repeat(1_000_000)), isTooLargeToEdit('x'.repeat(1_000_001))]).toEqual([false, true]);
    expect(tooLargeToEditText(long.length)).toBe('Too large to edit here (20 MB)');
  });

  it.each([
    [999, '999 characters'],
    [1_500, '1.5 KB'],
    [12_345, '12 KB'],
    [1_250_000, '1.3 MB'],
    [20_000_003, '20 MB'],
  ])('%d characters read as %s', (chars, label) => {
    expect(sizeLabel(chars)).toBe(label);
  });

  it.each<[string, string, number, string[]]>([
    ['empty', '', 4, ['']],
    ['lines at line feeds', 'ab\ncd', 4, ['ab', 'cd']],
    ['a long line broken at the width', 'abcdefghij', 4, ['abcd', 'efgh', 'ij']],
    ['an exact multiple leaves no empty line', 'abcdefgh', 4, ['abcd', 'efgh']],
    ['a trailing line feed gives a last empty line', 'ab\n', 4, ['ab', '']],
    ['empty lines between feeds', 'a\n\n\nb', 4, ['a', '', '', 'b']],
    ['a break and a feed together', 'abcdefgh\nxy', 4, ['abcd', 'efgh', 'xy']],
  ])('viewer lines: %s', (_name, text, width, expected) => {
    expect(lines(text, width)).toEqual(expected);
  });

  it('cuts 20 MB into lines in one quick pass, and the lines give back the text', () => {
    const text = `${'x'.repeat(20_000_000)}end\n${'z'.repeat(10)}`;
    const started = performance.now();
    const starts = viewerLineStarts(text);
    expect(performance.now() - started).toBeLessThan(500);
    expect(starts.length).toBe(100_002);
    expect(viewerLine(text, starts, starts.length - 2)).toBe('end');
    expect(viewerLine(text, starts, starts.length - 1)).toBe('z'.repeat(10));
  });
});
