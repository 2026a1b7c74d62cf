// The shared table of statement texts (tests/fixtures/statements, read by the back end's
// tests too): the page finds each engine's statements and grades them as the back end does.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { analyzeSqlStatements } from '../safety/queryAnalysis';
import { sqliteComplete, sqlEngineOf, type SqlEngine } from './engineStatements';
import { splitSqlStatements } from './sqlText';

interface SharedCase {
  name: string;
  engine: SqlEngine;
  text: string;
  statements: string[];
  risk: string;
}

const table = JSON.parse(
  readFileSync(path.resolve(__dirname, '../../../tests/fixtures/statements/engine_split_cases.json'), 'utf8'),
) as { cases: SharedCase[] };

describe('statements by the engine of the connection', () => {
  it.each(table.cases.map((c) => [c.name, c] as const))('%s', (_name, c) => {
    const statements = splitSqlStatements(c.text, c.engine);
    expect(statements).toEqual(c.statements);
    expect(analyzeSqlStatements(statements, c.engine).riskLevel).toBe(c.risk);
  });

  it('the shared rules, used for other engines, read the SQLite text as one statement', () => {
    expect(splitSqlStatements('SELECT $a$; DROP TABLE t; SELECT $a$')).toHaveLength(1);
    expect(splitSqlStatements('SELECT $a$; DROP TABLE t; SELECT $a$', sqlEngineOf('redis'))).toHaveLength(1);
    expect(sqlEngineOf('sqlite')).toBe('sqlite');
    expect(sqlEngineOf('postgresql')).toBe('postgresql');
  });

  it.each([
    ['SELECT 1;', true],
    ['SELECT 1', false],
    ["SELECT ';", false],
    ['CREATE TRIGGER x AFTER INSERT ON t BEGIN SELECT 1;', false],
    ['CREATE TEMP TRIGGER x AFTER INSERT ON t BEGIN SELECT 1; END;', true],
    ['EXPLAIN CREATE TRIGGER x AFTER INSERT ON t BEGIN SELECT 1; END ;', true],
    ['/* ; */', false],
    ['SELECT 1; -- x', true],
  ])('sqlite3_complete(%j) is %s', (text, whole) => {
    expect(sqliteComplete(text)).toBe(whole);
  });
});
