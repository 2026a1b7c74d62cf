// Cards of the agent's acting blocks: a click-only action button, the approval card of a
// proposed write, the chip of a performed front-end action, and the tool steps.

import { AlertTriangle, Check, ChevronDown, ChevronRight, Loader2, ShieldAlert, Wrench, X } from 'lucide-react';
import { useState } from 'react';
import { blockKey, useBlockRecords, type ApprovalRecord } from '../../assistant/blockRecords';
import { actionLabel } from '../../assistant/frontendActions';
import { toError } from '../../lib/errors';
import { invoke } from '../../platform/bridge';
import { copyText } from '../../sql/copy';
import { StatementText } from '../ui/StatementText';
import { useAppStore } from '../../stores/appStore';
import { expandedStepsHeader, foldedStepsText, mutationOutcomeText, stepLine } from './cardText';
import { useAnswerConnection } from './answerConnection';

type Block = Record<string, unknown>;
const text = (v: unknown, d = ''): string => (typeof v === 'string' ? v : d);

export function uiActionLabel(action: string, args: Block): string {
  switch (action) {
    case 'open_query_tab':
      return 'Open in Query Editor';
    case 'open_table_tab':
      return `Open Table: ${text(args.table)}`;
    case 'show_diagram':
      return 'Open ER Diagram';
    case 'copy_to_clipboard':
      return 'Copy to Clipboard';
    case 'save_snippet':
      return `Save Snippet: ${text(args.title)}`;
    default:
      return action;
  }
}

export function UiActionButton({ block }: { block: Block }) {
  const connection = useAnswerConnection();
  const [done, setDone] = useState(false);
  const action = text(block.action);
  const args = (typeof block.args === 'object' && block.args !== null ? block.args : {}) as Block;
  const run = () => {
    if (!connection) return;
    setDone(true);
    const app = useAppStore.getState();
    if (action === 'open_query_tab') app.openQueryTab(connection, text(args.title) || 'AI Query', text(args.query), true);
    else if (action === 'open_table_tab') app.openTableTab(connection, text(args.table), text(args.schema) || 'public');
    else if (action === 'show_diagram') app.openDiagramTab(connection, text(args.schema) || 'public');
    else if (action === 'copy_to_clipboard') void copyText(text(args.text)).catch(() => undefined);
  };
  return (
    <button
      type="button"
      disabled={!connection || done}
      onClick={run}
      className="my-1 inline-flex items-center gap-1.5 rounded-md border border-border-default px-2.5 py-1 text-[11px] text-text-primary hover:bg-bg-hover disabled:opacity-60"
    >
      {done && <Check className="h-3 w-3 text-accent-success" />}
      {done ? 'Done' : uiActionLabel(action, args)}
    </button>
  );
}

const PENDING: ApprovalRecord = { state: 'pending', busy: false };

export function ApprovalCard({ block, messageId, ordinal }: { block: Block; messageId: string; ordinal: number }) {
  const key = blockKey(messageId, 'confirmation', ordinal);
  const record = useBlockRecords((s) => s.approvals[key]) ?? PENDING;
  const set = (r: ApprovalRecord) => useBlockRecords.getState().setApproval(key, r);
  const requestId = text(block.requestId);
  const dangerous = block.riskLevel === 'dangerous';
  const connection = useAnswerConnection();
  const connectionName = useAppStore((s) => s.connections.find((c) => c.id === connection)?.name);
  // What the statement did, once the back end has run it (MessageView joins its result block).
  const result = typeof block.result === 'object' && block.result !== null ? (block.result as Block) : null;
  const approve = async () => {
    set({ state: 'pending', busy: true });
    try {
      await invoke('ai_approve_mutation', { requestId, approved: true });
      set({ state: 'approved', busy: false });
    } catch (error) {
      // Withdrawn by a stop meanwhile: the card says so rather than the refusal.
      if (useBlockRecords.getState().approvals[key]?.state === 'cancelled') return;
      set({ state: 'error', busy: false, error: toError(error) });
    }
  };
  const reject = async () => {
    set({ state: 'pending', busy: true });
    try {
      await invoke('ai_approve_mutation', { requestId, approved: false });
    } catch {
      // Shown as rejected either way: the agent hears of it from its own tool.
    }
    set({ state: 'rejected', busy: false });
  };
  const Icon = dangerous ? ShieldAlert : AlertTriangle;
  const tone = dangerous ? 'border-accent-danger/50 bg-accent-danger-muted' : 'border-accent-warning/50 bg-accent-warning-muted';
  return (
    <div className={`my-1.5 rounded-lg border p-2.5 ${tone}`} data-testid="approval-card" data-request-id={requestId}>
      <div className="flex items-start gap-2">
        <Icon className={`mt-0.5 h-4 w-4 shrink-0 ${dangerous ? 'text-accent-danger' : 'text-accent-warning'}`} aria-hidden="true" />
        <div className="min-w-0 flex-1">
          <div className="text-xs font-medium text-text-primary">{text(block.description)}</div>
          <div className="text-[10px] text-text-muted">
            {dangerous ? 'Dangerous operation' : 'Requires confirmation'}
            {connectionName !== undefined && (
              <>
                {' — on '}
                <span className="font-medium text-text-secondary" data-testid="approval-connection">{connectionName}</span>
              </>
            )}
          </div>
        </div>
      </div>
      {/* Wrapped, never scrolled: a part of the statement pushed off to the side would be approved unseen. */}
      <pre className="mt-2 whitespace-pre-wrap break-words rounded bg-bg-primary/60 p-2 font-mono text-[11px] text-text-primary" data-testid="approval-statement">
        <StatementText text={text(block.query)} />
      </pre>
      <div className="mt-2 text-[11px]">
        {record.state === 'pending' && !result && (
          <div className="flex gap-2">
            <button type="button" disabled={record.busy} onClick={() => void approve()} className="rounded-md bg-accent-primary px-2.5 py-1 font-medium text-white hover:bg-accent-primary-hover disabled:opacity-60">
              {record.busy ? 'Executing...' : 'Approve & Execute'}
            </button>
            <button type="button" disabled={record.busy} onClick={() => void reject()} className="rounded-md border border-border-default px-2.5 py-1 text-text-primary hover:bg-bg-hover disabled:opacity-60">
              Reject
            </button>
          </div>
        )}
        {record.state === 'approved' && !result && (
          <span className="inline-flex items-center gap-1 text-accent-success">
            <Check className="h-3.5 w-3.5" />
            Approved — executing...
          </span>
        )}
        {result && (record.state === 'approved' || record.state === 'pending') && (
          <span className={`inline-flex items-start gap-1 ${result.status === 'error' ? 'text-accent-danger' : 'text-accent-success'}`} data-testid="approval-outcome">
            {result.status === 'error' ? <X className="mt-px h-3.5 w-3.5 shrink-0" /> : <Check className="mt-px h-3.5 w-3.5 shrink-0" />}
            <span className="break-words">{mutationOutcomeText(result)}</span>
          </span>
        )}
        {record.state === 'rejected' && <span className="text-text-secondary">Rejected by user</span>}
        {record.state === 'cancelled' && <span className="text-text-secondary">Cancelled</span>}
        {record.state === 'error' && <span className="text-accent-danger">{record.error || 'Execution failed'}</span>}
      </div>
    </div>
  );
}

export function FrontendActionChip({ block, messageId, ordinal }: { block: Block; messageId: string; ordinal: number }) {
  const key = blockKey(messageId, 'frontend_action', ordinal);
  const record = useBlockRecords((s) => s.actions[key]);
  // The store performed the block when it arrived; the view only shows its record.
  const label = actionLabel(text(block.action));
  const status = record?.status ?? 'pending';
  return (
    <div className="my-1 flex items-center gap-1.5 text-[11px]" data-testid="frontend-action">
      <span className={`inline-flex items-center gap-1 rounded-md border border-border-muted px-2 py-0.5 ${status === 'error' ? 'text-accent-danger' : 'text-text-secondary'}`}>
        {status === 'pending' && <Loader2 className="h-3 w-3 animate-spin" />}
        {status === 'done' && <Check className="h-3 w-3 text-accent-success" />}
        {status === 'error' && <X className="h-3 w-3" />}
        {status === 'pending' ? `${label}…` : status === 'error' ? `${label} — failed` : label}
      </span>
      {status === 'done' && record?.jump && (
        <button
          type="button"
          title={`Jump to ${record.jump.label}`}
          onClick={() => useAppStore.getState().setActiveTab(record.jump!.tabId)}
          className="max-w-[120px] truncate rounded-md px-1.5 py-0.5 text-accent-primary hover:bg-bg-hover"
        >
          {record.jump.label}
        </button>
      )}
    </div>
  );
}

export function ToolStepRow({ step }: { step: Block }) {
  const status = text(step.status);
  const color = status === 'error' ? 'text-accent-danger' : status === 'done' ? 'text-text-secondary' : 'text-text-primary';
  const line = stepLine(step);
  return (
    <div className={`flex items-start gap-1.5 py-0.5 text-[11px] ${color}`} data-testid="tool-step" data-status={status}>
      {status === 'done' ? <Check className="mt-0.5 h-3 w-3 shrink-0 text-accent-success" /> : status === 'error' ? <X className="mt-0.5 h-3 w-3 shrink-0" /> : <Loader2 className="mt-0.5 h-3 w-3 shrink-0 animate-spin" />}
      {/* A failure's reason is the point of its line: it wraps rather than being cut off. */}
      <span className={status === 'error' ? 'min-w-0 break-words' : 'truncate'} title={line}>
        {line}
      </span>
    </div>
  );
}

export function ToolStepsGroup({ steps, streaming }: { steps: Block[]; streaming: boolean }) {
  // A run with a failed step stays open until folded by hand: its reason is not to be hidden.
  const [folded, setFolded] = useState<boolean | null>(null);
  const expanded = !(folded ?? !steps.some((s) => s.status === 'error'));
  const setExpanded = (open: boolean) => setFolded(!open);
  const running = streaming || steps.some((s) => s.status === 'running');
  if (running) {
    return (
      <div className="my-1" data-testid="tool-steps">
        {steps.map((s, i) => <ToolStepRow key={i} step={s} />)}
      </div>
    );
  }
  if (!expanded) {
    return (
      <button type="button" onClick={() => setExpanded(true)} className="my-1 inline-flex items-center gap-1.5 rounded-md px-1.5 py-0.5 text-[11px] text-text-secondary hover:bg-bg-hover" data-testid="tool-steps">
        <Wrench className="h-3 w-3" />
        {foldedStepsText(steps)}
        <ChevronRight className="h-3 w-3" />
      </button>
    );
  }
  return (
    <div className="my-1" data-testid="tool-steps">
      <button type="button" onClick={() => setExpanded(false)} className="inline-flex items-center gap-1 text-[11px] text-text-secondary">
        <ChevronDown className="h-3 w-3" />
        {expandedStepsHeader(steps)}
      </button>
      <div className="ml-4">
        {steps.map((s, i) => <ToolStepRow key={i} step={s} />)}
      </div>
    </div>
  );
}
