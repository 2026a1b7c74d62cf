// A JSON text laid out again without being read into JavaScript values. A value read by
// `JSON.parse` lists keys that look like array indexes ("2024") before the others and writes a
// number it cannot hold (1e400) as null, so a text written back from it can mean something
// else to a server that keeps key order (a sort, a projection) and numbers as written. This
// writer keeps every key, string and number token as the text has it and only changes the
// white space between them, as `JSON.stringify(value, null, space)` would place it.

import { parseJsonLossless } from './losslessJson';

const isJsonSpace = (c: string | undefined) => c === ' ' || c === '\n' || c === '\r' || c === '\t';

/** `text` (which must be one JSON value; anything else throws) with stringify's layout. */
export function layoutJson(text: string, space = 0): string {
  parseJsonLossless(text);
  const pad = ' '.repeat(space);
  let depth = 0;
  const newline = () => (space > 0 ? `\n${pad.repeat(depth)}` : '');
  let out = '';
  for (let i = 0; i < text.length; ) {
    const c = text[i];
    if (isJsonSpace(c)) {
      i++;
    } else if (c === '"') {
      let j = i + 1;
      while (text[j] !== '"') j += text[j] === '\\' ? 2 : 1;
      out += text.slice(i, j + 1);
      i = j + 1;
    } else if (c === '{' || c === '[') {
      let j = i + 1;
      while (isJsonSpace(text[j])) j++;
      const close = c === '{' ? '}' : ']';
      if (text[j] === close) {
        out += c + close;
        i = j + 1;
      } else {
        depth++;
        out += c + newline();
        i++;
      }
    } else if (c === '}' || c === ']') {
      depth--;
      out += newline() + c;
      i++;
    } else if (c === ',') {
      out += `,${newline()}`;
      i++;
    } else if (c === ':') {
      out += space > 0 ? ': ' : ':';
      i++;
    } else {
      let j = i;
      while (j < text.length && !isJsonSpace(text[j]) && !',:]}'.includes(text[j])) j++;
      out += text.slice(i, j);
      i = j;
    }
  }
  return out;
}

/** The members of a JSON object text in the order written, each value read losslessly; throws unless the text is one object. */
export function objectEntriesInOrder(text: string): [string, unknown][] {
  const value = parseJsonLossless(text);
  if (value === null || typeof value !== 'object' || Array.isArray(value)) throw new SyntaxError('Expected a JSON object');
  const compact = layoutJson(text);
  const skipString = (from: number) => {
    let j = from + 1;
    while (compact[j] !== '"') j += compact[j] === '\\' ? 2 : 1;
    return j + 1;
  };
  const entries: [string, unknown][] = [];
  for (let i = 1; i < compact.length - 1; ) {
    const keyEnd = skipString(i);
    const key = JSON.parse(compact.slice(i, keyEnd)) as string;
    const start = keyEnd + 1; // after ":"
    let end = start;
    for (let depth = 0; end < compact.length - 1; ) {
      const c = compact[end];
      if (c === '"') {
        end = skipString(end);
        continue;
      }
      if (c === ',' && depth === 0) break;
      if (c === '{' || c === '[') depth++;
      else if (c === '}' || c === ']') depth--;
      end++;
    }
    entries.push([key, parseJsonLossless(compact.slice(start, end))]);
    i = end + 1;
  }
  return entries;
}
