// The back end's analysis of a text, as the page's dialog shows it.

import type { BackendQueryAnalysis, BackendScriptAnalysis } from '../types';
import type { PageQueryAnalysis } from './queryAnalysis';

export function isBackendAnalysis(value: unknown): value is BackendQueryAnalysis {
  if (value === null || typeof value !== 'object') return false;
  const v = value as Record<string, unknown>;
  return typeof v.riskLevel === 'string' && typeof v.operationType === 'string' && typeof v.requiresConfirmation === 'boolean';
}

/** The back end's analysis as the dialog shows it: its own texts, and no target it did not name. */
export function pageAnalysisOf(analysis: BackendQueryAnalysis & Partial<BackendScriptAnalysis>): PageQueryAnalysis {
  const page: PageQueryAnalysis = {
    riskLevel: analysis.riskLevel,
    operationType: analysis.operationType,
    message: analysis.message ?? null,
    details: analysis.details ?? null,
    requiresConfirmation: analysis.requiresConfirmation,
    estimatedAffectedRows: analysis.estimatedAffectedRows ?? null,
    suggestions: analysis.suggestions ?? [],
    targetTable: null,
  };
  if (typeof analysis.statementCount === 'number') page.statementCount = analysis.statementCount;
  if (typeof analysis.dangerousStatementCount === 'number') page.dangerousStatementCount = analysis.dangerousStatementCount;
  if (typeof analysis.statementIndex === 'number' && analysis.statementIndex > 0) page.statementIndex = analysis.statementIndex;
  return page;
}
