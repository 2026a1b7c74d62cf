// A folder in the sidebar: drag handle, folder symbol, name, connection count, chevron, the
// hover actions and the folder menu. A click toggles it.

import { memo, type ReactNode } from 'react';
import { useSortable } from '@dnd-kit/sortable';
import { ChevronDown, ChevronRight, Folder, FolderOpen, GripVertical, Pencil, Trash2 } from 'lucide-react';
import { cn } from '../../lib/classNames';
import type { ConnectionInfo, FolderInfo } from '../../types';
import { ContextMenu, ContextMenuContent, ContextMenuItem, ContextMenuLabel, ContextMenuSeparator, ContextMenuTrigger } from '../ui/ContextMenu';
import { folderDragId } from './dropRules';

export interface FolderRowActions {
  onToggle(folder: FolderInfo): void;
  onRename(folder: FolderInfo): void;
  onDelete(folder: FolderInfo): void;
}

function HoverButton({ label, onClick, children, danger }: { label: string; onClick: () => void; children: ReactNode; danger?: boolean }) {
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      onClick={(event) => {
        event.stopPropagation();
        onClick();
      }}
      className={cn('rounded p-1 text-text-muted hover:bg-bg-hover', danger ? 'hover:text-accent-danger' : 'hover:text-text-primary')}
    >
      {children}
    </button>
  );
}

export interface FolderRowProps {
  folder: FolderInfo;
  connections: ConnectionInfo[];
  isTarget: boolean;
  actions: FolderRowActions;
  height?: number;
}

export const FolderRow = memo(function FolderRow({ folder, connections, isTarget, actions, height }: FolderRowProps) {
  const { attributes, listeners, setNodeRef, setActivatorNodeRef, isDragging } = useSortable({ id: folderDragId(folder.id) });
  const total = connections.length;
  const active = connections.filter((c) => c.isConnected).length;
  const countText = active > 0 ? `${active}/${total}` : `${total}`;
  const countTitle = active > 0 ? `${active} of ${total} active` : `${total} connections`;
  const open = !folder.isCollapsed;

  return (
    <div ref={setNodeRef} style={height === undefined ? undefined : { height }} className="px-2 py-[2px]" data-testid="folder-row" data-folder-id={folder.id} data-drop-target={isTarget}>
      <ContextMenu>
        <ContextMenuTrigger asChild>
          <div
            role="button"
            tabIndex={0}
            aria-expanded={open}
            aria-label={folder.name}
            onClick={() => actions.onToggle(folder)}
            onKeyDown={(event) => {
              if (event.target !== event.currentTarget) return;
              if (event.key === 'Enter' || event.key === ' ') {
                event.preventDefault();
                actions.onToggle(folder);
              }
            }}
            className={cn(
              'group flex h-7 cursor-pointer items-center gap-1.5 rounded-md pr-1 pl-1 text-xs transition-colors outline-none focus-visible:ring-1 focus-visible:ring-accent-primary',
              isTarget ? 'bg-accent-primary-muted ring-1 ring-accent-primary/50' : 'hover:bg-bg-tertiary/70',
              isDragging && 'border border-dashed border-border-default bg-transparent opacity-60',
            )}
          >
            <button
              type="button"
              ref={setActivatorNodeRef}
              aria-label={`Drag folder ${folder.name}`}
              className="flex h-5 w-3 shrink-0 cursor-grab items-center justify-center text-text-muted opacity-0 transition-opacity group-hover:opacity-100 focus-visible:opacity-100"
              onClick={(event) => event.stopPropagation()}
              {...attributes}
              {...listeners}
            >
              <GripVertical className="h-3 w-3" aria-hidden="true" />
            </button>
            {open ? <FolderOpen className="h-3.5 w-3.5 shrink-0 text-accent-warning" aria-hidden="true" /> : <Folder className="h-3.5 w-3.5 shrink-0 text-accent-warning" aria-hidden="true" />}
            <span className="min-w-0 flex-1 truncate font-medium text-text-primary" title={folder.name}>
              {folder.name}
            </span>
            <span className="hidden items-center group-hover:flex">
              <HoverButton label="Rename" onClick={() => actions.onRename(folder)}>
                <Pencil className="h-3 w-3" />
              </HoverButton>
              <HoverButton label="Delete" danger onClick={() => actions.onDelete(folder)}>
                <Trash2 className="h-3 w-3" />
              </HoverButton>
            </span>
            <span title={countTitle} className={cn('rounded px-1.5 text-[10px] tabular-nums', active > 0 ? 'bg-accent-success-muted text-accent-success' : 'bg-bg-tertiary text-text-muted')}>
              {countText}
            </span>
            {open ? <ChevronDown className="h-3.5 w-3.5 shrink-0 text-text-muted" aria-hidden="true" /> : <ChevronRight className="h-3.5 w-3.5 shrink-0 text-text-muted" aria-hidden="true" />}
          </div>
        </ContextMenuTrigger>
        <ContextMenuContent data-testid="folder-menu">
          <ContextMenuLabel>{folder.name}</ContextMenuLabel>
          <ContextMenuSeparator />
          <ContextMenuItem onSelect={() => actions.onRename(folder)}>Rename</ContextMenuItem>
          <ContextMenuItem destructive onSelect={() => actions.onDelete(folder)}>
            Delete
          </ContextMenuItem>
        </ContextMenuContent>
      </ContextMenu>
    </div>
  );
});

export function FolderDragPreview({ folder, count }: { folder: FolderInfo; count: number }) {
  return (
    <div className="flex max-w-[180px] items-center gap-1.5 rounded-md border border-border-default bg-bg-elevated px-2 py-1 text-xs shadow-lg">
      <Folder className="h-3.5 w-3.5 shrink-0 text-accent-warning" aria-hidden="true" />
      <span className="truncate font-medium text-text-primary">{folder.name}</span>
      <span className="rounded bg-bg-tertiary px-1 text-[10px] text-text-muted">{count}</span>
    </div>
  );
}
