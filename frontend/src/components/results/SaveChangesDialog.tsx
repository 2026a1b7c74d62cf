// The review before a save that deletes rows or is large: what will run, on which table and
// connection, atomically. Enter confirms and Escape or the backdrop cancels, never while the
// save runs; Enter on one of the dialog's own buttons is that button's.

import { useEffect, useRef } from 'react';
import { createPortal } from 'react-dom';
import { AlertTriangle, ArrowRight, Database, Info, Pencil, Plus, Server, Trash2 } from 'lucide-react';
import { cn } from '../../lib/classNames';
import { Button } from '../ui';
import type { ChangeSummary, ConfirmationLevel } from './changeStatements';

export interface SaveChangesDialogProps {
  isOpen: boolean;
  summary: ChangeSummary;
  confirmationLevel: ConfirmationLevel;
  title: string;
  message: string;
  warning?: string;
  onConfirm: () => void;
  onCancel: () => void;
  isSaving?: boolean;
  connectionInfo?: { name: string; database?: string | null; host?: string | null };
}

const count = (n: number) => n.toLocaleString();

export function SaveChangesDialog({ isOpen, summary, confirmationLevel, title, message, warning, onConfirm, onCancel, isSaving = false, connectionInfo }: SaveChangesDialogProps) {
  const card = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!isOpen) return;
    const onKey = (event: KeyboardEvent) => {
      if (isSaving) return;
      // A user who moved to Cancel and pressed Enter asked to cancel, not to delete.
      if (event.key === 'Enter' && event.target instanceof Element && event.target.closest('button') && card.current?.contains(event.target)) return;
      if (event.key === 'Escape') {
        event.preventDefault();
        onCancel();
      } else if (event.key === 'Enter' && !event.repeat) {
        event.preventDefault();
        onConfirm();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [isOpen, isSaving, onConfirm, onCancel]);
  if (!isOpen) return null;
  const danger = confirmationLevel === 'danger';
  const warn = confirmationLevel === 'warning';
  const Icon = danger || warn ? AlertTriangle : Info;
  const tone = danger ? 'text-accent-danger bg-accent-danger-muted' : warn ? 'text-amber-500 bg-amber-500/10' : 'text-accent-primary bg-accent-primary-muted';
  const target = summary.schema ? `${summary.schema}.${summary.tableName}` : summary.tableName;
  return createPortal(
    <div className="fixed inset-0 z-[120] flex items-center justify-center">
      <div data-testid="save-dialog-backdrop" className="absolute inset-0 bg-black/50 backdrop-blur-sm" onClick={() => !isSaving && onCancel()} />
      <div
        ref={card}
        role="dialog"
        aria-modal="true"
        aria-labelledby="save-changes-title"
        className="relative w-[420px] overflow-hidden rounded-xl border border-border-default bg-bg-secondary text-text-primary shadow-2xl"
      >
        <div className="flex items-center gap-3 border-b border-border-muted px-5 py-4">
          <span className={cn('flex h-9 w-9 items-center justify-center rounded-lg', tone)}>
            <Icon className="h-5 w-5" />
          </span>
          <div>
            <h2 id="save-changes-title" className="text-sm font-semibold">
              {title}
            </h2>
            <p className="text-xs text-text-muted">
              {count(summary.total)} pending change{summary.total === 1 ? '' : 's'}
            </p>
          </div>
        </div>
        <div className="space-y-3 px-5 py-4 text-xs">
          <p className="text-text-secondary">{message}</p>
          <div className="rounded-lg border border-border-muted bg-bg-tertiary/60 p-3">
            {connectionInfo ? (
              <>
                <div className="flex items-center gap-1.5">
                  <Server className="h-3.5 w-3.5 text-text-muted" />
                  <span className="font-medium">{connectionInfo.name}</span>
                  {connectionInfo.database && (
                    <>
                      <span className="text-text-muted">→</span>
                      <Database className="h-3.5 w-3.5 text-text-muted" />
                      <span>{connectionInfo.database}</span>
                    </>
                  )}
                  {connectionInfo.host && <span className="ml-auto text-text-muted">@ {connectionInfo.host}</span>}
                </div>
                <div className="mt-1.5 flex items-center gap-1.5 pl-1">
                  <ArrowRight className="h-3 w-3 text-text-muted" />
                  <span className="font-mono">{target}</span>
                </div>
              </>
            ) : (
              <div className="flex items-center gap-1.5">
                <Database className="h-3.5 w-3.5 text-text-muted" />
                <span className="font-mono">{target}</span>
              </div>
            )}
            <div className="mt-3 flex flex-wrap items-center gap-1.5">
              {summary.inserts > 0 && (
                <span className="inline-flex items-center gap-1 rounded-full bg-accent-success-muted px-2 py-0.5 text-accent-success">
                  <Plus className="h-3 w-3" />
                  {count(summary.inserts)} new
                </span>
              )}
              {summary.updates > 0 && (
                <span className="inline-flex items-center gap-1 rounded-full bg-amber-500/10 px-2 py-0.5 text-amber-500">
                  <Pencil className="h-3 w-3" />
                  {count(summary.updates)} modified
                </span>
              )}
              {summary.deletes > 0 && (
                <span className="inline-flex items-center gap-1 rounded-full bg-accent-danger-muted px-2 py-0.5 text-accent-danger">
                  <Trash2 className="h-3 w-3" />
                  {count(summary.deletes)} deleted
                </span>
              )}
            </div>
            {summary.total > 1 && (
              <p className="mt-2 text-[11px] text-text-muted">
                {count(summary.total)} total operation{summary.total === 1 ? '' : 's'} will be executed atomically
              </p>
            )}
          </div>
          {warning && (
            <div className={cn('flex items-start gap-2 rounded-lg px-3 py-2', danger ? 'bg-accent-danger-muted text-accent-danger' : warn ? 'bg-amber-500/10 text-amber-500' : 'bg-accent-primary-muted text-accent-primary')}>
              <AlertTriangle className="mt-0.5 h-3.5 w-3.5 shrink-0" />
              <span>{warning}</span>
            </div>
          )}
        </div>
        <div className="flex items-center gap-2 border-t border-border-muted bg-bg-tertiary/40 px-5 py-3">
          <span className="text-[11px] text-text-muted">
            Press <kbd className="rounded border border-border-default bg-bg-primary px-1 font-mono text-[10px]">Enter</kbd> to confirm
          </span>
          <span className="ml-auto flex gap-2">
            <Button variant="secondary" size="sm" disabled={isSaving} onClick={onCancel}>
              Cancel
            </Button>
            <Button variant={danger || warn ? 'danger' : 'default'} size="sm" disabled={isSaving} onClick={() => !isSaving && onConfirm()}>
              {isSaving ? 'Saving...' : summary.deletes > 0 ? 'Save Changes' : 'Save'}
            </Button>
          </span>
        </div>
      </div>
    </div>,
    document.body,
  );
}
