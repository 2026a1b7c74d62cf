import { useRef } from 'react';
import { createPortal } from 'react-dom';
import { AlertTriangle, Database, Lightbulb, Server, ShieldAlert } from 'lucide-react';
import { cn } from '../../lib/classNames';
import { useLatest } from '../../hooks/useLatest';
import { useModalFocus } from '../../hooks/useModalFocus';
import type { PageQueryAnalysis } from '../../safety/queryAnalysis';
import { Button } from '../ui/Button';
import { StatementText } from '../ui/StatementText';
import { RiskBadge } from './RiskBadge';

export interface DangerousQueryDialogProps {
  isOpen: boolean;
  analysis: PageQueryAnalysis | null;
  query: string;
  onConfirm: () => void;
  onCancel: () => void;
  isExecuting?: boolean;
  connectionInfo?: { name: string; database: string; host: string };
  /**
   * The path that runs the text commits each statement as it ends (the query editor): nothing
   * it does can be rolled back afterwards, whatever a grade's text says of the statement itself.
   */
  commitsEachStatement?: boolean;
}

// Said of a statement run inside a transaction the caller can still roll back; untrue where
// each statement is committed as it ends.
const ROLLBACK_CLAIM = /,? and can be rolled back(?=\.)/g;

/** A grade's details as true for the path that runs the text. */
export function detailsForRun(details: string | null, commitsEachStatement: boolean): string | null {
  if (details === null || !commitsEachStatement) return details;
  return details.replace(ROLLBACK_CLAIM, '');
}

export const PREVIEW_LIMIT = 200;

export function queryPreview(query: string): string {
  return query.length > PREVIEW_LIMIT ? `${query.slice(0, PREVIEW_LIMIT)}...` : query;
}

/** A grade for a text the rules could not place says nothing about what it does. */
function isUnrecognised(analysis: PageQueryAnalysis): boolean {
  return (
    analysis.operationType === 'UNKNOWN' ||
    analysis.operationType === 'psql meta-command' ||
    /^unrecogni[sz]ed\b/i.test(analysis.operationType)
  );
}

function footerNote(analysis: PageQueryAnalysis): string {
  if (analysis.riskLevel === 'blocked') return 'This operation cannot be executed.';
  if (isUnrecognised(analysis)) return 'Check the text before running it.';
  return 'This action cannot be undone.';
}

/** The confirmation asked before a graded statement runs. */
export function DangerousQueryDialog({ isOpen, analysis, query, onConfirm, onCancel, isExecuting = false, connectionInfo, commitsEachStatement = false }: DangerousQueryDialogProps) {
  const cancel = useLatest(() => {
    if (!isExecuting) onCancel();
  });
  // The card holds the keyboard while open, so nothing typed reaches the editor behind it.
  const card = useRef<HTMLDivElement>(null);
  useModalFocus(card, isOpen && analysis !== null, () => cancel.current());

  if (!isOpen || !analysis) return null;

  const level = analysis.riskLevel;
  const details = detailsForRun(analysis.details, commitsEachStatement);
  const blocked = level === 'blocked';
  const dangerous = level === 'dangerous';
  // A text the rules do not know: nothing is claimed about what it does, only that it is unknown.
  const unread = isUnrecognised(analysis);
  const title = blocked ? 'Operation Blocked' : unread ? analysis.operationType : dangerous ? 'Dangerous Operation' : 'Confirm Operation';
  const tone = blocked || dangerous ? 'text-accent-danger' : 'text-accent-warning';
  const confirmLabel = isExecuting
    ? 'Executing...'
    : unread
      ? 'Run Anyway'
      : dangerous
      ? `Execute ${analysis.operationType} Anyway`
      : `Confirm ${analysis.operationType}`;

  return createPortal(
    <div
      data-testid="dangerous-query-backdrop"
      className="fixed inset-0 z-[160] flex items-center justify-center bg-black/50 backdrop-blur-sm animate-fade-in"
      onClick={(event) => {
        if (event.target === event.currentTarget) cancel.current();
      }}
    >
      <div
        ref={card}
        role="dialog"
        aria-modal="true"
        aria-labelledby="dangerous-query-title"
        tabIndex={-1}
        className="w-[440px] max-w-[calc(100vw-2rem)] rounded-xl border border-border-default bg-bg-secondary text-text-primary shadow-xl animate-dialog-in"
      >
        <div className="flex items-start gap-3 border-b border-border-muted px-5 py-4">
          {blocked ? <ShieldAlert className={cn('mt-0.5 h-5 w-5', tone)} aria-hidden="true" /> : <AlertTriangle className={cn('mt-0.5 h-5 w-5', tone)} aria-hidden="true" />}
          <div className="min-w-0 flex-1">
            <h2 id="dangerous-query-title" className={cn('text-sm font-semibold', tone)}>
              {title}
            </h2>
            <div className="mt-1 flex items-center gap-2 text-xs text-text-secondary">
              <RiskBadge level={level} />
              <span>{analysis.operationType}</span>
              {analysis.targetTable && (
                <span className="max-w-[160px] truncate font-mono text-text-muted" title={analysis.targetTable}>
                  {analysis.targetTable}
                </span>
              )}
            </div>
          </div>
        </div>

        <div className="flex flex-col gap-3 px-5 py-4 text-xs">
          {connectionInfo && (
            <div className="flex items-center gap-1.5 rounded-md bg-bg-tertiary px-2.5 py-1.5 text-text-secondary" data-testid="dangerous-query-connection">
              <Server className="h-3.5 w-3.5" aria-hidden="true" />
              <span className="font-medium text-text-primary">{connectionInfo.name}</span>
              <span>→</span>
              <Database className="h-3.5 w-3.5" aria-hidden="true" />
              <span className="font-mono">{connectionInfo.database}</span>
              <span className="ml-auto text-text-muted">@ {connectionInfo.host}</span>
            </div>
          )}
          {analysis.statementCount !== undefined && analysis.statementCount > 1 && (
            <div className="flex items-center gap-1.5 text-accent-warning">
              <AlertTriangle className="h-3.5 w-3.5" aria-hidden="true" />
              <span>
                {analysis.dangerousStatementCount} of {analysis.statementCount} statements require attention
              </span>
            </div>
          )}
          {analysis.statementIndex !== undefined && analysis.statementCount !== undefined && analysis.statementCount > 1 && (
            <div className="text-text-secondary" data-testid="dangerous-query-statement">
              Statement {analysis.statementIndex} of {analysis.statementCount}
              {analysis.statement && (
                <>
                  {': '}
                  <code className="font-mono break-all text-text-primary">
                    <StatementText text={queryPreview(analysis.statement)} />
                  </code>
                </>
              )}
            </div>
          )}
          {analysis.message && <p className="text-text-primary">{analysis.message}</p>}
          {details && <p className="text-text-secondary">{details}</p>}
          {analysis.estimatedAffectedRows && (
            <div
              className={cn(
                'rounded-md border px-2.5 py-1.5',
                dangerous ? 'border-accent-danger/30 bg-accent-danger-muted text-accent-danger' : 'border-accent-warning/30 bg-accent-warning-muted text-accent-warning',
              )}
            >
              Estimated affected rows: <strong>{analysis.estimatedAffectedRows}</strong>
            </div>
          )}
          <div>
            <div className="mb-1 text-[10px] font-semibold tracking-wider text-text-muted uppercase">Query Preview</div>
            <pre className="max-h-[120px] overflow-auto rounded-md bg-bg-tertiary p-2 font-mono text-[11px] break-all whitespace-pre-wrap text-text-secondary" data-testid="query-preview">
              <StatementText text={queryPreview(query)} />
            </pre>
          </div>
          {analysis.suggestions.length > 0 && (
            <div className="rounded-md border border-border-default p-2.5">
              <div className="mb-1 flex items-center gap-1.5 font-medium text-text-primary">
                <Lightbulb className="h-3.5 w-3.5 text-accent-warning" aria-hidden="true" />
                Suggestions
              </div>
              <ul className="list-disc pl-5 text-text-secondary">
                {analysis.suggestions.map((s) => (
                  <li key={s}>{s}</li>
                ))}
              </ul>
            </div>
          )}
        </div>

        <div className="flex items-center gap-2 border-t border-border-muted px-5 py-3">
          <span className="flex-1 text-[11px] text-text-muted">{footerNote(analysis)}</span>
          <Button variant="ghost" size="sm" data-autofocus disabled={isExecuting} onClick={() => cancel.current()}>
            Cancel
          </Button>
          {!blocked && (
            <Button variant={dangerous ? 'danger' : 'default'} size="sm" disabled={isExecuting} onClick={onConfirm}>
              {confirmLabel}
            </Button>
          )}
        </div>
      </div>
    </div>,
    document.body,
  );
}
