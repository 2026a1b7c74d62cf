// Edits one string key in place with SET, which keeps the key's time to live and writes nothing
// when the key has gone or holds another type by then. Values above 512 KB, and values that are
// not UTF-8, open read-only: the first would freeze the text area, the second cannot be written
// back from text; so do values holding carriage returns, which a text area turns into line feeds.

import { useEffect, useState } from 'react';
import { Loader2 } from 'lucide-react';
import { queryService, redisService } from '../../services';
import { toError } from '../../lib/errors';
import { notifyError } from '../../stores/notificationStore';
import { parseJsonText } from '../../sql/values';
import { useLatest } from '../../hooks/useLatest';
import { Button, Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '../ui';
import { redisOverwriteStringCommand, REDIS_STRING_EDIT_LIMIT, utf8Length, type RedisKeyRef } from './redisCommands';

export interface RedisStringEditorProps {
  open: boolean;
  connectionId: string;
  keyName: string;
  /** The key name is the escaped form of a binary key. */
  binaryKey?: boolean;
  onClose(): void;
  onSaved(): void;
}

const TRUNCATED_CHARS = 8192;

export function RedisStringEditor({ open, connectionId, keyName, binaryKey, onClose, onSaved }: RedisStringEditorProps) {
  const [loading, setLoading] = useState(false);
  const [saving, setSaving] = useState(false);
  const [text, setText] = useState('');
  const [readOnly, setReadOnly] = useState<null | 'large' | 'binary' | 'carriageReturn'>(null);
  const close = useLatest(onClose);

  useEffect(() => {
    if (!open || !keyName) return;
    let live = true;
    setLoading(true);
    setReadOnly(null);
    setText('');
    redisService
      .getKeyDetail(connectionId, keyName, binaryKey)
      .then((detail) => {
        if (!live) return;
        if (detail.keyType !== 'string') {
          notifyError('Not a string key', `This key is type "${detail.keyType}". Edit it from the command editor.`);
          close.current();
          return;
        }
        if (detail.value.type !== 'string') {
          close.current();
          return;
        }
        const value = detail.value.value;
        if (utf8Length(value) > REDIS_STRING_EDIT_LIMIT) {
          setReadOnly('large');
          setText(`${value.slice(0, TRUNCATED_CHARS)}\n\n… (truncated — value too large for this editor)`);
        } else if (detail.value.binary) {
          setReadOnly('binary');
          setText(value);
        } else if (value.includes('\r')) {
          // A text area reads carriage returns back as line feeds: a save would change every one.
          setReadOnly('carriageReturn');
          setText(value);
        } else {
          // Indented by its own tokens (parseJsonText lays the text out, it does not rewrite it), so
          // a save of what the box holds keeps every key, number and string as stored.
          setText(parseJsonText(value)?.pretty ?? value);
        }
      })
      .catch((error) => {
        if (!live) return;
        notifyError('Failed to load key', toError(error));
        close.current();
      })
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, [open, connectionId, keyName, binaryKey, close]);

  const save = async () => {
    setSaving(true);
    try {
      const key: RedisKeyRef = { key: keyName, binary: binaryKey };
      const reply = await queryService.executeBeside(connectionId, redisOverwriteStringCommand(key, text), true);
      if ((reply.rows[0]?.result ?? null) === null) throw new Error(`Key ${JSON.stringify(keyName)} no longer exists; the value was not saved.`);
      onSaved();
      onClose();
    } catch (error) {
      notifyError('Failed to save', toError(error));
    } finally {
      setSaving(false);
    }
  };

  return (
    <Dialog open={open} onOpenChange={(next) => !next && !saving && onClose()}>
      <DialogContent className="max-w-[40rem]">
        <DialogHeader>
          <DialogTitle>Edit string value</DialogTitle>
          <DialogDescription className="truncate font-mono text-xs">{keyName}</DialogDescription>
        </DialogHeader>
        {loading ? (
          <div className="flex h-40 items-center justify-center">
            <Loader2 className="h-5 w-5 animate-spin text-text-muted" aria-label="Loading" />
          </div>
        ) : (
          <>
            {readOnly === 'large' && (
              <div role="alert" className="mt-3 rounded-md border border-amber-500/30 bg-amber-500/10 p-2 text-xs text-amber-500">
                {`This value is larger than ${REDIS_STRING_EDIT_LIMIT / 1024} KB. Editing in-app is disabled to avoid freezing the UI. Use the command editor with SET and your own tooling for bulk data.`}
              </div>
            )}
            {readOnly === 'binary' && (
              <div role="alert" className="mt-3 rounded-md border border-amber-500/30 bg-amber-500/10 p-2 text-xs text-amber-500">
                This value is not UTF-8 text and is shown in escaped form. Editing in-app is disabled.
              </div>
            )}
            {readOnly === 'carriageReturn' && (
              <div role="alert" className="mt-3 rounded-md border border-amber-500/30 bg-amber-500/10 p-2 text-xs text-amber-500">
                This value holds carriage returns, which a text box cannot keep. Editing in-app is disabled.
              </div>
            )}
            <textarea
              aria-label="Value"
              rows={14}
              spellCheck={false}
              readOnly={readOnly !== null}
              className="mt-3 w-full rounded-md border border-border-default bg-bg-primary p-2 font-mono text-xs text-text-primary"
              value={text}
              onChange={(e) => setText(e.target.value)}
            />
          </>
        )}
        <p className="mt-2 text-[11px] text-text-muted">Runs SET on save (writes to Redis). For other types, use the command tab.</p>
        <DialogFooter className="mt-3">
          <Button variant="ghost" size="sm" disabled={saving} onClick={onClose}>
            Cancel
          </Button>
          <Button size="sm" disabled={loading || readOnly !== null} isLoading={saving} onClick={() => void save()}>
            Save
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
