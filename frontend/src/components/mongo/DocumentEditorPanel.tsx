// The side panel that inserts, edits or duplicates one document as JSON text. Edit and
// duplicate start from the stored document's canonical Extended JSON, so a save changes no
// value's type that the user did not touch.

import { useState } from 'react';
import { X } from 'lucide-react';
import { parseJsonLossless } from '../../lib/losslessJson';
import { Button } from '../ui';

export type EditorMode = 'insert' | 'edit' | 'duplicate';

const titles: Record<EditorMode, string> = { insert: 'Insert Document', edit: 'Edit Document', duplicate: 'Duplicate Document' };

export function DocumentEditorPanel({
  mode,
  initialText,
  onSave,
  onClose,
}: {
  mode: EditorMode;
  initialText: string;
  onSave(text: string): Promise<void>;
  onClose(): void;
}) {
  const [text, setText] = useState(initialText);
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const save = async () => {
    try {
      parseJsonLossless(text);
    } catch (e) {
      setError(`Invalid JSON: ${e instanceof Error ? e.message : String(e)}`);
      return;
    }
    setSaving(true);
    try {
      await onSave(text);
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    } finally {
      setSaving(false);
    }
  };
  return (
    <div className="flex w-[380px] shrink-0 flex-col border-l border-border-default bg-bg-secondary" data-testid="document-editor">
      <div className="flex items-center justify-between border-b border-border-default px-3 py-2">
        <span className="text-sm font-semibold">{titles[mode]}</span>
        <button type="button" aria-label="Close" className="rounded p-1 hover:bg-bg-tertiary" onClick={onClose}>
          <X className="h-4 w-4" />
        </button>
      </div>
      <textarea
        aria-label="Document JSON"
        spellCheck={false}
        className="flex-1 resize-none bg-bg-primary p-3 font-mono text-[12px] outline-none"
        value={text}
        onChange={(e) => {
          setText(e.target.value);
          setError(null);
        }}
      />
      {error && (
        <div className="border-t border-accent-danger/30 bg-accent-danger-muted px-3 py-2 text-xs text-accent-danger" role="alert">
          {error}
        </div>
      )}
      <div className="flex justify-end gap-2 border-t border-border-default px-3 py-2">
        <Button size="sm" variant="ghost" onClick={onClose}>
          Cancel
        </Button>
        <Button size="sm" isLoading={saving} disabled={saving} onClick={() => void save()}>
          {mode === 'edit' ? 'Save' : 'Insert'}
        </Button>
      </div>
    </div>
  );
}
