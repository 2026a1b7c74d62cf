// The shared tables of Redis and MongoDB texts (tests/fixtures/safety, read by the back end's
// tests too): the page gives each text the grade the back end's gate gives it.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { analyzeMongoScript, analyzeRedisCommand, analyzeRedisScript } from './queryAnalysis';

interface RiskCase {
  text: string;
  level: string;
  operationType: string;
}

function table(name: string): RiskCase[] {
  const file = path.resolve(__dirname, '../../../tests/fixtures/safety', name);
  return (JSON.parse(readFileSync(file, 'utf8')) as { cases: RiskCase[] }).cases;
}

describe.each([
  ['Redis', 'redis_risk_cases.json', analyzeRedisScript],
  ['MongoDB', 'mongodb_risk_cases.json', analyzeMongoScript],
] as const)('%s texts of the shared table', (_engine, file, analyze) => {
  it.each(table(file).map((c) => [JSON.stringify(c.text), c] as const))('%s', (_name, c) => {
    const analysis = analyze(c.text);
    expect({ level: analysis.riskLevel, operationType: analysis.operationType }).toEqual({ level: c.level, operationType: c.operationType });
    expect(analysis.requiresConfirmation).toBe(c.level !== 'safe');
  });
});

describe('Redis expiry times are read against the clock', () => {
  const now = 1_700_000_000_000;
  it.each([
    ['EXPIREAT k 1700000000', 'warning'],
    ['EXPIREAT k 1700000001', 'safe'],
    ['PEXPIREAT k 1700000000000', 'warning'],
    ['PEXPIREAT k 1700000000001', 'safe'],
    ['SET k v PXAT 1700000000000', 'warning'],
    ['GETEX k EXAT 1700000001', 'safe'],
  ])('%s', (text, level) => {
    expect(analyzeRedisCommand(text, now).riskLevel).toBe(level);
  });
});
