// The MongoDB shell formatter: braces and commas open new lines. Strings and comments are kept
// byte for byte, so that a value such as "a, b" is never split.

import { protectSpans } from './languageTypes';

/** Where the quoted strings and the comments of shell text begin and end. */
export function mongoProtectedSpans(text: string): [number, number][] {
  const spans: [number, number][] = [];
  const n = text.length;
  let i = 0;
  while (i < n) {
    const c = text[i];
    if (c === '/' && text[i + 1] === '/') {
      const end = text.indexOf('\n', i);
      spans.push([i, end < 0 ? n : end]);
      i = end < 0 ? n : end;
    } else if (c === '/' && text[i + 1] === '*') {
      const end = text.indexOf('*/', i + 2);
      spans.push([i, end < 0 ? n : end + 2]);
      i = end < 0 ? n : end + 2;
    } else if (c === '"' || c === "'" || c === '`') {
      let j = i + 1;
      while (j < n && text[j] !== c) j += text[j] === '\\' ? 2 : 1;
      const end = Math.min(j + 1, n);
      spans.push([i, end]);
      i = end;
    } else {
      i++;
    }
  }
  return spans;
}

function formatMasked(text: string): string {
  return text
    .replace(/\{[ \t]*\n?[ \t]*/g, '{\n  ')
    .replace(/[ \t]*\n?[ \t]*\}/g, '\n}')
    .replace(/,[ \t]*\n?[ \t]*/g, ',\n  ')
    .replace(/\n {2}\n/g, '\n\n');
}

export function formatMongoText(text: string): string {
  return protectSpans(text, mongoProtectedSpans(text), formatMasked);
}
