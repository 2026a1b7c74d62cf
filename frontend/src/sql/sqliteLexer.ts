// SQLite's tokens, by the library's own lexical rules: '...' strings (a doubled quote stays
// inside, backslashes mean nothing), X'...' blobs, identifiers in "...", `...` and [...],
// "--" comments to a line feed, "/*" comments to the first "*/" (they do not nest), and
// $name, :name, @name, #name and ?NNN parameters (a name takes "::" and a "(...)" suffix up
// to the first ")" or white space, as the library reads it). Letters, digits, "_", "$" and every non-ASCII
// character make up words, so a Unicode space inside a word is part of it, as the library
// reads it. The back end's lexer follows the same rules.

import { sqliteParameterEnd, type SqlToken } from './engineStatements';

const isSpace = (c: string | undefined): boolean => c === ' ' || c === '\t' || c === '\n' || c === '\f' || c === '\r';
const isDigit = (c: string | undefined): boolean => c !== undefined && c >= '0' && c <= '9';
const isIdChar = (c: string | undefined): boolean => c !== undefined && (/[A-Za-z0-9_$]/.test(c) || c > '\u007f');

export function lexSqlite(s: string): SqlToken[] {
  const tokens: SqlToken[] = [];
  const n = s.length;
  let pos = 0;
  const push = (kind: SqlToken['kind'], begin: number, text = '') => tokens.push({ kind, begin, end: pos, text });
  /** Up to and including the closing character; a doubled one stays inside. Returns the body. */
  const quoted = (close: string, doubling: boolean): string => {
    let body = '';
    pos++;
    while (pos < n) {
      if (s[pos] === close) {
        if (doubling && s[pos + 1] === close) {
          body += close;
          pos += 2;
          continue;
        }
        pos++;
        return body;
      }
      body += s[pos++];
    }
    return body;
  };

  while (pos < n) {
    const c = s[pos];
    const begin = pos;
    if (isSpace(c)) {
      pos++;
    } else if (c === '-' && s[pos + 1] === '-') {
      while (pos < n && s[pos] !== '\n') pos++;
      push('comment', begin);
    } else if (c === '/' && s[pos + 1] === '*') {
      const close = s.indexOf('*/', pos + 2);
      pos = close < 0 ? n : close + 2;
      push('comment', begin);
    } else if (c === "'") {
      quoted("'", true);
      push('string', begin);
    } else if ((c === 'x' || c === 'X') && s[pos + 1] === "'") {
      pos++;
      quoted("'", false);
      push('string', begin);
    } else if (c === '"' || c === '`') {
      const name = quoted(c, true);
      push('identifier', begin, name);
    } else if (c === '[') {
      const name = quoted(']', false);
      push('identifier', begin, name);
    } else if (c === '$' || c === ':' || c === '@' || c === '#') {
      pos = sqliteParameterEnd(s, pos);
      push('other', begin, s.slice(begin, pos));
    } else if (c === '?') {
      pos++;
      while (pos < n && isDigit(s[pos])) pos++;
      push('other', begin, s.slice(begin, pos));
    } else if (isDigit(c) || (c === '.' && isDigit(s[pos + 1]))) {
      while (pos < n && /[A-Za-z0-9_.]/.test(s[pos])) pos++;
      push('other', begin, s.slice(begin, pos));
    } else if (isIdChar(c)) {
      while (pos < n && isIdChar(s[pos])) pos++;
      push('word', begin, s.slice(begin, pos).replace(/[a-z]/g, (l) => l.toUpperCase()));
    } else {
      pos++;
      push('other', begin, c);
    }
  }
  return tokens;
}
