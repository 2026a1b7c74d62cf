// Which key a Redis tab's text reads when it is one plain GET: that value may then be edited in
// place and written back with SET. The line is read with the back end's own tokenizer rules, so
// that SET reaches the bytes GET read: a key written with byte escapes such as \xff (a binary key
// opened from the key browser) keeps the argument text the GET line used, and quotes inside a
// word or white space the page alone would trim are not read as some other key.

import { quoteRedisArgument } from '../../components/redis/redisCommands';
import { redisCommandLines, tokenizeRedisLine } from '../../safety/redisRisk';

/** The key a GET line reads: its text, and its argument exactly as the line writes it. */
export interface RedisGetKey {
  key: string;
  argument: string;
}

const WHITE_SPACE = /\p{White_Space}/u;
const DOUBLE_QUOTE_ESCAPES = new Set(['\\', '"', 't', 'r', 'n']);
const BYTE_ESCAPE = /\\x[0-9a-fA-F]{2}/;

/** Where each argument of a line starts and ends, or null when a quote is left open. */
function argumentSpans(line: string): [number, number][] | null {
  const spans: [number, number][] = [];
  let start = -1;
  let quote = '';
  for (let i = 0; i < line.length; ) {
    const ch = String.fromCodePoint(line.codePointAt(i) as number);
    if (quote) {
      if (quote === '"' && ch === '\\' && DOUBLE_QUOTE_ESCAPES.has(line[i + 1])) i += 2;
      else {
        if (ch === quote) quote = '';
        i += ch.length;
      }
      continue;
    }
    if (WHITE_SPACE.test(ch)) {
      if (start >= 0) spans.push([start, i]);
      start = -1;
    } else {
      if (start < 0) start = i;
      if (ch === '"' || ch === "'") quote = ch;
    }
    i += ch.length;
  }
  if (quote) return null;
  if (start >= 0) spans.push([start, line.length]);
  return spans;
}

/** The key read by a text that is a single `GET key` line (comments and blank lines aside), or null. */
export function readRedisGetKey(text: string): RedisGetKey | null {
  const lines = redisCommandLines(text);
  if (lines.length !== 1) return null;
  const line = lines[0];
  const spans = argumentSpans(line);
  if (!spans || spans.length < 2) return null;
  const [command, first, ...rest] = spans.map(([from, to]) => line.slice(from, to));
  if ((tokenizeRedisLine(command)[0] ?? '').toUpperCase() !== 'GET') return null;
  // A quoted key must end the line; a bare one may be followed by more words.
  if (rest.length > 0 && (first.startsWith('"') || first.startsWith("'"))) return null;
  const key = tokenizeRedisLine(first)[0] ?? '';
  if (key === '') return null;
  // A \xHH escape names a byte that no text holds; any other key is written back quoted.
  return { key, argument: BYTE_ESCAPE.test(first) ? first : quoteRedisArgument(key) };
}

/** The text of the key read by a single GET line, or null. */
export function parseRedisGetKey(text: string): string | null {
  return readRedisGetKey(text)?.key ?? null;
}

const keyArgument = (key: string | RedisGetKey) => (typeof key === 'string' ? quoteRedisArgument(key) : key.argument);

/**
 * The command that writes a new value to the key read by GET, guarded so that it never
 * overwrites something other than what was read. When GET found a string (`existed`), the write
 * applies only while the key still exists (XX), keeps its time to live (KEEPTTL), and fails
 * without writing when the key now holds another type (GET makes SET refuse non-strings). When GET
 * found nothing, the write applies only while the key is still missing (NX). Either way a reply
 * of nil means nothing was written.
 */
export function redisSetValueCommand(key: string | RedisGetKey, value: string, existed = true): string {
  const base = `SET ${keyArgument(key)} ${quoteRedisArgument(value)}`;
  return existed ? `${base} XX KEEPTTL GET` : `${base} NX`;
}

/** The command that names the type a key holds now. */
export function redisTypeCommand(key: string | RedisGetKey): string {
  return `TYPE ${keyArgument(key)}`;
}
