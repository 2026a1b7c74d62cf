// The dialog that gives a history item a title and tags. Tags are stored trimmed and in lower
// case, never twice; a failed save keeps the dialog open.

import { Plus, X } from 'lucide-react';
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import type { QueryHistoryItem } from '../../services/historyService';
import { addTag, cutText, suggestedTags } from './historyModel';

export interface EditHistoryItemDialogProps {
  item: QueryHistoryItem;
  knownTags: string[];
  onCancel(): void;
  onSave(title: string, tags: string[]): Promise<void>;
}

const QUERY_PREVIEW = 200;

export function EditHistoryItemDialog({ item, knownTags, onCancel, onSave }: EditHistoryItemDialogProps) {
  const [title, setTitle] = useState(item.title ?? '');
  const [tags, setTags] = useState<string[]>(item.tags);
  const [tagText, setTagText] = useState('');
  const titleRef = useRef<HTMLInputElement>(null);
  useEffect(() => titleRef.current?.focus(), []);

  const addPending = () => {
    setTags((list) => addTag(list, tagText));
    setTagText('');
  };
  const save = () => void onSave(title.trim(), tags);
  const onTitleKey = (event: KeyboardEvent) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      if (tagText.trim()) addPending();
      else save();
    } else if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      onCancel();
    }
  };
  const onBackdropKey = (event: KeyboardEvent) => {
    if (event.target === event.currentTarget && (event.key === 'Enter' || event.key === ' ')) onCancel();
  };
  const preview = cutText(item.query, QUERY_PREVIEW);
  const suggestions = suggestedTags(knownTags, tags);

  return (
    <div
      className="fixed inset-0 z-[120] flex items-center justify-center bg-black/50"
      role="button"
      tabIndex={-1}
      aria-label="Close"
      onClick={(e) => e.target === e.currentTarget && onCancel()}
      onKeyDown={onBackdropKey}
    >
      <div role="dialog" aria-label="Edit Query" className="w-[400px] rounded-lg border border-border-default bg-bg-secondary p-4 text-text-primary shadow-xl" data-testid="edit-history-dialog">
        <h2 className="mb-3 text-sm font-semibold">Edit Query</h2>
        <pre className="mb-3 max-h-24 overflow-auto whitespace-pre-wrap rounded bg-bg-tertiary p-2 font-mono text-[11px] text-text-secondary">{preview}</pre>
        <label className="mb-1 block text-xs text-text-secondary" htmlFor="history-title">
          Title (optional)
        </label>
        <input
          id="history-title"
          ref={titleRef}
          className="mb-3 w-full rounded border border-border-default bg-bg-primary px-2 py-1 text-xs"
          placeholder="Give this query a memorable name..."
          value={title}
          onChange={(e) => setTitle(e.target.value)}
          onKeyDown={onTitleKey}
        />
        <div className="mb-1 text-xs text-text-secondary">Tags</div>
        <div className="mb-2 flex flex-wrap gap-1">
          {tags.map((tag) => (
            <span key={tag} className="flex items-center gap-0.5 rounded bg-bg-tertiary px-1.5 py-0.5 text-[11px]" data-testid="history-tag">
              #{tag}
              <button type="button" aria-label={`Remove tag ${tag}`} className="text-text-muted hover:text-text-primary" onClick={() => setTags((l) => l.filter((t) => t !== tag))}>
                <X className="h-2.5 w-2.5" />
              </button>
            </span>
          ))}
        </div>
        <div className="mb-2 flex gap-1">
          <input
            className="flex-1 rounded border border-border-default bg-bg-primary px-2 py-1 text-xs"
            placeholder="Add tag..."
            aria-label="Add tag..."
            value={tagText}
            onChange={(e) => setTagText(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') {
                e.preventDefault();
                addPending();
              }
            }}
          />
          <button type="button" aria-label="Add tag" className="rounded border border-border-default px-2 disabled:opacity-50" disabled={!tagText.trim()} onClick={addPending}>
            <Plus className="h-3 w-3" />
          </button>
        </div>
        {suggestions.length > 0 && (
          <div className="mb-3 flex flex-wrap items-center gap-1 text-[11px] text-text-muted">
            Suggested:{' '}
            {suggestions.map((tag) => (
              <button key={tag} type="button" className="rounded bg-bg-tertiary px-1 hover:text-text-primary" onClick={() => setTags((l) => addTag(l, tag))}>
                #{tag}
              </button>
            ))}
          </div>
        )}
        <div className="flex justify-end gap-2">
          <button type="button" className="rounded px-3 py-1 text-xs text-text-secondary hover:bg-bg-hover" onClick={onCancel}>
            Cancel
          </button>
          <button type="button" className="rounded bg-accent-primary px-3 py-1 text-xs font-medium text-white" onClick={save}>
            Save
          </button>
        </div>
      </div>
    </div>
  );
}
