// The table viewer's 40 px toolbar (data or structure, filters, columns, refresh, the row
// range, delete, quick edit, new row) and the bar of pending changes under it.

import { AlertTriangle, Columns3, Database, Loader2, Pencil, Plus, RefreshCw, Save, Table2, Trash2 } from 'lucide-react';
import { cn } from '../../lib/classNames';
import { shortcutLabel } from '../../lib/platform';
import type { ChangeStats } from '../results';
import { FunnelIcon, toolbarButtonActive, toolbarButtonIdle } from '../ui';

const icon = 'h-3.5 w-3.5';
const plural = (n: number, noun: string) => `${n.toLocaleString()} ${noun}${n === 1 ? '' : 's'}`;

export interface TableToolbarProps {
  viewMode: 'data' | 'structure';
  onViewMode: (mode: 'data' | 'structure') => void;
  showFilters: boolean;
  onToggleFilters: () => void;
  showColumns: boolean;
  onToggleColumns: () => void;
  enabledFilters: number;
  busy: boolean;
  loading: boolean;
  onRefresh: () => void;
  noPk: boolean;
  rangeText: string;
  selectedCount: number;
  onDeleteSelected: () => void;
  quickEdit: boolean;
  onToggleQuickEdit: () => void;
  onAddRow: () => void;
}

function QuickEditSwitch({ on, onToggle }: { on: boolean; onToggle: () => void }) {
  const title = on ? 'Quick Edit Active\nClick any cell to edit instantly\nPress E or click to disable' : 'Enable Quick Edit\nSingle-click to edit any cell\nCurrently: double-click to edit • Press E';
  return (
    <button type="button" title={title} aria-pressed={on} onClick={onToggle} className={on ? toolbarButtonActive : toolbarButtonIdle}>
      <Pencil className={icon} />
      {on ? 'Editing' : 'Edit'}
    </button>
  );
}

export function TableToolbar(p: TableToolbarProps) {
  const mode = (m: 'data' | 'structure') => cn('flex items-center gap-1 px-2 py-1', p.viewMode === m ? 'bg-accent-primary-muted text-accent-primary' : 'text-text-secondary hover:bg-bg-hover');
  return (
    <div className="flex h-10 shrink-0 items-center gap-1.5 border-b border-border-default px-2 text-xs" role="toolbar" aria-label="Table toolbar">
      <div className="flex overflow-hidden rounded-md border border-border-default">
        <button type="button" title="View table data" aria-pressed={p.viewMode === 'data'} onClick={() => p.onViewMode('data')} className={mode('data')}>
          <Table2 className={icon} />
          Data
        </button>
        <button type="button" title="View table structure" aria-pressed={p.viewMode === 'structure'} onClick={() => p.onViewMode('structure')} className={mode('structure')}>
          <Database className={icon} />
          Structure
        </button>
      </div>
      {p.viewMode === 'data' && (
        <>
          <button type="button" title={`Toggle filters (${shortcutLabel('f')})`} aria-pressed={p.showFilters} onClick={p.onToggleFilters} className={p.showFilters ? toolbarButtonActive : toolbarButtonIdle}>
            <FunnelIcon />
            Filter
            {p.enabledFilters > 0 && (
              <span className="rounded-full bg-accent-primary px-1.5 text-[10px] text-white" data-testid="filter-badge">
                {p.enabledFilters}
              </span>
            )}
          </button>
          <button type="button" title="Toggle column visibility" aria-pressed={p.showColumns} onClick={p.onToggleColumns} className={p.showColumns ? toolbarButtonActive : toolbarButtonIdle}>
            <Columns3 className={icon} />
            Columns
          </button>
          <button type="button" title={`Refresh data (${shortcutLabel('r')})`} aria-label="Refresh data" disabled={p.busy} onClick={p.onRefresh} className={cn(toolbarButtonIdle, 'disabled:opacity-40')}>
            <RefreshCw className={cn(icon, p.loading && 'animate-spin')} />
          </button>
          <div className="ml-auto flex items-center gap-2">
            {p.noPk && (
              <span className="flex items-center gap-1 text-accent-warning" title="This table has no primary key. Updates and deletes are limited.">
                <AlertTriangle className={icon} />
                No PK
              </span>
            )}
            <span className="tabular-nums text-text-secondary" data-testid="row-range">
              {p.rangeText}
            </span>
            {p.selectedCount > 0 && (
              <button type="button" title="Delete selected rows (⌫)" disabled={p.busy} onClick={p.onDeleteSelected} className={cn(toolbarButtonIdle, 'text-accent-danger disabled:opacity-40')}>
                <Trash2 className={icon} />
                {p.selectedCount}
              </button>
            )}
            <QuickEditSwitch on={p.quickEdit} onToggle={p.onToggleQuickEdit} />
            <button type="button" title={`Insert new row (${shortcutLabel('n')})`} disabled={p.busy} onClick={p.onAddRow} className={cn(toolbarButtonIdle, 'disabled:opacity-40')}>
              <Plus className={icon} />
              Row
            </button>
          </div>
        </>
      )}
    </div>
  );
}

export interface PendingChangesBarProps {
  stats: ChangeStats;
  isSaving: boolean;
  noPk: boolean;
  hasPrimaryKey: boolean;
  onDiscard: () => void;
  onSave: () => void;
}

export function PendingChangesBar({ stats, isSaving, noPk, hasPrimaryKey, onDiscard, onSave }: PendingChangesBarProps) {
  return (
    <div className="flex h-9 shrink-0 items-center gap-2 border-b border-border-default bg-accent-warning-muted px-3 text-xs" data-testid="pending-bar">
      <span className="font-medium text-text-primary">
        {stats.total.toLocaleString()} pending change{stats.total === 1 ? '' : 's'}
      </span>
      {stats.newRows > 0 && (
        <span className="rounded bg-accent-success-muted px-1.5 text-accent-success" title={`${plural(stats.newRows, 'new row')} to insert`}>
          {stats.newRows} new
        </span>
      )}
      {stats.modifiedRows > 0 && (
        <span className="rounded bg-accent-warning-muted px-1.5 text-accent-warning" title={`${plural(stats.modifiedRows, 'row')} modified`}>
          {stats.modifiedRows} modified
        </span>
      )}
      {stats.deletedRows > 0 && (
        <span className="rounded bg-accent-danger-muted px-1.5 text-accent-danger" title={`${plural(stats.deletedRows, 'row')} to delete`}>
          {stats.deletedRows} deleted
        </span>
      )}
      <div className="ml-auto flex items-center gap-2">
        <button type="button" title="Discard all changes (Esc)" disabled={isSaving} onClick={onDiscard} className={toolbarButtonIdle}>
          Discard
        </button>
        <button
          type="button"
          title={hasPrimaryKey || stats.modifiedRows + stats.deletedRows === 0 ? `Save all changes (${shortcutLabel('s')})` : 'Cannot save: table has no primary key'}
          disabled={isSaving || noPk}
          onClick={onSave}
          className="inline-flex h-7 items-center gap-1.5 rounded-md bg-accent-primary px-2.5 text-xs font-medium text-white disabled:opacity-40"
        >
          {isSaving ? <Loader2 className={cn(icon, 'animate-spin')} /> : <Save className={icon} />}
          {isSaving ? 'Saving...' : 'Save Changes'}
        </button>
      </div>
    </div>
  );
}
