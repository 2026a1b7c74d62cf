// The shared table of graded SQL texts (tests/fixtures/safety, read by the back end's tests
// too): the page grades every text as the back end does, on the engine the case names, and a
// text for "any" engine on PostgreSQL, SQLite and the shared rules alike. Disguised forms
// (comments between keywords, odd white space, quoted names, literals hiding separators)
// stand next to their plain forms with the same grade.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';

import { splitSqlStatements, type SqlEngine } from '../sql';
import { analyzeSqlStatements } from './queryAnalysis';

interface RiskCase {
  text: string;
  // 'postgres': a reading only the server's own parser makes, which the back end alone does.
  engine: 'any' | 'postgres' | SqlEngine;
  level: string;
  operationType?: string;
  pageOperationType?: string;
}

const cases: RiskCase[] = JSON.parse(
  readFileSync(path.resolve(__dirname, '../../../tests/fixtures/safety/sql_risk_cases.json'), 'utf8'),
).cases;

const readingsOf = (c: RiskCase): (SqlEngine | undefined)[] =>
  c.engine === 'any' ? ['postgresql', 'sqlite', undefined] : c.engine === 'postgres' ? [] : [c.engine];

describe('the shared table of graded SQL texts', () => {
  it('holds the table', () => expect(cases.length).toBeGreaterThan(100));

  it.each(cases.map((c) => [`${c.engine}: ${JSON.stringify(c.text)}`, c] as const))('%s', (_, c) => {
    for (const engine of readingsOf(c)) {
      const analysis = analyzeSqlStatements(splitSqlStatements(c.text, engine), engine);
      const where = `${engine ?? 'shared'}: ${c.text}`;
      expect(analysis.riskLevel, where).toBe(c.level);
      // A combined grade that stays safe is the page's plain safe result ("SELECT").
      const operation = c.level === 'safe' ? 'SELECT' : (c.pageOperationType ?? c.operationType);
      if (operation !== undefined) expect(analysis.operationType, where).toBe(operation);
      expect(analysis.requiresConfirmation, where).toBe(c.level === 'warning' || c.level === 'dangerous');
    }
  });
});
