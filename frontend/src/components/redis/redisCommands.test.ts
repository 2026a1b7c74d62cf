import { describe, expect, it } from 'vitest';
import {
  formatRedisScore,
  formatRedisSize,
  formatRedisTtl,
  quoteRedisArgument,
  redisDelCommand,
  redisKeyFromEscapedForm,
  redisExpireCommand,
  redisHsetCommand,
  redisPreviewCommand,
  redisPreviewHint,
  redisRenameCommand,
  redisRpushCommand,
  redisSetCommand,
  redisZaddCommand,
} from './redisCommands';

describe('Redis command builders', () => {
  it('quote every argument with the five escapes', () => {
    expect(quoteRedisArgument('a "b" \\ \t\r\n c')).toBe('"a \\"b\\" \\\\ \\t\\r\\n c"');
    expect(redisSetCommand('k 1', '')).toBe('SET "k 1" ""');
    expect(redisRpushCommand('l', ['a', 'b c'])).toBe('RPUSH "l" "a" "b c"');
    expect(redisHsetCommand('h', [{ field: 'f', value: '' }])).toBe('HSET "h" "f" ""');
    expect(redisRenameCommand('old', 'new"')).toBe('RENAME "old" "new\\""');
  });

  it('write a binary key as its escaped form between quotes', () => {
    expect(redisDelCommand({ key: 'bin:\\xff', binary: true })).toBe('DEL "bin:\\xff"');
    expect(redisDelCommand({ key: 'a\\b' })).toBe('DEL "a\\\\b"');
  });

  // A binary key's new name is typed in the escaped form it is shown in; the key it names is
  // shown as the back end would show it, and the rename reaches those bytes.
  it.each([
    ['\\xff\\xfeid:2', { key: '\\xff\\xfeid:2', binary: true }, 'RENAME "\\xff" "\\xff\\xfeid:2"'],
    ['\\xff"q"\\\\', { key: '\\xff\\"q\\"\\\\', binary: true }, 'RENAME "\\xff" "\\xff\\"q\\"\\\\"'],
    ['\\xc3\\xa9t\\xC3', { key: 'ét\\xc3', binary: true }, 'RENAME "\\xff" "ét\\xc3"'],
    ['caf\\xc3\\xa9 \\t', { key: 'café \t', binary: false }, 'RENAME "\\xff" "café \\t"'],
    ['a\\qb\\x4', { key: 'a\\qb\\x4', binary: false }, 'RENAME "\\xff" "a\\\\qb\\\\x4"'],
  ])('a binary key renamed to «%s» becomes %o', (typed, key, command) => {
    expect(redisKeyFromEscapedForm(typed)).toEqual(key);
    expect(redisRenameCommand({ key: '\\xff', binary: true }, redisKeyFromEscapedForm(typed))).toBe(command);
  });

  it.each([
    ['1e3', '1000'],
    ['12abc', '12'],
    ['abc', '0'],
    ['-1.50', '-1.5'],
    ['.5', '0.5'],
    ['', '0'],
    ['1e999', '0'],
  ])('score %s is sent as %s', (text, sent) => {
    expect(formatRedisScore(text)).toBe(sent);
  });

  it('ZADD writes scores unquoted', () => {
    expect(redisZaddCommand('z', [{ score: '1e3', member: 'm' }])).toBe('ZADD "z" 1000 "m"');
  });

  it('EXPIRE rounds down and never goes below 0', () => {
    expect(redisExpireCommand('k', 90.9)).toBe('EXPIRE "k" 90');
    expect(redisExpireCommand('k', -5)).toBe('EXPIRE "k" 0');
  });

  it('previews and hints by type', () => {
    expect(redisPreviewCommand('hash', 'h')).toBe('HRANDFIELD "h" 100 WITHVALUES');
    expect(redisPreviewCommand('list', 'l')).toBe('LRANGE "l" 0 99');
    expect(redisPreviewCommand('stream', 's')).toBe('XRANGE "s" - + COUNT 50');
    expect(redisPreviewCommand('string', 's')).toBe('GET "s"');
    expect(redisPreviewHint('list')).toBe('Key preview: first 100 elements (LRANGE 0–99). Widen the range in the editor for more.');
    expect(redisPreviewHint('stream')).toContain('COUNT 50');
    expect(redisPreviewHint('string')).toBeNull();
  });
});

describe('Redis display helpers', () => {
  it.each([
    [-1, 'No expiry'],
    [-2, 'Expired'],
    [59, '59s'],
    [61, '1m 1s'],
    [3661, '1h 1m'],
    [90000, '1d'],
  ])('ttl %d is %s', (seconds, text) => {
    expect(formatRedisTtl(seconds)).toBe(text);
  });

  it.each([
    [-1, '—'],
    [1023, '1023 B'],
    [1536, '1.5 KB'],
    [1_572_864, '1.5 MB'],
  ])('size %d is %s', (bytes, text) => {
    expect(formatRedisSize(bytes)).toBe(text);
  });
});
