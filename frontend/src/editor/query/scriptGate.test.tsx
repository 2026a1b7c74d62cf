import { describe, expect, it } from 'vitest';
import { render, screen } from '@testing-library/react';
import { decideScript } from './scriptGate';
import { backendConfirmationOf } from './runController';
import { DangerousQueryDialog } from '../../components/safety/DangerousQueryDialog';
import type { BackendScriptAnalysis, ConnectionInfo } from '../../types';

const connection = {
  id: 'c1',
  name: 'local',
  driver: 'postgresql',
  host: 'localhost',
  database: 'app',
  capabilities: { hasSql: true, hasStreaming: true },
} as unknown as ConnectionInfo;

const safe = (statements: string[]): BackendScriptAnalysis => ({
  riskLevel: 'safe',
  operationType: 'SELECT',
  message: null,
  details: null,
  requiresConfirmation: false,
  estimatedAffectedRows: null,
  suggestions: [],
  statementCount: statements.length,
  dangerousStatementCount: 0,
  statementIndex: statements.length ? 1 : 0,
  statements,
});

const deleteOfThree: BackendScriptAnalysis = {
  riskLevel: 'dangerous',
  operationType: 'DELETE',
  message: 'DELETE without WHERE clause will remove ALL rows from the table',
  details: 'Every row goes.',
  requiresConfirmation: true,
  estimatedAffectedRows: 'ALL rows',
  suggestions: ['Add a WHERE clause'],
  statementCount: 3,
  dangerousStatementCount: 2,
  statementIndex: 2,
  statements: ['SELECT 1', 'DELETE FROM t', 'UPDATE u SET a = 1'],
};

describe('the decision before a run', () => {
  it('runs, asks or does nothing as the back end grades the whole text, with its statements', async () => {
    const cases: { text: string; answer: BackendScriptAnalysis; kind: string; statements?: string[]; confirmed?: boolean }[] = [
      // The page's own rules would pass each piece; the back end's one answer decides for all.
      { text: 'PREPARE p AS SELECT 1; EXECUTE p', answer: safe(['PREPARE p AS SELECT 1', 'EXECUTE p']), kind: 'run', statements: ['PREPARE p AS SELECT 1', 'EXECUTE p'], confirmed: true },
      { text: 'SELECT 1; DELETE FROM t; UPDATE u SET a = 1', answer: deleteOfThree, kind: 'confirm', statements: deleteOfThree.statements },
      { text: '-- only a comment', answer: safe([]), kind: 'nothing' },
      { text: 'DROP DATABASE d', answer: { ...safe(['DROP DATABASE d']), riskLevel: 'blocked', operationType: 'DROP DATABASE', requiresConfirmation: false }, kind: 'confirm' },
    ];
    for (const c of cases) {
      const asked: string[] = [];
      const decision = await decideScript(c.text, connection, async (id, text) => {
        asked.push(`${id}:${text}`);
        return c.answer;
      });
      expect(asked, c.text).toEqual([`c1:${c.text}`]);
      expect(decision.kind, c.text).toBe(c.kind);
      if (decision.kind === 'run') expect([decision.statements, decision.confirmed], c.text).toEqual([c.statements, c.confirmed]);
      if (decision.kind === 'confirm' && c.statements) expect(decision.statements, c.text).toEqual(c.statements);
    }
  });

  it('a blank text asks nothing; a back end that cannot answer leaves the decision to the page rules', async () => {
    let asked = 0;
    expect((await decideScript('  ', connection, async () => (asked++, safe([])))).kind).toBe('nothing');
    expect(asked).toBe(0);
    const failing = async () => {
      throw new Error('Not connected to database');
    };
    expect(await decideScript('SELECT 1', connection, failing)).toEqual({ kind: 'run', confirmed: false });
    const fallback = await decideScript('DELETE FROM t', connection, failing);
    expect(fallback.kind === 'confirm' && fallback.statements).toBeUndefined();
    expect(fallback.kind === 'confirm' && fallback.analysis.operationType).toBe('DELETE');
  });

  it('the dialog shows the back end analysis: its reason, which statement of how many, and the table it acts on', async () => {
    const decision = await decideScript('SELECT 1; DELETE FROM t; UPDATE u SET a = 1', connection, async () => deleteOfThree);
    if (decision.kind !== 'confirm') throw new Error('expected a confirmation');
    render(<DangerousQueryDialog isOpen analysis={decision.analysis} query="SELECT 1; DELETE FROM t; UPDATE u SET a = 1" onConfirm={() => {}} onCancel={() => {}} />);
    const dialog = screen.getByRole('dialog', { name: 'Dangerous Operation' });
    expect(dialog).toHaveTextContent('2 of 3 statements require attention');
    expect(screen.getByTestId('dangerous-query-statement')).toHaveTextContent('Statement 2 of 3: DELETE FROM t');
    expect(dialog).toHaveTextContent('DELETE without WHERE clause will remove ALL rows from the table');
    expect(dialog).toHaveTextContent('Every row goes.');
    // The DELETE's own table, as the statement names it.
    expect(dialog.querySelector('.truncate.font-mono')).toHaveTextContent('t');
    expect(screen.getByRole('button', { name: 'Execute DELETE Anyway' })).toBeInTheDocument();
  });

  it('names no target the graded operation does not act on', async () => {
    const cases: { answer: BackendScriptAnalysis; connection: ConnectionInfo }[] = [
      // The engine's WRITE of a query-like statement: the FROM table is not what it writes.
      { answer: { ...deleteOfThree, operationType: 'WRITE', riskLevel: 'warning', statements: ['SELECT * INTO t7 FROM t'], statementIndex: 1, statementCount: 1 }, connection },
      // A Redis script names no table.
      {
        answer: { ...deleteOfThree, operationType: 'EVAL', riskLevel: 'warning', statements: ['EVAL "return 1" 0'], statementIndex: 1, statementCount: 1 },
        connection: { ...connection, driver: 'redis', capabilities: { hasSql: false } } as unknown as ConnectionInfo,
      },
    ];
    for (const c of cases) {
      const decision = await decideScript(c.answer.statements[0], c.connection, async () => c.answer);
      expect(decision.kind === 'confirm' && decision.analysis.targetTable, c.answer.operationType).toBeNull();
    }
  });
});

describe('a refusal of the back end', () => {
  const message = 'This WRITE operation requires confirmation. Please confirm before executing.';

  it('carries its analysis into the dialog; without one the dialog still names the operation', () => {
    const analysis = { ...deleteOfThree, riskLevel: 'warning', operationType: 'WRITE', message: 'The database reports that this statement can change data', statementCount: undefined };
    const withReason = backendConfirmationOf(message, 'SELECT f()', analysis);
    expect([withReason?.operationType, withReason?.message, withReason?.details]).toEqual(['WRITE', 'The database reports that this statement can change data', 'Every row goes.']);
    expect(backendConfirmationOf(message, 'SELECT f()')?.operationType).toBe('WRITE');
    expect(backendConfirmationOf('syntax error at or near "SELEC"', 'SELEC 1', analysis)).toBeNull();
  });

  it('an unrecognised statement is not said to be beyond undoing', () => {
    const unknown = { ...safe(['FOO 1']), riskLevel: 'warning' as const, operationType: 'Unrecognised statement', message: 'FOO is not a statement the rules know', requiresConfirmation: true };
    const analysis = backendConfirmationOf('This Unrecognised statement operation requires confirmation.', 'FOO 1', unknown)!;
    render(<DangerousQueryDialog isOpen analysis={analysis} query="FOO 1" onConfirm={() => {}} onCancel={() => {}} />);
    expect(screen.queryByText('This action cannot be undone.')).toBeNull();
    expect(screen.getByText('FOO is not a statement the rules know')).toBeInTheDocument();
  });
});
