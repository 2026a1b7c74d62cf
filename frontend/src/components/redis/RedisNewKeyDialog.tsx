// The dialog that creates one Redis key of any of the five basic types. It never replaces a
// key: EXISTS runs first and an existing key fails the creation.

import { useRef, useState } from 'react';
import { Minus, Plus } from 'lucide-react';
import { queryService } from '../../services';
import { toError } from '../../lib/errors';
import { notifyError } from '../../stores/notificationStore';
import { Button, Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle, Input, SimpleTooltip } from '../ui';
import { shortcutLabel } from '../../lib/platform';
import {
  redisExistsCommand,
  redisExpireCommand,
  redisHsetCommand,
  redisRpushCommand,
  redisSaddCommand,
  redisSetCommand,
  redisZaddCommand,
  REDIS_NEW_KEY_ROW_CAP,
} from './redisCommands';

export interface RedisNewKeyDialogProps {
  open: boolean;
  connectionId: string;
  onClose(): void;
  onCreated(): void;
}

type NewKeyType = 'string' | 'hash' | 'list' | 'set' | 'zset';

const TYPES: { type: NewKeyType; label: string; hint: string }[] = [
  { type: 'string', label: 'String', hint: 'SET key value' },
  { type: 'hash', label: 'Hash', hint: 'HSET key field value ...' },
  { type: 'list', label: 'List', hint: 'RPUSH key item ...' },
  { type: 'set', label: 'Set', hint: 'SADD key member ...' },
  { type: 'zset', label: 'Sorted Set', hint: 'ZADD key score member ...' },
];

interface HashRow {
  field: string;
  value: string;
}
interface ZsetRow {
  score: string;
  member: string;
}

const lines = (text: string) =>
  text
    .split('\n')
    .map((l) => l.trim())
    .filter((l) => l !== '');

/** The commands that create the key, or null when nothing would be written. */
export function buildNewKeyCommand(
  name: string,
  type: NewKeyType,
  input: { value: string; listText: string; setText: string; hashRows: HashRow[]; zsetRows: ZsetRow[] },
): string | null {
  switch (type) {
    case 'string':
      return redisSetCommand(name, input.value);
    case 'list': {
      const items = lines(input.listText);
      return items.length ? redisRpushCommand(name, items) : null;
    }
    case 'set': {
      const members = lines(input.setText);
      return members.length ? redisSaddCommand(name, members) : null;
    }
    case 'hash': {
      const rows = input.hashRows.filter((r) => r.field.trim() !== '');
      return rows.length ? redisHsetCommand(name, rows) : null;
    }
    case 'zset': {
      const rows = input.zsetRows.filter((r) => r.member.trim() !== '');
      return rows.length ? redisZaddCommand(name, rows) : null;
    }
  }
}

/** A whole number above 0, or null. */
function ttlSeconds(text: string): number | null {
  const t = text.trim();
  if (!/^\d+$/.test(t)) return null;
  const n = Number(t);
  return n > 0 ? n : null;
}

const areaClass =
  'w-full rounded-md border border-border-default bg-bg-primary px-2 py-1.5 font-mono text-xs text-text-primary focus:outline-none focus:ring-1 focus:ring-accent-primary';

export function RedisNewKeyDialog({ open, connectionId, onClose, onCreated }: RedisNewKeyDialogProps) {
  const [name, setName] = useState('');
  const [type, setType] = useState<NewKeyType>('string');
  const [value, setValue] = useState('');
  const [listText, setListText] = useState('');
  const [setText, setSetText] = useState('');
  const [hashRows, setHashRows] = useState<HashRow[]>([{ field: '', value: '' }]);
  const [zsetRows, setZsetRows] = useState<ZsetRow[]>([{ score: '0', member: '' }]);
  const [ttlOn, setTtlOn] = useState(false);
  const [ttlText, setTtlText] = useState('');
  const [busy, setBusy] = useState(false);
  const nameRef = useRef<HTMLInputElement>(null);

  // Each opening starts from an empty form. The reset happens while rendering the opening,
  // not in an effect after it: an effect runs after the form is shown, and would wipe what was
  // typed into it in the meantime.
  const [shownOpen, setShownOpen] = useState(open);
  if (shownOpen !== open) {
    setShownOpen(open);
    if (open) {
      setName('');
      setType('string');
      setValue('');
      setListText('');
      setSetText('');
      setHashRows([{ field: '', value: '' }]);
      setZsetRows([{ score: '0', member: '' }]);
      setTtlOn(false);
      setTtlText('');
      setBusy(false);
    }
  }

  const trimmedName = name.trim();
  const canCreate =
    trimmedName !== '' &&
    (type === 'string' ||
      (type === 'list' && listText.trim() !== '') ||
      (type === 'set' && setText.trim() !== '') ||
      (type === 'hash' && hashRows.some((r) => r.field.trim() !== '')) ||
      (type === 'zset' && zsetRows.some((r) => r.member.trim() !== '')));

  const create = async () => {
    if (!canCreate || busy) return;
    const command = buildNewKeyCommand(trimmedName, type, { value, listText, setText, hashRows, zsetRows });
    setBusy(true);
    try {
      const exists = await queryService.executeBeside(connectionId, redisExistsCommand(trimmedName), true);
      if (Number(exists.rows[0]?.result) === 1) {
        notifyError('Failed to create key', `Key '${trimmedName}' already exists`);
        return;
      }
      if (command) await queryService.executeBeside(connectionId, command, true);
      const seconds = ttlOn ? ttlSeconds(ttlText) : null;
      if (seconds !== null) await queryService.executeBeside(connectionId, redisExpireCommand(trimmedName, seconds), true);
      onCreated();
      onClose();
    } catch (error) {
      notifyError('Failed to create key', toError(error));
    } finally {
      setBusy(false);
    }
  };

  const updateHash = (index: number, patch: Partial<HashRow>) =>
    setHashRows((rows) => {
      const next = rows.map((r, i) => (i === index ? { ...r, ...patch } : r));
      const last = next[next.length - 1];
      if (index === next.length - 1 && (last.field.trim() !== '' || last.value.trim() !== '') && next.length < REDIS_NEW_KEY_ROW_CAP)
        next.push({ field: '', value: '' });
      return next;
    });
  const updateZset = (index: number, patch: Partial<ZsetRow>) =>
    setZsetRows((rows) => {
      const next = rows.map((r, i) => (i === index ? { ...r, ...patch } : r));
      const last = next[next.length - 1];
      if (index === next.length - 1 && last.member.trim() !== '' && next.length < REDIS_NEW_KEY_ROW_CAP)
        next.push({ score: '0', member: '' });
      return next;
    });

  return (
    <Dialog open={open} onOpenChange={(next) => !next && !busy && onClose()}>
      <DialogContent
        className="max-w-[30rem]"
        // The name field gets the focus as the dialog opens, not on a timer after it: a delayed
        // focus took the cursor away from a field the user had already moved to, and what they
        // typed next landed in the key name.
        onOpenAutoFocus={(event) => {
          event.preventDefault();
          nameRef.current?.focus();
        }}
        onKeyDown={(event) => {
          if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
            event.preventDefault();
            void create();
          }
        }}
      >
        <DialogHeader>
          <DialogTitle>New Key</DialogTitle>
          <DialogDescription className="sr-only">Create a new Redis key</DialogDescription>
        </DialogHeader>
        <div className="mt-3 flex flex-col gap-3">
          <Input ref={nameRef} label="Key name" placeholder="e.g. user:1001:profile" value={name} onChange={(e) => setName(e.target.value)} />
          <div className="flex flex-wrap gap-1" role="group" aria-label="Type">
            {TYPES.map((t) => (
              <SimpleTooltip key={t.type} content={t.hint}>
                <Button size="sm" variant={type === t.type ? 'default' : 'outline'} aria-pressed={type === t.type} onClick={() => setType(t.type)}>
                  {t.label}
                </Button>
              </SimpleTooltip>
            ))}
          </div>
          {type === 'string' && (
            <label className="flex flex-col gap-1 text-xs text-text-secondary">
              Value
              <textarea rows={4} className={areaClass} placeholder="String value (can be empty)" value={value} onChange={(e) => setValue(e.target.value)} />
            </label>
          )}
          {type === 'list' && (
            <label className="flex flex-col gap-1 text-xs text-text-secondary">
              Items (one per line)
              <textarea rows={5} className={areaClass} value={listText} onChange={(e) => setListText(e.target.value)} />
            </label>
          )}
          {type === 'set' && (
            <label className="flex flex-col gap-1 text-xs text-text-secondary">
              Members (one per line)
              <textarea rows={5} className={areaClass} value={setText} onChange={(e) => setSetText(e.target.value)} />
            </label>
          )}
          {type === 'hash' && (
            <div className="flex flex-col gap-1 text-xs text-text-secondary">
              <span>Fields</span>
              <div className="flex max-h-48 flex-col gap-1 overflow-y-auto">
                {hashRows.map((row, i) => (
                  <div key={i} className="flex items-center gap-1">
                    <input aria-label={`Field ${i + 1}`} className={areaClass} placeholder="field" value={row.field} onChange={(e) => updateHash(i, { field: e.target.value })} />
                    <input aria-label={`Value ${i + 1}`} className={areaClass} placeholder="value" value={row.value} onChange={(e) => updateHash(i, { value: e.target.value })} />
                    <Button size="icon-sm" variant="ghost" aria-label="Remove field" disabled={hashRows.length === 1} onClick={() => setHashRows((rows) => rows.filter((_, j) => j !== i))}>
                      <Minus className="h-3 w-3" />
                    </Button>
                  </div>
                ))}
              </div>
              <Button size="sm" variant="ghost" className="self-start" disabled={hashRows.length >= REDIS_NEW_KEY_ROW_CAP} onClick={() => setHashRows((rows) => [...rows, { field: '', value: '' }])}>
                <Plus className="h-3 w-3" /> Add field
              </Button>
            </div>
          )}
          {type === 'zset' && (
            <div className="flex flex-col gap-1 text-xs text-text-secondary">
              <span>Members</span>
              <div className="flex max-h-48 flex-col gap-1 overflow-y-auto">
                {zsetRows.map((row, i) => (
                  <div key={i} className="flex items-center gap-1">
                    <input aria-label={`Score ${i + 1}`} className={`${areaClass} w-24`} value={row.score} onChange={(e) => updateZset(i, { score: e.target.value })} />
                    <input aria-label={`Member ${i + 1}`} className={areaClass} placeholder="member" value={row.member} onChange={(e) => updateZset(i, { member: e.target.value })} />
                    <Button size="icon-sm" variant="ghost" aria-label="Remove member" disabled={zsetRows.length === 1} onClick={() => setZsetRows((rows) => rows.filter((_, j) => j !== i))}>
                      <Minus className="h-3 w-3" />
                    </Button>
                  </div>
                ))}
              </div>
              <Button size="sm" variant="ghost" className="self-start" disabled={zsetRows.length >= REDIS_NEW_KEY_ROW_CAP} onClick={() => setZsetRows((rows) => [...rows, { score: '0', member: '' }])}>
                <Plus className="h-3 w-3" /> Add member
              </Button>
            </div>
          )}
          <div className="flex items-center gap-2 text-xs text-text-secondary">
            <label className="flex items-center gap-1.5">
              <input type="checkbox" checked={ttlOn} onChange={(e) => setTtlOn(e.target.checked)} />
              Set TTL (seconds)
            </label>
            {ttlOn && (
              <input type="number" min={1} aria-label="TTL seconds" className={`${areaClass} w-28`} placeholder="e.g. 3600" value={ttlText} onChange={(e) => setTtlText(e.target.value)} />
            )}
          </div>
        </div>
        <DialogFooter className="mt-4 justify-between">
          <span className="text-[11px] text-text-muted">{shortcutLabel('Enter')} to create</span>
          <div className="flex gap-2">
            <Button variant="ghost" size="sm" disabled={busy} onClick={onClose}>
              Cancel
            </Button>
            <Button size="sm" disabled={!canCreate} isLoading={busy} onClick={() => void create()}>
              Create
            </Button>
          </div>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
