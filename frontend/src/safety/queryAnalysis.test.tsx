import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/react';
import {
  analyzeMongoScript,
  analyzeMongoScripts,
  analyzeRedisCommand,
  analyzeRedisScript,
  analyzeRedisScripts,
  analyzeSqlStatement,
  analyzeSqlStatements,
  detectMongoCollection,
  extractTargetTable,
  hasEmptyFilterArgument,
  stripScriptComments,
} from './queryAnalysis';
import { splitSqlStatements } from '../sql/sqlText';
import { DangerousQueryDialog } from '../components/safety/DangerousQueryDialog';
import { RiskBadge } from '../components/safety/RiskBadge';

describe('SQL rules', () => {
  it('a line comment, a line feed and DROP TABLE public.users', () => {
    const r = analyzeSqlStatement('-- cleanup\nDROP TABLE public.users');
    expect(r).toEqual({
      riskLevel: 'dangerous',
      operationType: 'DROP TABLE',
      message: 'This will permanently delete the table and ALL its data on "public.users"',
      details: null,
      requiresConfirmation: true,
      estimatedAffectedRows: 'ALL rows',
      suggestions: [],
      targetTable: 'public.users',
    });
  });

  it('UPDATE and DELETE with and without WHERE', () => {
    expect(analyzeSqlStatement('UPDATE t SET a = 1')).toMatchObject({
      riskLevel: 'dangerous',
      message: 'UPDATE without WHERE will modify ALL rows on "t"',
      estimatedAffectedRows: 'ALL rows',
      suggestions: ['Add a WHERE clause to limit the update'],
    });
    expect(analyzeSqlStatement('UPDATE t SET a = 1 WHERE id = 2')).toMatchObject({
      riskLevel: 'warning',
      message: 'UPDATE operation on "t"',
      details: 'Rows matching the WHERE condition will be modified.',
    });
    // Tokens decide, not spacing: WHERE followed by "(" is a WHERE clause.
    expect(analyzeSqlStatement('DELETE FROM t WHERE(id = 1)')).toMatchObject({ riskLevel: 'warning', message: 'DELETE operation from "t"' });
    expect(analyzeSqlStatement('DELETE FROM t')).toMatchObject({
      riskLevel: 'dangerous',
      message: 'DELETE without WHERE will remove ALL rows from "t"',
      details: 'This is equivalent to TRUNCATE but slower.',
    });
    expect(analyzeSqlStatement('delete from "S"."T" where id = 1')).toMatchObject({ riskLevel: 'warning', message: 'DELETE operation from "S.T"', targetTable: 'S.T' });
  });

  it('blocked rules carry the common details and suggestion, without suffix', () => {
    expect(analyzeSqlStatement('DROP DATABASE prod')).toEqual({
      riskLevel: 'blocked',
      operationType: 'DROP DATABASE',
      message: 'Dropping a database is not allowed through this interface',
      details: 'This operation is blocked for safety reasons.',
      requiresConfirmation: false,
      estimatedAffectedRows: null,
      suggestions: ['Use a dedicated database administration tool for this operation'],
      targetTable: null,
    });
    expect(analyzeSqlStatement('DROP SCHEMA s CASCADE').riskLevel).toBe('blocked');
  });

  it('DROP SCHEMA with CASCADE on the next line is blocked like the back end', () => {
    expect(analyzeSqlStatement('DROP SCHEMA s\nCASCADE')).toMatchObject({ riskLevel: 'blocked', operationType: 'DROP SCHEMA CASCADE' });
  });

  it('warning rules and safe operation types', () => {
    expect(analyzeSqlStatement('ALTER TABLE t DROP COLUMN c')).toMatchObject({ riskLevel: 'dangerous', operationType: 'DROP COLUMN' });
    expect(analyzeSqlStatement('ALTER TABLE t ADD COLUMN c int')).toMatchObject({ riskLevel: 'warning', message: 'This will modify the table structure on "t"' });
    expect(analyzeSqlStatement('GRANT SELECT ON x TO y')).toMatchObject({ riskLevel: 'warning', message: 'This will modify database permissions' });
    expect(analyzeSqlStatement('CREATE OR REPLACE VIEW v AS SELECT 1').operationType).toBe('CREATE OR REPLACE');
    expect(analyzeSqlStatement('TRUNCATE t')).toMatchObject({ riskLevel: 'dangerous', estimatedAffectedRows: 'ALL rows', targetTable: 't' });
    expect(analyzeSqlStatement('/* x */ insert into t values (1)')).toMatchObject({ riskLevel: 'safe', operationType: 'INSERT', targetTable: null });
    expect(analyzeSqlStatement('CREATE TABLE t (a int)').operationType).toBe('CREATE');
    expect(analyzeSqlStatement('SELECT 1').operationType).toBe('SELECT');
    expect(analyzeSqlStatement('   ').riskLevel).toBe('safe');
    expect(extractTargetTable('DROP TABLE IF EXISTS "my table"')).toBe('my table');
  });

  it('a script: the first of the highest level, with the counts', () => {
    const r = analyzeSqlStatements(splitSqlStatements('SELECT 1; DELETE FROM t; UPDATE u SET a = 1'));
    expect(r).toMatchObject({ riskLevel: 'dangerous', operationType: 'DELETE', statementCount: 3, dangerousStatementCount: 2 });
    const blocked = analyzeSqlStatements(['SELECT 1', 'DROP DATABASE x', 'DELETE FROM t']);
    expect(blocked).toMatchObject({ riskLevel: 'blocked', statementCount: 3, dangerousStatementCount: 3 });
    expect(analyzeSqlStatements(['SELECT 1', 'SELECT 2'])).not.toHaveProperty('statementCount');
    expect(analyzeSqlStatements(['DELETE FROM t'])).not.toHaveProperty('statementCount');
    expect(analyzeSqlStatements([]).riskLevel).toBe('safe');
  });
});

describe('MongoDB rules', () => {
  it('deleteMany with an empty filter is dangerous; with a filter a warning', () => {
    expect(analyzeMongoScript('db.users.deleteMany({})')).toMatchObject({
      riskLevel: 'dangerous',
      operationType: 'deleteMany',
      message: 'deleteMany({}) will remove EVERY document in the collection on "users"',
      estimatedAffectedRows: 'ALL matching documents',
      targetTable: 'users',
      requiresConfirmation: true,
    });
    expect(analyzeMongoScript('db.users.deleteMany({ a: 1 })')).toMatchObject({ riskLevel: 'warning', estimatedAffectedRows: null });
  });

  it('db.dropDatabase() is blocked, names no collection, and still requires confirmation', () => {
    expect(analyzeMongoScript('db.dropDatabase()')).toMatchObject({
      riskLevel: 'blocked',
      operationType: 'dropDatabase()',
      message: 'Dropping the entire database is not allowed without explicit confirmation',
      targetTable: null,
      requiresConfirmation: true,
      estimatedAffectedRows: null,
    });
  });

  // A database method is no collection: the dialog names none rather than "runCommand".
  it.each(['db.runCommand({profile: 2})', 'db.adminCommand({shutdown: 1})', 'db.getSiblingDB("x").runCommand({drop: "t"})'])(
    '%s names no collection',
    (text) => {
      const analysis = analyzeMongoScript(text);
      expect(analysis).toMatchObject({ riskLevel: expect.stringMatching(/warning|dangerous/), targetTable: null });
      expect(analysis.message).not.toContain(' on "');
    },
  );
  it('a collection method still names its collection', () => {
    expect(analyzeMongoScript('db.orders.deleteMany({})')).toMatchObject({ targetTable: 'orders' });
  });

  it('comments, quotes and the other rules', () => {
    expect(analyzeMongoScript('// db.users.drop()\ndb.users.find({})').riskLevel).toBe('safe');
    expect(analyzeMongoScript('db.users.find({ note: "// not a comment" })').riskLevel).toBe('safe');
    expect(stripScriptComments('a /* x */ b // c\nd "/* keep */"')).toBe('a  b \nd "/* keep */"');
    expect(analyzeMongoScript('db.logs.drop()')).toMatchObject({ riskLevel: 'dangerous', estimatedAffectedRows: 'ALL matching documents' });
    expect(analyzeMongoScript('db.a.updateMany({}, {$set: {x: 1}})')).toMatchObject({ riskLevel: 'dangerous' });
    expect(analyzeMongoScript('db.a.remove({"x": "}"})')).toMatchObject({ riskLevel: 'warning' });
    expect(analyzeMongoScript('db.a.aggregate([{ $out: "b" }])')).toMatchObject({ riskLevel: 'dangerous', operationType: '$out' });
    expect(analyzeMongoScript('db.a.dropIndexes()')).toMatchObject({ riskLevel: 'warning', operationType: 'dropIndex', estimatedAffectedRows: null });
    expect(analyzeMongoScript('db.runCommand({ dropDatabase: 1 })').riskLevel).toBe('blocked');
    expect(analyzeMongoScript('db.runCommand({ drop: "x" })').operationType).toBe('runCommand drop');
    expect(detectMongoCollection('db.getSiblingDB("other").orders.find()')).toBe('orders');
    expect(detectMongoCollection('db.getCollection("a.b\\"c").aggregate([])')).toBe('a.b"c');
    expect(analyzeMongoScript('db.a.aggregate([{"$out": "b"}])')).toMatchObject({ riskLevel: 'dangerous', operationType: '$out' });
    expect(analyzeMongoScript('db.a.aggregate([{"$merge": {"into": "b"}}])')).toMatchObject({ riskLevel: 'warning', operationType: '$merge' });
    expect(hasEmptyFilterArgument('db.a.deleteMany(  { } )', 'deleteMany')).toBe(true);
    expect(hasEmptyFilterArgument('db.a.deleteMany(filter)', 'deleteMany')).toBe(false);
    expect(hasEmptyFilterArgument('db.a.deleteMany({', 'deleteMany')).toBe(false);
    expect(analyzeMongoScripts(['db.a.find()', 'db.a.deleteOne({})', 'db.a.drop()', 'db.dropDatabase()']).riskLevel).toBe('blocked');
    expect(analyzeMongoScripts(['db.a.deleteOne({})', 'db.b.replaceOne({}, {})']).operationType).toBe('deleteOne');
  });

  it('reads a filter nested far too deeply to run without exhausting the stack', () => {
    const depth = 50_000;
    const filter = '{$and: ['.repeat(depth) + '{}' + ']}'.repeat(depth);
    expect(analyzeMongoScript(`db.t.deleteMany(${filter})`)).toMatchObject({ riskLevel: 'warning', operationType: 'deleteMany' });
  });
});

describe('Redis rules', () => {
  it('subcommands decide', () => {
    expect(analyzeRedisCommand('DEBUG OBJECT k').riskLevel).toBe('safe');
    expect(analyzeRedisCommand('DEBUG SLEEP 5')).toMatchObject({ riskLevel: 'dangerous', operationType: 'DEBUG', estimatedAffectedRows: 'ALL keys / matching state' });
    expect(analyzeRedisCommand('config get maxmemory').riskLevel).toBe('safe');
    expect(analyzeRedisCommand('config set maxmemory 1mb')).toMatchObject({ riskLevel: 'warning', operationType: 'CONFIG admin', targetTable: null, estimatedAffectedRows: null });
    expect(analyzeRedisCommand('CLIENT NO-EVICT on').riskLevel).toBe('warning');
    expect(analyzeRedisCommand('CLIENT NO-EVICTION').riskLevel).toBe('safe');
    expect(analyzeRedisCommand('shutdown nosave')).toMatchObject({ riskLevel: 'blocked', requiresConfirmation: true, estimatedAffectedRows: null });
    expect(analyzeRedisCommand('# FLUSHALL').riskLevel).toBe('safe');
    expect(analyzeRedisCommand('RENAME a b')).toMatchObject({ targetTable: 'a', suggestions: ['Use RENAMENX to fail when the destination exists'] });
  });

  // The dialog names the key a command overwrites; a script, digest, function or subcommand is no key.
  it.each([
    ['SORT l BY w_* STORE dest', 'dest'],
    ['SUNIONSTORE dest a b', 'dest'],
    ['BITOP AND dest a b', 'dest'],
    ['GEORADIUS g 15 37 200 km STOREDIST dest', 'dest'],
    ['EVAL "return redis.call(\'del\', KEYS[1])" 1 k', null],
    ['EVALSHA 1a2b 1 k', null],
    ['FCALL wipe 1 k', null],
    ['SCRIPT LOAD "return 1"', null],
  ])('%s names %s as its target', (text, target) => {
    expect(analyzeRedisCommand(text)).toMatchObject({ riskLevel: 'warning', targetTable: target });
  });

  it('a text of two lines GET a and FLUSHALL grades dangerous', () => {
    expect(analyzeRedisScript('GET a\nFLUSHALL')).toMatchObject({ riskLevel: 'dangerous', operationType: 'FLUSHALL' });
    expect(analyzeRedisScript('KEYS *\nFLUSHDB\nSHUTDOWN\nFLUSHALL').riskLevel).toBe('blocked');
    expect(analyzeRedisScripts(['GET a', 'KEYS *']).operationType).toBe('KEYS');
  });
});

describe('RiskBadge and DangerousQueryDialog', () => {
  it('badge labels', () => {
    const { rerender } = render(<RiskBadge level="blocked" />);
    expect(screen.getByTestId('risk-badge')).toHaveTextContent('BLOCKED');
    rerender(<RiskBadge level="other" />);
    expect(screen.getByTestId('risk-badge')).toHaveTextContent('SAFE');
  });

  it('a blocked grade offers no confirm button', () => {
    render(<DangerousQueryDialog isOpen analysis={analyzeMongoScript('db.dropDatabase()')} query="db.dropDatabase()" onConfirm={() => {}} onCancel={() => {}} />);
    expect(screen.getByRole('dialog', { name: 'Operation Blocked' })).toBeInTheDocument();
    expect(screen.getByText('This operation cannot be executed.')).toBeInTheDocument();
    expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual(['Cancel']);
  });

  it('a dangerous script shows counts, estimate, the cut preview and suggestions; Escape cancels', () => {
    const onCancel = vi.fn();
    const onConfirm = vi.fn();
    const query = `DELETE FROM t; SELECT 1; ${'-- x'.repeat(60)}`;
    render(
      <DangerousQueryDialog
        isOpen
        analysis={analyzeSqlStatements(['DELETE FROM t', 'SELECT 1'])}
        query={query}
        onConfirm={onConfirm}
        onCancel={onCancel}
        connectionInfo={{ name: 'prod', database: 'app', host: 'db.local' }}
      />,
    );
    expect(screen.getByRole('dialog', { name: 'Dangerous Operation' })).toBeInTheDocument();
    expect(screen.getByText('1 of 2 statements require attention')).toBeInTheDocument();
    expect(screen.getByText(/Estimated affected rows:/)).toHaveTextContent('Estimated affected rows: ALL rows');
    expect(screen.getByTestId('query-preview').textContent).toBe(`${query.slice(0, 200)}...`);
    expect(screen.getByText('Add a WHERE clause to limit the deletion')).toBeInTheDocument();
    expect(screen.getByTestId('dangerous-query-connection')).toHaveTextContent('prod→app@ db.local');
    fireEvent.click(screen.getByRole('button', { name: 'Execute DELETE Anyway' }));
    expect(onConfirm).toHaveBeenCalled();
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(onCancel).toHaveBeenCalled();
  });

  it('while executing both buttons are disabled and Escape does nothing', () => {
    const onCancel = vi.fn();
    render(<DangerousQueryDialog isOpen isExecuting analysis={analyzeSqlStatement('ALTER TABLE t ADD c int')} query="x" onConfirm={() => {}} onCancel={onCancel} />);
    expect(screen.getByRole('dialog', { name: 'Confirm Operation' })).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Executing...' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Cancel' })).toBeDisabled();
    fireEvent.keyDown(document, { key: 'Escape' });
    fireEvent.click(screen.getByTestId('dangerous-query-backdrop'));
    expect(onCancel).not.toHaveBeenCalled();
  });

  it.each([
    ['SELEC * FROM t', 'Unrecognised statement', 'Unrecognised statement beginning with "SELEC"'],
    ['\\dt', 'psql meta-command', '\\dt is a psql meta-command, which only the psql program understands'],
  ])('an unknown text %s is titled as such and claims nothing it does not know', (text, title, message) => {
    render(<DangerousQueryDialog isOpen analysis={analyzeSqlStatement(text)} query={text} onConfirm={() => {}} onCancel={() => {}} />);
    expect(screen.getByRole('dialog', { name: title })).toBeInTheDocument();
    expect(screen.getByText(message)).toBeInTheDocument();
    expect(screen.queryByText(/cannot be undone/)).toBeNull();
    expect(screen.getByRole('button', { name: 'Run Anyway' })).toBeInTheDocument();
  });

  it.each([
    // A carriage return ends a PostgreSQL "--" comment, yet a browser draws it as a blank: the
    // OR true that runs would read as part of the comment.
    ['DELETE FROM t WHERE id = 5 -- keep the others\r OR true', 'DELETE FROM t WHERE id = 5 -- keep the others⟨U+000D⟩ OR true'],
    // A right-to-left override draws the text after it in reverse order.
    ['DELETE FROM t WHERE id = 5 \u202eOR true\u202c', 'DELETE FROM t WHERE id = 5 ⟨U+202E⟩OR true⟨U+202C⟩'],
    ['DELETE FROM "t\u200b" WHERE a\u2066 = 1', 'DELETE FROM "t⟨U+200B⟩" WHERE a⟨U+2066⟩ = 1'],
    ['DELETE FROM t -- x\u{e0041}\u{e0042}', 'DELETE FROM t -- x⟨U+E0041⟩⟨U+E0042⟩'],
    ['DELETE FROM t\r\nWHERE\tid = 5', 'DELETE FROM t\r\nWHERE\tid = 5'],
  ])('the statement shown for confirmation marks each character that is drawn otherwise than it reads: %j', (query, shown) => {
    const analysis = analyzeSqlStatements([query, 'SELECT 1']);
    render(<DangerousQueryDialog isOpen analysis={{ ...analysis, statementIndex: 1, statement: query }} query={query} onConfirm={() => {}} onCancel={() => {}} />);
    expect(screen.getByTestId('query-preview').textContent).toBe(shown);
    expect(screen.getByTestId('dangerous-query-statement').textContent).toBe(`Statement 1 of 2: ${shown}`);
  });

  it.each([
    ['This is equivalent to TRUNCATE but slower and can be rolled back.', true, 'This is equivalent to TRUNCATE but slower.'],
    ['This is equivalent to TRUNCATE but slower and can be rolled back.', false, 'This is equivalent to TRUNCATE but slower and can be rolled back.'],
    ['Unlike DELETE, TRUNCATE cannot be rolled back and bypasses triggers.', true, 'Unlike DELETE, TRUNCATE cannot be rolled back and bypasses triggers.'],
  ])('details %j where each statement commits (%s): %j', (details, commits, shown) => {
    const analysis = { ...analyzeSqlStatement('DELETE FROM t'), details };
    render(<DangerousQueryDialog isOpen analysis={analysis} query="DELETE FROM t" onConfirm={() => {}} onCancel={() => {}} commitsEachStatement={commits} />);
    expect(screen.getByRole('dialog')).toHaveTextContent(shown);
    expect(screen.getByRole('dialog')).toHaveTextContent('This action cannot be undone.');
  });

  it('nothing while closed', () => {
    render(<DangerousQueryDialog isOpen={false} analysis={analyzeSqlStatement('DROP TABLE t')} query="" onConfirm={() => {}} onCancel={() => {}} />);
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});
