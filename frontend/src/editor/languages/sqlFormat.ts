// The SQL document formatter: keywords in capitals and the main clauses on lines of their own.
// Quoted texts, quoted and bracketed identifiers, dollar quotes and comments are kept byte for
// byte, so that formatting never changes what a statement means.

import { formatterKeywords } from './sqlVocabulary';
import { protectSpans } from './languageTypes';

const isWordChar = (c: string | undefined) => c !== undefined && /[A-Za-z0-9_$]/.test(c);

const DOLLAR_TAG = /^\$(?:[A-Za-z_\u0080-\uffff][A-Za-z0-9_\u0080-\uffff]*)?\$/;

/**
 * The end of the bracketed name opening at `begin`, or null when what follows the "[" holds a
 * quote, a dollar quote or a comment before its "]": that is PostgreSQL's ARRAY['a]', 'b'] or
 * m['key'], whose "]" may stand inside a quoted text, and the quotes are read one by one.
 */
function bracketedNameEnd(text: string, begin: number): number | null {
  const close = text.indexOf(']', begin + 1);
  const inside = text.slice(begin + 1, close < 0 ? text.length : close);
  if (/['"`]|--|\/\*|\$(?:[A-Za-z_][A-Za-z0-9_]*)?\$/.test(inside)) return null;
  return close < 0 ? text.length : close + 1;
}

/** Where quotes, dollar quotes and comments begin and end, as the statement splitter reads them. */
export function sqlProtectedSpans(text: string): [number, number][] {
  const spans: [number, number][] = [];
  const n = text.length;
  let i = 0;
  const quoted = (begin: number, body: number, quote: string, backslashes: boolean) => {
    let j = body;
    while (j < n) {
      if (backslashes && text[j] === '\\') j += 2;
      else if (text[j] === quote) {
        if (text[j + 1] === quote) j += 2;
        else {
          j++;
          break;
        }
      } else j++;
    }
    spans.push([begin, Math.min(j, n)]);
    i = Math.min(j, n);
  };
  while (i < n) {
    const c = text[i];
    if (c === '-' && text[i + 1] === '-') {
      const end = text.indexOf('\n', i);
      spans.push([i, end < 0 ? n : end]);
      i = end < 0 ? n : end;
    } else if (c === '/' && text[i + 1] === '*') {
      let depth = 0;
      let j = i;
      while (j < n) {
        if (text[j] === '/' && text[j + 1] === '*') {
          depth++;
          j += 2;
        } else if (text[j] === '*' && text[j + 1] === '/') {
          j += 2;
          if (--depth === 0) break;
        } else j++;
      }
      spans.push([i, Math.min(j, n)]);
      i = Math.min(j, n);
    } else if ((c === 'e' || c === 'E') && text[i + 1] === "'" && !isWordChar(text[i - 1])) {
      quoted(i, i + 2, "'", true);
    } else if (c === "'" || c === '"' || c === '`') {
      quoted(i, i + 1, c, false);
    } else if (c === '[' && bracketedNameEnd(text, i) !== null) {
      // SQLite's [bracketed name]; in PostgreSQL an array subscript, which loses nothing kept as typed.
      const end = bracketedNameEnd(text, i) as number;
      spans.push([i, end]);
      i = end;
    } else if (c === '$' && !isWordChar(text[i - 1])) {
      // A tag is spelled as a bare name is: letters of any script too.
      const tag = DOLLAR_TAG.exec(text.slice(i, i + 64))?.[0];
      if (!tag) {
        i++;
        continue;
      }
      const close = text.indexOf(tag, i + tag.length);
      const end = close < 0 ? n : close + tag.length;
      spans.push([i, end]);
      i = end;
    } else {
      i++;
    }
  }
  return spans;
}

const escapeRegex = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

const KEYWORD_PATTERN = new RegExp(
  `\\b(?:${[...formatterKeywords].sort((a, b) => b.length - a.length).map(escapeRegex).join('|')})\\b`,
  'gi',
);

const BREAK_WORDS = ['LEFT JOIN', 'RIGHT JOIN', 'INNER JOIN', 'OUTER JOIN', 'ORDER BY', 'GROUP BY', 'SELECT', 'FROM', 'WHERE', 'AND', 'OR', 'JOIN', 'HAVING', 'LIMIT', 'OFFSET', 'UNION', 'RETURNING'];
const BREAK_PATTERN = new RegExp(`(\\s+)(${BREAK_WORDS.map(escapeRegex).join('|')})\\b`, 'gi');
const JOIN_PREFIXES = /\b(?:LEFT|RIGHT|INNER|OUTER)$/i;

function formatMasked(text: string): string {
  const upper = text.replace(KEYWORD_PATTERN, (word) => word.toUpperCase());
  const broken = upper.replace(BREAK_PATTERN, (match: string, _space: string, word: string, offset: number) => {
    // The JOIN of "LEFT JOIN" stays on the line its first word opened.
    if (word.toUpperCase() === 'JOIN' && JOIN_PREFIXES.test(upper.slice(0, offset))) return match;
    return `\n${word}`;
  });
  return `${broken.replace(/\n{3,}/g, '\n\n').trim()}\n`;
}

export function formatSqlText(text: string): string {
  return protectSpans(text, sqlProtectedSpans(text), formatMasked);
}
