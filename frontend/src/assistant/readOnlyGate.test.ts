import { describe, expect, it } from 'vitest';
import { isReadOnlyEditorText } from './readOnlyGate';

describe('isReadOnlyEditorText', () => {
  it.each([
    ['SELECT * FROM t', 'postgresql', true],
    ["  -- note\n/* c */ select 'DELETE' from t", 'sqlite', true],
    ['WITH a AS (SELECT 1) SELECT * FROM a', 'postgresql', true],
    ['EXPLAIN SELECT 1', 'postgresql', true],
    ['SHOW search_path; VALUES (1); TABLE t', 'postgresql', true],
    ['WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d', 'postgresql', false],
    ['SELECT 1; DELETE FROM t', 'sqlite', false],
    ['  -- x\nDELETE FROM t', 'sqlite', false],
    ['SELECT * INTO copy FROM t', 'postgresql', false],
    ['EXPLAIN ANALYZE DELETE FROM t', 'postgresql', false],
    ['MERGE INTO t USING s ON true WHEN MATCHED THEN DELETE', 'postgresql', false],
    ['COPY t TO STDOUT', 'postgresql', false],
    ['CALL p()', 'postgresql', false],
    ['DO $$ BEGIN DELETE FROM t; END $$', 'postgresql', false],
    ['INSERT INTO t VALUES (1)', 'sqlite', false],
    ['PRAGMA user_version = 3', 'sqlite', false],
    ['GET k\nHGETALL h\n# comment\nSCAN 0', 'redis', true],
    ['GET k\nDEL k', 'redis', false],
    ['SET k v', 'redis', false],
    ['db.users.find({}).sort({a: 1}).limit(5)', 'mongodb', true],
    ['db.users.aggregate([{ $match: {} }])', 'mongodb', true],
    ['db.users.aggregate([{ $out: "x" }])', 'mongodb', false],
    ['db.users.deleteMany({})', 'mongodb', false],
    ['db.users.find({}); db.users.drop()', 'mongodb', false],
  ])('%s (%s) → %s', (text, driver, read) => {
    expect(isReadOnlyEditorText(text, driver)).toBe(read);
  });
});
