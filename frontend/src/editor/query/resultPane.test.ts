import { describe, expect, it } from 'vitest';
import { acceptsViewerWidth, shownStatementOf } from './ResultPane';

describe('the statement whose rows are shown', () => {
  it.each([
    ['SELECT * FROM a; SELECT * FROM b', 'postgresql', 'SELECT * FROM b'],
    ['SELECT * FROM a;', 'postgresql', 'SELECT * FROM a'],
    // Quoted semicolons do not split; a comment before the statement stays with it.
    ["SELECT ';' AS s FROM a; -- b\nSELECT * FROM \"c;d\"", 'postgresql', '-- b\nSELECT * FROM "c;d"'],
    ['SELECT 1; SELECT * FROM people', 'sqlite', 'SELECT * FROM people'],
    // A trailing comment runs as nothing: the rows are the statement's before it.
    ['SELECT * FROM a; -- done', 'postgresql', 'SELECT * FROM a'],
    ['SELECT * FROM a;\r\n/* SELECT * FROM b; */', 'sqlite', 'SELECT * FROM a'],
    ['  SELECT * FROM t  ', undefined, 'SELECT * FROM t'],
  ])('%s (%s) → %s', (query, driver, shown) => {
    expect(shownStatementOf(query, driver)).toBe(shown);
  });
});

describe('row-details panel width', () => {
  it.each([
    [150, false],
    [151, true],
    [320, true],
    [799, true],
    [800, false],
  ])('%d px taken: %s', (width, taken) => {
    expect(acceptsViewerWidth(width)).toBe(taken);
  });
});
