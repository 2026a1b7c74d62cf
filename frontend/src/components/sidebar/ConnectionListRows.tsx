// The rows of the connection list (ungrouped first, then folders), virtualised, with drag and
// drop between them. Loaded after the first paint: the list around it is drawn before.

import { useEffect, useMemo, useState, type RefObject } from 'react';
import { createPortal } from 'react-dom';
import {
  closestCenter,
  DndContext,
  DragOverlay,
  KeyboardSensor,
  PointerSensor,
  pointerWithin,
  useDroppable,
  useSensor,
  useSensors,
  type CollisionDetection,
  type DragEndEvent,
  type DragOverEvent,
  type DragStartEvent,
} from '@dnd-kit/core';
import { SortableContext, sortableKeyboardCoordinates, verticalListSortingStrategy } from '@dnd-kit/sortable';
import { useVirtualizer } from '@tanstack/react-virtual';
import { cn } from '../../lib/classNames';
import type { DockerEnvironment } from '../../services/dockerService';
import { useAppStore } from '../../stores/appStore';
import type { ConnectionInfo, FolderInfo } from '../../types';
import { ConnectionDragPreview, ConnectionRow, type ConnectionRowActions } from './ConnectionRow';
import { highlightTarget, parseDragId, planDrop, UNGROUPED_ZONE_ID } from './dropRules';
import { FolderDragPreview, FolderRow, type FolderRowActions } from './FolderRow';
import { runDrop } from './runDrop';
import { buildSidebarRows, sortableIds, type SidebarRow } from './sidebarRows';

// One object for the life of the page: a new one on every render restarts the drop animation.
const DROP_ANIMATION = { duration: 150 };

const ROW_HEIGHT: Record<SidebarRow['kind'], number> = { connection: 44, folder: 32, 'remove-strip': 36, 'drop-strip': 30, 'empty-folder': 28 };

function DropStrip({ id, text, style, className }: { id?: string; text: string; style?: React.CSSProperties; className?: string }) {
  const droppable = useDroppable({ id: id ?? `strip-${text}`, disabled: !id });
  return (
    <div ref={id ? droppable.setNodeRef : undefined} style={style} className="px-2 py-[3px]">
      <div
        className={cn(
          'flex h-full items-center justify-center rounded-md border border-dashed text-[11px]',
          droppable.isOver ? 'border-accent-primary bg-accent-primary-muted text-accent-primary' : 'border-border-default text-text-muted',
          className,
        )}
      >
        {text}
      </div>
    </div>
  );
}

/** The ungrouped list is itself a drop target, drawn behind its rows and tinted while targeted. */
function UngroupedZone({ height, highlighted }: { height: number; highlighted: boolean }) {
  const { setNodeRef } = useDroppable({ id: UNGROUPED_ZONE_ID });
  return (
    <div
      ref={setNodeRef}
      data-testid="ungrouped-drop-zone"
      className={cn('absolute inset-x-1 top-0 rounded-md transition-colors', highlighted && 'bg-accent-primary-muted ring-1 ring-accent-primary/40')}
      style={{ height }}
    />
  );
}

/**
 * Pointer drags take the row under the pointer (a row before the zone behind it); keyboard drags
 * take the nearest row. The zone behind the ungrouped rows is left out of the nearest-row search
 * (its rows stand for it); the "Remove from folder" strip, shown when no row is ungrouped, is not.
 */
function sidebarCollision(zoneBehindRows: boolean): CollisionDetection {
  return (args) => {
    const hits = pointerWithin(args);
    if (hits.length > 0) return [hits.find((h) => h.id !== UNGROUPED_ZONE_ID) ?? hits[0]];
    if (args.pointerCoordinates) return [];
    const rows = zoneBehindRows ? args.droppableContainers.filter((c) => c.id !== UNGROUPED_ZONE_ID) : args.droppableContainers;
    return closestCenter({ ...args, droppableContainers: rows });
  };
}

export interface ConnectionListRowsProps {
  connections: ConnectionInfo[];
  folders: FolderInfo[];
  activeConnectionId: string | null;
  connectingId: string | null;
  environmentByConnection: Map<string, DockerEnvironment>;
  rowActions: ConnectionRowActions;
  folderActions: FolderRowActions;
  /** The scrolling list the rows are drawn in. */
  scroller: RefObject<HTMLDivElement | null>;
}

export function ConnectionListRows({ connections, folders, activeConnectionId, connectingId, environmentByConnection, rowActions, folderActions, scroller }: ConnectionListRowsProps) {
  const [dragId, setDragId] = useState<string | null>(null);
  const [overId, setOverId] = useState<string | null>(null);

  const sensors = useSensors(
    useSensor(PointerSensor, { activationConstraint: { distance: 8 } }),
    useSensor(KeyboardSensor, { coordinateGetter: sortableKeyboardCoordinates }),
  );
  const dragged = parseDragId(dragId);
  const target = highlightTarget(dragId, overId, connections);
  const targetRef = parseDragId(target);
  const targetFolderId = dragged?.type === 'connection' && targetRef?.type === 'folder' ? targetRef.id : null;

  const rows = useMemo(
    () => buildSidebarRows({ connections, folders, draggingConnection: dragged?.type === 'connection', targetFolderId }),
    [connections, folders, dragged?.type, targetFolderId],
  );
  const ids = useMemo(() => sortableIds(rows), [rows]);
  const ungroupedCount = rows.filter((r) => r.kind === 'connection' && !r.inFolder).length;
  const collision = useMemo(() => sidebarCollision(ungroupedCount > 0), [ungroupedCount]);

  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scroller.current,
    estimateSize: (i) => ROW_HEIGHT[rows[i].kind],
    overscan: 8,
  });
  useEffect(() => virtualizer.measure(), [rows, virtualizer]);

  const onDragStart = (event: DragStartEvent) => setDragId(String(event.active.id));
  const onDragOver = (event: DragOverEvent) => setOverId(event.over ? String(event.over.id) : null);
  const onDragEnd = (event: DragEndEvent) => {
    const over = event.over ? String(event.over.id) : null;
    const plan = planDrop(String(event.active.id), over, useAppStore.getState().connections, useAppStore.getState().folders);
    setDragId(null);
    setOverId(null);
    if (plan) void runDrop(plan);
  };
  const onDragCancel = () => {
    setDragId(null);
    setOverId(null);
  };

  const renderRow = (row: SidebarRow, style: React.CSSProperties) => {
    switch (row.kind) {
      case 'connection':
        return (
          <ConnectionRow
            connection={row.connection}
            inFolder={row.inFolder}
            isActive={row.connection.id === activeConnectionId}
            isConnecting={row.connection.id === connectingId}
            environment={environmentByConnection.get(row.connection.id)}
            actions={rowActions}
            height={style.height as number}
          />
        );
      case 'folder':
        return <FolderRow folder={row.folder} connections={row.connections} isTarget={targetFolderId === row.folder.id} actions={folderActions} height={style.height as number} />;
      case 'remove-strip':
        return <DropStrip id={UNGROUPED_ZONE_ID} text="Remove from folder" style={style} />;
      case 'drop-strip':
        return <DropStrip text="Drop here" style={style} className="border-accent-primary/60 text-accent-primary" />;
      case 'empty-folder':
        return (
          <div style={style} className="flex items-center pl-9 text-[11px] text-text-muted italic">
            Drag connections here
          </div>
        );
    }
  };

  const rowKey = (row: SidebarRow): string => {
    switch (row.kind) {
      case 'connection':
        return `conn-${row.connection.id}`;
      case 'folder':
        return `folder-${row.folder.id}`;
      case 'remove-strip':
        return 'remove-strip';
      default:
        return `${row.kind}-${row.folderId}`;
    }
  };

  const draggedConnection = dragged?.type === 'connection' ? connections.find((c) => c.id === dragged.id) : undefined;
  const draggedFolder = dragged?.type === 'folder' ? folders.find((f) => f.id === dragged.id) : undefined;

  return (
    <DndContext sensors={sensors} collisionDetection={collision} onDragStart={onDragStart} onDragOver={onDragOver} onDragEnd={onDragEnd} onDragCancel={onDragCancel}>
      <SortableContext items={ids} strategy={verticalListSortingStrategy}>
        <div className="relative w-full" style={{ height: virtualizer.getTotalSize() }}>
          {ungroupedCount > 0 && <UngroupedZone height={ungroupedCount * ROW_HEIGHT.connection} highlighted={target === UNGROUPED_ZONE_ID && !!dragged} />}
          {virtualizer.getVirtualItems().map((item) => {
            const row = rows[item.index];
            return (
              <div key={rowKey(row)} className="absolute inset-x-0" style={{ top: item.start, height: item.size }}>
                {renderRow(row, { height: item.size })}
              </div>
            );
          })}
        </div>
      </SortableContext>
      {createPortal(
        <DragOverlay dropAnimation={DROP_ANIMATION}>
          {draggedConnection ? (
            <ConnectionDragPreview connection={draggedConnection} />
          ) : draggedFolder ? (
            <FolderDragPreview folder={draggedFolder} count={connections.filter((c) => c.folderId === draggedFolder.id).length} />
          ) : null}
        </DragOverlay>,
        document.body,
      )}
    </DndContext>
  );
}
