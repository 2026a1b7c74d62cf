// The decision before a run: the back end grades the whole text once, by the engine of the
// connection that will run it, and answers with the statements that engine finds in it. The
// page runs exactly those statements, all under that one decision, so nothing of a script
// runs before its dialog and no statement is refused half-way through. Only when the back end
// cannot be asked do the page's own rules decide, and the back end then grades each statement
// again as it runs.

import type { ConnectionInfo, BackendScriptAnalysis } from '../../types';
import { analyzeSqlStatement, type PageQueryAnalysis } from '../../safety/queryAnalysis';
import { sqlEngineOf } from '../../sql';
import { pageAnalysisOf } from '../../safety/backendAnalysis';
import { gateQuery } from './runController';

export type ScriptDecision =
  | { kind: 'nothing' }
  /** `statements`: the engine's statements, when the back end decided; `confirmed`: run under that decision. */
  | { kind: 'run'; statements?: string[]; confirmed: boolean }
  | { kind: 'confirm'; analysis: PageQueryAnalysis; statements?: string[] };

export type ScriptGrader = (connectionId: string, text: string) => Promise<BackendScriptAnalysis>;

/**
 * The graded statement of a script, and the table it acts on where the page's own reading of
 * that statement finds the same operation on a named table; otherwise no table is shown.
 */
function withStatementAndTarget(analysis: PageQueryAnalysis, answer: BackendScriptAnalysis, connection: ConnectionInfo): PageQueryAnalysis {
  const engine = sqlEngineOf(connection.driver);
  const statement = answer.statements[answer.statementIndex - 1];
  if (statement !== undefined && answer.statements.length > 1) analysis = { ...analysis, statement };
  if (!engine || statement === undefined) return analysis;
  const own = analyzeSqlStatement(statement, engine);
  return own.operationType === analysis.operationType && own.targetTable ? { ...analysis, targetTable: own.targetTable } : analysis;
}

function isScriptAnalysis(value: unknown): value is BackendScriptAnalysis {
  if (value === null || typeof value !== 'object') return false;
  const v = value as Record<string, unknown>;
  return typeof v.riskLevel === 'string' && typeof v.operationType === 'string' && Array.isArray(v.statements) && v.statements.every((s) => typeof s === 'string');
}

export async function decideScript(text: string, connection: ConnectionInfo, grade: ScriptGrader): Promise<ScriptDecision> {
  if (!text.trim()) return { kind: 'nothing' };
  let answer: unknown;
  try {
    answer = await grade(connection.id, text);
  } catch (error) {
    console.warn('The back end could not grade the text; the page rules decide', error);
    answer = null;
  }
  if (!isScriptAnalysis(answer)) {
    const gate = gateQuery(text, connection);
    if (gate.kind === 'confirm') return gate;
    return gate.kind === 'nothing' ? gate : { kind: 'run', confirmed: false };
  }
  if (answer.statements.length === 0) return { kind: 'nothing' };
  if (answer.riskLevel === 'blocked' || answer.requiresConfirmation) {
    return { kind: 'confirm', analysis: withStatementAndTarget(pageAnalysisOf(answer), answer, connection), statements: answer.statements };
  }
  return { kind: 'run', statements: answer.statements, confirmed: true };
}
