// How the SQL completion writes a table, schema or column name so that the engine reads back
// that very name: bare where the engine would take the bare word for it, otherwise in double
// quotes. PostgreSQL folds a bare name to lower case, so any capital needs the quotes there;
// SQLite compares names without regard to case, so only the characters and the keywords count.

import { lexPostgres, type SqlEngine } from '../../sql/engineStatements';
import { lexSqlite } from '../../sql/sqliteLexer';
import { quoteIdentifier, SQL_NAME, writtenName } from '../../sql/sqlText';

// Words neither engine takes as a bare name in every place a name goes: PostgreSQL's reserved
// keywords (with those that may only name a function or type), and SQLite's keywords that do
// not fall back to a name, with its CURRENT_* words, which an expression reads as the clock.
// Quoting a word that did not need it changes nothing, so the two lists are one.
const RESERVED = new Set(
  (
    'ADD ALL ALTER ANALYSE ANALYZE AND ANY ARRAY AS ASC ASYMMETRIC AUTHORIZATION AUTOINCREMENT BETWEEN BINARY BOTH CASE ' +
    'CAST CHECK COLLATE COLLATION COLUMN COMMIT CONCURRENTLY CONSTRAINT CREATE CROSS CURRENT_CATALOG CURRENT_DATE ' +
    'CURRENT_ROLE CURRENT_SCHEMA CURRENT_TIME CURRENT_TIMESTAMP CURRENT_USER DEFAULT DEFERRABLE DELETE DESC DISTINCT DO ' +
    'DROP ELSE END ESCAPE EXCEPT EXISTS FALSE FETCH FOR FOREIGN FREEZE FROM FULL GLOB GRANT GROUP HAVING ILIKE IN INDEX ' +
    'INITIALLY INNER INSERT INTERSECT INTO IS ISNULL JOIN LATERAL LEADING LEFT LIKE LIMIT LOCALTIME LOCALTIMESTAMP MATCH ' +
    'NATURAL NOT NOTHING NOTNULL NULL OFFSET ON ONLY OR ORDER OUTER OVERLAPS PLACING PRIMARY REFERENCES REGEXP RETURNING ' +
    'RIGHT ROLLBACK SELECT SESSION_USER SET SIMILAR SOME SYMMETRIC TABLE TABLESAMPLE THEN TO TRAILING TRANSACTION TRUE ' +
    'UNION UNIQUE UPDATE USER USING VALUES VARIADIC VERBOSE WHEN WHERE WINDOW WITH'
  ).split(' '),
);

/** Whether the engine reads the bare word as this name. Without a known engine, PostgreSQL's stricter rule holds. */
export function isBareName(name: string, engine?: SqlEngine): boolean {
  const shape = engine === 'sqlite' ? /^[A-Za-z_][A-Za-z0-9_]*$/ : /^[a-z_][a-z0-9_]*$/;
  return shape.test(name) && !RESERVED.has(name.toUpperCase());
}

/** The name as the editor inserts it: bare when that reads back as the name, quoted otherwise. */
export function sqlNameText(name: string, engine?: SqlEngine): string {
  return isBareName(name, engine) ? name : quoteIdentifier(name);
}

/**
 * Where a double-quoted name that is still open before the cursor begins (its quote's index in
 * `line`), or -1 when the cursor is not inside one. The engine's texts, comments and other
 * quoted names on the line are skipped by its own rules (a quote inside an E'' text, a dollar
 * quote or an SQLite [name] opens nothing); without an engine, single-quoted texts.
 */
export function openQuoteStart(line: string, engine?: SqlEngine): number {
  if (engine) {
    const last = (engine === 'sqlite' ? lexSqlite(line) : lexPostgres(line)).at(-1);
    if (!last || last.kind !== 'identifier' || line[last.begin] !== '"' || last.end !== line.length) return -1;
    // Inside the name quotes come in pairs: an odd run of them at its end is its closing quote.
    const trailing = /"*$/.exec(line.slice(last.begin + 1))![0].length;
    return trailing % 2 === 1 ? -1 : last.begin;
  }
  let open = -1;
  let inText = false;
  for (let i = 0; i < line.length; i++) {
    const c = line[i];
    if (inText) {
      if (c === "'") inText = false;
    } else if (open >= 0) {
      if (c === '"' && line[i + 1] === '"') i++; // a doubled quote is part of the name
      else if (c === '"') open = -1;
    } else if (c === "'") {
      inText = true;
    } else if (c === '"') {
      open = i;
    }
  }
  return open;
}

const NAME_AT_END = new RegExp(`${SQL_NAME}$`, 'u');

/** The name that ends `text` (bare, or double-quoted with its quotes doubled), or null. */
export function nameAtEnd(text: string): { name: string; quoted: boolean } | null {
  const m = NAME_AT_END.exec(text);
  return m ? { name: writtenName(m[0]), quoted: m[0].startsWith('"') } : null;
}
