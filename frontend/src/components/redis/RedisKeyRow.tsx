// One key of the browser's list: its type icon, name, TTL badge and memory use, with the
// key's context menu.

import { Activity, Hash, KeyRound, Layers, List, ListOrdered, Type } from 'lucide-react';
import type { RedisKeyEntry } from '../../types';
import {
  ContextMenu,
  ContextMenuContent,
  ContextMenuItem,
  ContextMenuLabel,
  ContextMenuSeparator,
  ContextMenuTrigger,
} from '../ui';
import { formatRedisSize, formatRedisTtl, REDIS_ROW_HEIGHT } from './redisCommands';

export interface RedisKeyRowActions {
  onOpen(entry: RedisKeyEntry): void;
  onEditString(entry: RedisKeyEntry): void;
  onCopy(entry: RedisKeyEntry): void;
  onRename(entry: RedisKeyEntry): void;
  onTtl(entry: RedisKeyEntry): void;
  onDelete(entry: RedisKeyEntry): void;
}

const typeIcons: Record<string, typeof Type> = {
  string: Type,
  list: List,
  set: Layers,
  zset: ListOrdered,
  hash: Hash,
  stream: Activity,
};

export function RedisKeyRow({ entry, top, actions }: { entry: RedisKeyEntry; top: number; actions: RedisKeyRowActions }) {
  const Icon = typeIcons[entry.keyType] ?? KeyRound;
  return (
    <ContextMenu>
      <ContextMenuTrigger asChild>
        <button
          type="button"
          data-testid="redis-key-row"
          className="absolute left-0 right-0 flex items-center gap-2 px-2 text-left text-xs hover:bg-bg-tertiary"
          style={{ top, height: REDIS_ROW_HEIGHT }}
          onClick={() => actions.onOpen(entry)}
        >
          <Icon className="h-3.5 w-3.5 shrink-0 text-text-muted" aria-label={entry.keyType} />
          <span className="min-w-0 flex-1 truncate font-mono" title={entry.key}>
            {entry.key}
          </span>
          {entry.ttl >= 0 && (
            <span className="shrink-0 rounded bg-amber-500/10 px-1 text-[10px] text-amber-500" title={`TTL: ${entry.ttl}`}>
              {formatRedisTtl(entry.ttl)}
            </span>
          )}
          {entry.size > 0 && (
            <span className="shrink-0 text-[10px] text-text-muted" title={`Memory: ${entry.size}`}>
              {formatRedisSize(entry.size)}
            </span>
          )}
        </button>
      </ContextMenuTrigger>
      <ContextMenuContent>
        <ContextMenuLabel className="max-w-[260px] truncate font-mono">{entry.key}</ContextMenuLabel>
        <ContextMenuSeparator />
        <ContextMenuItem onSelect={() => actions.onOpen(entry)}>View value</ContextMenuItem>
        {entry.keyType === 'string' && <ContextMenuItem onSelect={() => actions.onEditString(entry)}>Edit string…</ContextMenuItem>}
        <ContextMenuItem onSelect={() => actions.onCopy(entry)}>Copy key name</ContextMenuItem>
        <ContextMenuItem onSelect={() => actions.onRename(entry)}>Rename key…</ContextMenuItem>
        <ContextMenuItem onSelect={() => actions.onTtl(entry)}>
          {entry.ttl >= 0 ? `TTL: ${formatRedisTtl(entry.ttl)} — Change…` : 'Set TTL…'}
        </ContextMenuItem>
        <ContextMenuSeparator />
        <ContextMenuItem destructive onSelect={() => actions.onDelete(entry)}>
          Delete key…
        </ContextMenuItem>
      </ContextMenuContent>
    </ContextMenu>
  );
}
