import { describe, expect, it } from 'vitest';
import { parseRedisGetKey, readRedisGetKey, redisSetValueCommand } from './redisGetKey';
import { redisStringCellOf } from './useRedisStringCell';

describe('parseRedisGetKey', () => {
  it.each([
    ['GET user:1', 'user:1'],
    ['  get   user:1  ', 'user:1'],
    ['# read it\n\nGET k\n// done', 'k'],
    ['GET a b', 'a'],
    ['GET "my key"', 'my key'],
    ['GET "a\\nb"', 'a\nb'],
    ['GET "a\\"b"', 'a"b'],
    ['GET "a\\\\b"', 'a\\b'],
    ['GET "tab\\there\\r"', 'tab\there\r'],
    ['GET "a\\xb"', 'a\\xb'], // other backslashes stay, as the back end reads them
    ["GET 'a\\nb'", 'a\\nb'], // single quotes know no escapes
    ['GET "k"   ', 'k'],
  ])('reads the key of «%s»', (text, key) => {
    expect(parseRedisGetKey(text)).toBe(key);
  });

  it.each([['GET'], ['GET ""'], ['GET "open'], ['GET a"b'], ['GET "a" b'], ['GET k\nGET j'], ['SET k v'], ['GETX k'], ['MGET a']])('finds no single key in «%s»', (text) => {
    expect(parseRedisGetKey(text)).toBeNull();
  });

  it('writes back exactly the key it read', () => {
    const key = parseRedisGetKey('GET "a\\"b"')!;
    expect(redisSetValueCommand(key, 'x\ty')).toBe('SET "a\\"b" "x\\ty" XX KEEPTTL GET');
    expect(redisSetValueCommand(parseRedisGetKey('GET "a\\nb"')!, 'v')).toBe('SET "a\\nb" "v" XX KEEPTTL GET');
    // A key GET found missing may only be created, not overwritten.
    expect(redisSetValueCommand('k', 'v', false)).toBe('SET "k" "v" NX');
  });

  // The back end reads the key of each line with the same tokenizer, so SET must name the bytes
  // GET read: a binary key as the key browser writes it, quotes inside a word, a byte-order mark
  // the back end keeps as part of the key.
  it.each([
    ['GET "\\xff\\xfeid"', 'SET "\\xff\\xfeid" "v" XX KEEPTTL GET'],
    ['GET "caf\\xc3\\xa9"', 'SET "caf\\xc3\\xa9" "v" XX KEEPTTL GET'],
    ['GET a"b c"', 'SET "ab c" "v" XX KEEPTTL GET'],
    ["GET 'it''s'", 'SET "its" "v" XX KEEPTTL GET'],
    ['GET k\uFEFF', 'SET "k\uFEFF" "v" XX KEEPTTL GET'],
    ['"get" k', 'SET "k" "v" XX KEEPTTL GET'],
  ])('writes back to the key «%s» read', (text, command) => {
    const target = readRedisGetKey(text);
    expect(target).not.toBeNull();
    expect(redisSetValueCommand(target!, 'v')).toBe(command);
  });

  it('makes only the one value of a GET result editable, on Redis connections', () => {
    const result = (query: string, rows = 1, columns = 1) => ({
      result: {
        query,
        columns: Array.from({ length: columns }, (_v, i) => ({ name: `c${i}`, dataType: 'text', isNullable: true, isPrimaryKey: false })),
        rows: Array.from({ length: rows }, () => ({ c0: 'v' })),
        affectedRows: 0,
        executionTimeMs: 1,
      },
    });
    expect(redisStringCellOf(result('GET k'), true)).toEqual({ cell: { dataRowIndex: 0, columnName: 'c0' }, key: 'k', target: { key: 'k', argument: '"k"' } });
    expect(redisStringCellOf(result('GET k'), false).cell).toBeNull();
    expect(redisStringCellOf(result('GET k', 2), true).cell).toBeNull();
    expect(redisStringCellOf(result('GET k', 1, 2), true).cell).toBeNull();
    expect(redisStringCellOf(result('HGETALL k'), true).cell).toBeNull();
  });
});
