// Which key a Redis tab's text reads when it is one plain GET: that value may then be edited in
// place and written back with SET. A double-quoted key is read with exactly the escapes the back
// end's command tokenizer reads, so that SET writes the very key GET read.

import { quoteRedisArgument } from '../../components/redis/redisCommands';

const ESCAPES: Record<string, string> = { '\\': '\\', '"': '"', t: '\t', r: '\r', n: '\n' };

/** The key read by a text that is a single `GET key` line (comments and blank lines aside), or null. */
export function parseRedisGetKey(text: string): string | null {
  const lines = text
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line && !line.startsWith('#') && !line.startsWith('//'));
  if (lines.length !== 1) return null;
  const match = /^GET\s+/i.exec(lines[0]);
  if (!match) return null;
  const rest = lines[0].slice(match[0].length).replace(/^ +/, '');
  const quote = rest[0];
  if (quote === '"' || quote === "'") {
    let key = '';
    let i = 1;
    for (; i < rest.length && rest[i] !== quote; i++) {
      const escaped = quote === '"' && rest[i] === '\\' ? ESCAPES[rest[i + 1]] : undefined;
      if (escaped !== undefined) {
        key += escaped;
        i++;
      } else {
        key += rest[i];
      }
    }
    if (i >= rest.length) return null; // no closing quote
    if (!/^ *$/.test(rest.slice(i + 1))) return null;
    return key === '' ? null : key;
  }
  const bare = /^\S+/.exec(rest)?.[0];
  return bare ?? null;
}

/**
 * The command that writes a new value to the key read by GET, guarded so that it never
 * overwrites something other than what was read. When GET found a string (`existed`), the write
 * applies only while the key still exists (XX), keeps its time to live (KEEPTTL), and fails
 * without writing when the key now holds another type (GET makes SET refuse non-strings). When GET
 * found nothing, the write applies only while the key is still missing (NX). Either way a reply
 * of nil means nothing was written.
 */
export function redisSetValueCommand(key: string, value: string, existed = true): string {
  const base = `SET ${quoteRedisArgument(key)} ${quoteRedisArgument(value)}`;
  return existed ? `${base} XX KEEPTTL GET` : `${base} NX`;
}

/** The command that names the type a key holds now. */
export function redisTypeCommand(key: string): string {
  return `TYPE ${quoteRedisArgument(key)}`;
}
