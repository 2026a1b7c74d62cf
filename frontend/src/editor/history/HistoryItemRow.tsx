// One row of the history popover: status, favourite star, title or query, age, database and
// time, the first tags, and the actions shown on hover.

import { Check, Copy, Pencil, Play, Star, Trash2, X } from 'lucide-react';
import type { KeyboardEvent } from 'react';
import type { QueryHistoryItem } from '../../services/historyService';
import { historyAge, historyItemLabel } from './historyModel';
import { firstClickOnly } from '../../lib/firstClick';

export interface HistoryItemRowProps {
  item: QueryHistoryItem;
  now: number;
  onInsert(): void;
  onRun(): void;
  onCopy(): void;
  onEdit(): void;
  onToggleFavorite(): void;
  onDelete(): void;
}

const actionClass = 'rounded p-1 text-text-muted hover:bg-bg-hover hover:text-text-primary';

export function HistoryItemRow({ item, now, onInsert, onRun, onCopy, onEdit, onToggleFavorite, onDelete }: HistoryItemRowProps) {
  const label = historyItemLabel(item);
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.target !== event.currentTarget) return;
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      onInsert();
    }
  };
  // A delete or a star changes the list's order at once (firstClickOnly).
  const stop = (action: () => void) => {
    const act = firstClickOnly(action);
    return (event: React.MouseEvent) => {
      event.stopPropagation();
      act(event);
    };
  };
  return (
    <div
      role="button"
      tabIndex={0}
      className="group flex cursor-pointer items-start gap-2 px-3 py-2 hover:bg-bg-hover focus:bg-bg-hover focus:outline-none"
      onClick={onInsert}
      onKeyDown={onKeyDown}
      data-testid="history-item"
    >
      {item.status === 'success' ? (
        <Check className="mt-0.5 h-3.5 w-3.5 shrink-0 text-accent-success" aria-label="Succeeded" />
      ) : (
        <X className="mt-0.5 h-3.5 w-3.5 shrink-0 text-accent-danger" aria-label="Failed" />
      )}
      <div className="min-w-0 flex-1">
        <div className="flex items-center gap-1">
          {item.is_favorite && <Star className="h-3 w-3 shrink-0 fill-current text-accent-warning" aria-label="Favorite" />}
          <span className={`truncate text-xs text-text-primary ${label.isQuery ? 'font-mono' : 'font-medium'}`} data-testid="history-item-label">
            {label.text}
          </span>
        </div>
        <div className="mt-0.5 flex flex-wrap items-center gap-1 text-[11px] text-text-muted">
          <span>
            {historyAge(item.executed_at, now)} • {item.database_name}
            {item.status === 'success' && ` • ${item.execution_time_ms}ms`}
          </span>
          {item.tags.slice(0, 2).map((tag) => (
            <span key={tag} className="rounded bg-bg-tertiary px-1 text-text-secondary">
              #{tag}
            </span>
          ))}
          {item.tags.length > 2 && <span>+{item.tags.length - 2}</span>}
        </div>
      </div>
      <div className="hidden shrink-0 items-center gap-0.5 group-focus-within:flex group-hover:flex">
        <button type="button" className={actionClass} title="Run" aria-label="Run" onClick={stop(onRun)}>
          <Play className="h-3 w-3" />
        </button>
        <button type="button" className={actionClass} title="Copy" aria-label="Copy" onClick={stop(onCopy)}>
          <Copy className="h-3 w-3" />
        </button>
        <button type="button" className={actionClass} title="Edit title & tags" aria-label="Edit title & tags" onClick={stop(onEdit)}>
          <Pencil className="h-3 w-3" />
        </button>
        <button
          type="button"
          className={actionClass}
          title={item.is_favorite ? 'Remove favorite' : 'Add favorite (keeps forever)'}
          aria-label={item.is_favorite ? 'Remove favorite' : 'Add favorite (keeps forever)'}
          onClick={stop(onToggleFavorite)}
        >
          <Star className={`h-3 w-3 ${item.is_favorite ? 'fill-current text-accent-warning' : ''}`} />
        </button>
        <button type="button" className={actionClass} title="Delete" aria-label="Delete" onClick={stop(onDelete)}>
          <Trash2 className="h-3 w-3" />
        </button>
      </div>
    </div>
  );
}
