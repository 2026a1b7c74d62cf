// The one rule table both sides read (src/domain/services/statement_effect_table.json): every
// row is one the page can show, a misspelt key fails here instead of dropping a text on both
// sides, and the page's rules name only rows the table holds (the back end's test checks its
// own list of effects against the same rows).
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';

import table from '../../../src/domain/services/statement_effect_table.json' with { type: 'json' };
import { EFFECT_NAMES, pageFieldsOf, pageGradeOf, type EffectName } from './effectTable';

const FIELD_KEYS = ['level', 'operationType', 'message', 'details', 'estimatedAffectedRows', 'suggestions', 'ifCascade', 'ifNoIfExists'];
const LEVELS = ['safe', 'warning', 'dangerous', 'blocked'];
const PLACEHOLDERS = /\{(?!(kind|kindLower|name|operation|word|command|pragma)\})[^}]*\}/;

function expectFields(fields: Record<string, unknown>, where: string, extra: string[] = []) {
  for (const key of Object.keys(fields)) expect([...FIELD_KEYS, ...extra], `${where}: ${key}`).toContain(key);
  for (const key of ['operationType', 'message', 'details', 'estimatedAffectedRows']) {
    const value = fields[key];
    if (value !== undefined && value !== null) {
      expect(typeof value, `${where}: ${key}`).toBe('string');
      expect(value as string, `${where}: ${key}`).not.toMatch(PLACEHOLDERS);
    }
  }
  if (fields.suggestions !== undefined) expect(Array.isArray(fields.suggestions), where).toBe(true);
  if (fields.level !== undefined) expect(LEVELS, where).toContain(fields.level);
  for (const key of ['ifCascade', 'ifNoIfExists'])
    if (fields[key]) expectFields(fields[key] as Record<string, unknown>, `${where}.${key}`);
}

describe('the rule table both sides read', () => {
  const rows = table.effects as Record<string, Record<string, unknown>>;

  it.each(EFFECT_NAMES)('%s is a row the page can show', (name) => {
    const row = rows[name];
    expectFields(row, name, ['page']);
    expect(LEVELS).toContain(row.level);
    expect(typeof row.operationType).toBe('string');
    if (row.level !== 'safe') expect(typeof row.message).toBe('string');
    if (row.page) {
      expectFields(row.page as Record<string, unknown>, `${name}.page`, ['suffix']);
      const suffix = (row.page as Record<string, unknown>).suffix;
      if (suffix !== undefined) expect(['on', 'from']).toContain(suffix);
    }
    const grade = pageGradeOf(name, { cascade: true, withoutIfExists: true, kind: 'VIEW', name: 'v', operation: 'DROP VIEW', word: 'X', command: '\\dt', pragma: 'p' }, 't');
    expect(grade.requiresConfirmation).toBe(grade.riskLevel === 'warning' || grade.riskLevel === 'dangerous');
    expect(grade.message === null).toBe(grade.riskLevel === 'safe');
  });

  it("names only the table's rows in the page's rules", () => {
    const source = readFileSync(path.resolve(__dirname, 'sqlRiskRules.ts'), 'utf8');
    const named = [...source.matchAll(/'([a-z_]+)'/g)].map((m) => m[1]).filter((word) => word.includes('_') && !word.startsWith('_'));
    expect(named.length).toBeGreaterThan(40);
    for (const name of named) expect(EFFECT_NAMES, name).toContain(name as EffectName);
  });

  it('gives the page its own texts over the back end row', () => {
    const del = pageGradeOf('removes_every_row', {}, 'public.users');
    expect(del.message).toBe('DELETE without WHERE will remove ALL rows from "public.users"');
    expect(del.estimatedAffectedRows).toBe('ALL rows');
    expect(del.suggestions).toEqual(['Add a WHERE clause to limit the deletion']);
    expect(pageFieldsOf('drops_table', { cascade: true }).details).toBeUndefined();
    expect(pageGradeOf('drops_index', { cascade: true }, null).riskLevel).toBe('dangerous');
    expect(pageGradeOf('drops_database', {}, 'd').requiresConfirmation).toBe(false);
  });
});
