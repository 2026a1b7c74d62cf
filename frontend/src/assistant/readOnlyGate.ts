// Which editor texts the agent may run without the user: only texts whose every statement is
// a known read. Anything else must go through the approval path of the write tools, so a data
// change hidden behind a leading SELECT or WITH, a second statement, or a write command of a
// key-value or document editor is refused.

import { splitSqlStatements, sqlEngineOf } from '../sql';

export const BLOCKED_MUTATION =
  'Blocked: auto-executing mutations is not allowed. The agent must use the execute_write_query tool for mutations, which requires explicit user approval.';

/** The words of a statement outside comments, quotes and dollar quotes, upper-cased. */
function sqlWords(statement: string): string[] {
  let out = '';
  let i = 0;
  const s = statement;
  while (i < s.length) {
    const c = s[i];
    if (c === '-' && s[i + 1] === '-') {
      const end = s.indexOf('\n', i);
      i = end < 0 ? s.length : end + 1;
      out += ' ';
    } else if (c === '/' && s[i + 1] === '*') {
      const end = s.indexOf('*/', i + 2);
      i = end < 0 ? s.length : end + 2;
      out += ' ';
    } else if (c === "'" || c === '"' || c === '`' || c === '[') {
      const close = c === '[' ? ']' : c;
      let j = i + 1;
      while (j < s.length) {
        if (s[j] === close) {
          if (s[j + 1] === close && close !== ']') j += 2;
          else break;
        } else j++;
      }
      i = j + 1;
      out += ' _ ';
    } else if (c === '$') {
      const m = /^\$([A-Za-z_][A-Za-z0-9_]*)?\$/.exec(s.slice(i));
      if (m) {
        const end = s.indexOf(m[0], i + m[0].length);
        i = end < 0 ? s.length : end + m[0].length;
        out += ' _ ';
      } else {
        out += c;
        i++;
      }
    } else {
      out += c;
      i++;
    }
  }
  return out.toUpperCase().match(/[A-Z_][A-Z0-9_$]*/g) ?? [];
}

const WRITES_IN_WITH = new Set(['INSERT', 'UPDATE', 'DELETE', 'MERGE', 'INTO', 'TRUNCATE']);

function isReadStatement(statement: string): boolean {
  const words = sqlWords(statement);
  if (words.length === 0) return true;
  switch (words[0]) {
    case 'SELECT':
      return !words.includes('INTO');
    case 'WITH':
      return !words.some((w) => WRITES_IN_WITH.has(w));
    case 'EXPLAIN':
      return !words.includes('ANALYZE') && !words.includes('ANALYSE');
    case 'SHOW':
    case 'VALUES':
    case 'TABLE':
      return true;
    default:
      return false;
  }
}

const REDIS_READS = new Set([
  'GET', 'MGET', 'GETRANGE', 'STRLEN', 'EXISTS', 'TYPE', 'TTL', 'PTTL', 'EXPIRETIME', 'KEYS', 'SCAN', 'RANDOMKEY', 'DBSIZE',
  'HGET', 'HMGET', 'HGETALL', 'HKEYS', 'HVALS', 'HLEN', 'HEXISTS', 'HSTRLEN', 'HSCAN', 'LRANGE', 'LLEN', 'LINDEX', 'LPOS',
  'SMEMBERS', 'SCARD', 'SISMEMBER', 'SMISMEMBER', 'SRANDMEMBER', 'SSCAN', 'SINTER', 'SUNION', 'SDIFF', 'ZRANGE', 'ZREVRANGE',
  'ZRANGEBYSCORE', 'ZREVRANGEBYSCORE', 'ZRANGEBYLEX', 'ZCARD', 'ZSCORE', 'ZMSCORE', 'ZRANK', 'ZREVRANK', 'ZCOUNT', 'ZLEXCOUNT',
  'ZSCAN', 'XRANGE', 'XREVRANGE', 'XLEN', 'PFCOUNT', 'GETBIT', 'BITCOUNT', 'BITPOS', 'GEOPOS', 'GEODIST', 'GEOHASH', 'PING',
  'INFO', 'ECHO', 'TIME', 'LASTSAVE', 'MEMORY', 'OBJECT',
]);

function isRedisRead(text: string): boolean {
  return text.split('\n').every((line) => {
    const t = line.trim();
    if (t === '' || t.startsWith('#')) return true;
    const [command, sub] = t.split(/\s+/).map((w) => w.toUpperCase());
    if (command === 'MEMORY') return sub === 'USAGE';
    if (command === 'OBJECT') return ['ENCODING', 'FREQ', 'IDLETIME', 'REFCOUNT'].includes(sub ?? '');
    return REDIS_READS.has(command);
  });
}

const MONGO_READS = new Set(['find', 'findOne', 'countDocuments', 'estimatedDocumentCount', 'distinct', 'aggregate']);
const MONGO_CURSOR = new Set(['getCollection', 'sort', 'limit', 'skip', 'project', 'projection', 'toArray', 'pretty', 'count', 'hint', 'batchSize', 'collation', 'comment', 'maxTimeMS']);

function isMongoRead(text: string): boolean {
  const code = text.replace(/\/\*[\s\S]*?\*\//g, ' ').replace(/\/\/[^\n]*/g, ' ');
  if (/\$out\b|\$merge\b/.test(code)) return false;
  const calls = [...code.matchAll(/\.\s*([A-Za-z_$][\w$]*)\s*\(/g)].map((m) => m[1]);
  if (!calls.some((c) => MONGO_READS.has(c))) return code.trim() === '';
  return calls.every((c) => MONGO_READS.has(c) || MONGO_CURSOR.has(c));
}

/** True when the editor text of a connection of this driver only reads. */
export function isReadOnlyEditorText(text: string, driver: string | null | undefined): boolean {
  if (driver === 'redis') return isRedisRead(text);
  if (driver === 'mongodb') return isMongoRead(text);
  return splitSqlStatements(text, sqlEngineOf(driver)).every(isReadStatement);
}
