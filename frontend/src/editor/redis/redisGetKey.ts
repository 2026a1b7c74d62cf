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

/** The command that writes a new value to the key read by GET. */
export function redisSetValueCommand(key: string, value: string): string {
  return `SET ${quoteRedisArgument(key)} ${quoteRedisArgument(value)}`;
}
