// The tab bar of the shown workspace: pinned tabs as squares, the others in a strip that scrolls
// sideways, tab menus, reordering by drag (pinned among pinned, unpinned among unpinned), and at
// the right the reopen button and the all-tabs menu when the strip overflows.

import { Fragment, memo, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { DndContext, PointerSensor, closestCenter, useSensor, useSensors, type DragEndEvent } from '@dnd-kit/core';
import { SortableContext, horizontalListSortingStrategy, useSortable } from '@dnd-kit/sortable';
import { ChevronDown, History, Pin, X } from 'lucide-react';
import { cn } from '../../lib/classNames';
import { firstClickOnly } from '../../lib/firstClick';
import { shortcutLabel } from '../../lib/platform';
import { useClickOutside } from '../../hooks/useClickOutside';
import { useAppStore, type Tab } from '../../stores/appStore';
import type { ConnectionInfo } from '../../types';
import { ContextMenu, ContextMenuContent, ContextMenuItem, ContextMenuSeparator, ContextMenuTrigger } from '../ui/ContextMenu';
import { DbIcon } from '../ui/DbIcon';
import { SimpleTooltip } from '../ui/Tooltip';
import { TabKindIcon } from './TabKindIcon';
import { requestClose } from '../../stores/tabClosing';
import { moveId, tabKindLabel, tabLabelParts, type Workspace } from './tabModel';

// Names are isolated: one holding bidirectional controls would reorder the words after it.
function TabTooltip({ tab, connection }: { tab: Tab; connection: ConnectionInfo }) {
  const { prefix, leaf } = tabLabelParts(tab);
  const details = tab.data.pinned ? [tabKindLabel(tab), connection.name, 'Pinned'] : [tabKindLabel(tab), connection.name, ...(prefix ? [prefix] : [])];
  return (
    <div className="flex flex-col gap-0.5">
      <span className="font-medium">
        {prefix && (
          <>
            <bdi>{prefix}</bdi>
            {' / '}
          </>
        )}
        <bdi>{leaf}</bdi>
      </span>
      <span className="text-text-muted">
        {details.map((part, i) => (
          <Fragment key={i}>
            {i > 0 && ' · '}
            <bdi>{part}</bdi>
          </Fragment>
        ))}
      </span>
    </div>
  );
}

function TabMenu({ tab, connection, children }: { tab: Tab; connection: ConnectionInfo; children: React.ReactNode }) {
  const totalTabs = useAppStore((s) => s.tabs.length);
  const store = useAppStore.getState;
  const id = tab.data.id;
  return (
    <ContextMenu>
      <ContextMenuTrigger asChild>{children}</ContextMenuTrigger>
      <ContextMenuContent data-testid="tab-menu">
        {tab.data.pinned ? (
          <>
            <ContextMenuItem onSelect={() => store().togglePinTab(id)}>Unpin tab</ContextMenuItem>
            <ContextMenuSeparator />
            <ContextMenuItem onSelect={() => requestClose({ kind: 'tab', id })}>Close</ContextMenuItem>
          </>
        ) : (
          <>
            <ContextMenuItem onSelect={() => requestClose({ kind: 'tab', id })}>Close</ContextMenuItem>
            <ContextMenuItem disabled={totalTabs <= 1} onSelect={() => requestClose({ kind: 'others', id })}>
              Close others
            </ContextMenuItem>
            <ContextMenuSeparator />
            <ContextMenuItem onSelect={() => store().togglePinTab(id)}>Pin tab</ContextMenuItem>
            <ContextMenuSeparator />
            <ContextMenuItem onSelect={() => requestClose({ kind: 'left', id })}>Close tabs to the left</ContextMenuItem>
            <ContextMenuItem onSelect={() => requestClose({ kind: 'right', id })}>Close tabs to the right</ContextMenuItem>
            <ContextMenuSeparator />
            <ContextMenuItem onSelect={() => requestClose({ kind: 'workspace', connectionId: connection.id })}>{connection.name ? (
                <>
                  Close workspace (<bdi>{connection.name}</bdi>)
                </>
              ) : (
                'Close workspace'
              )}</ContextMenuItem>
            <ContextMenuItem destructive onSelect={() => requestClose({ kind: 'all' })}>
              Close all tabs
            </ContextMenuItem>
          </>
        )}
      </ContextMenuContent>
    </ContextMenu>
  );
}

interface TabButtonProps {
  tab: Tab;
  connection: ConnectionInfo;
  active: boolean;
  showDriverIcon: boolean;
}

const TabButton = memo(function TabButton({ tab, connection, active, showDriverIcon }: TabButtonProps) {
  const { attributes, listeners, setNodeRef, transform, isDragging } = useSortable({ id: tab.data.id });
  const { prefix, leaf } = tabLabelParts(tab);
  const accent = connection.color || 'var(--color-accent-primary)';
  const pinned = !!tab.data.pinned;
  const activate = () => useAppStore.getState().setActiveTab(tab.data.id);
  // The neighbour slides under the pointer as soon as the tab is gone (firstClickOnly).
  const closeOnce = firstClickOnly(() => requestClose({ kind: 'tab', id: tab.data.id }));
  const close = (event: React.MouseEvent) => {
    event.stopPropagation();
    closeOnce(event);
  };
  // Tabs are reordered by pointer only: Enter and Space activate them.
  const { onKeyDown: _ignoredKeyboard, ...pointerListeners } = (listeners ?? {}) as Record<string, unknown>;
  void _ignoredKeyboard;

  return (
    <TabMenu tab={tab} connection={connection}>
      <div
        ref={setNodeRef}
        {...attributes}
        {...pointerListeners}
        role="tab"
        tabIndex={0}
        aria-selected={active}
        aria-roledescription={undefined}
        aria-label={prefix ? `${prefix} / ${leaf}` : leaf}
        data-tab-id={tab.data.id}
        data-testid="tab"
        onClick={activate}
        onAuxClick={(event) => {
          if (event.button === 1) {
            event.preventDefault();
            closeOnce(event);
          }
        }}
        onKeyDown={(event) => {
          if (event.key === 'Enter' || event.key === ' ') {
            event.preventDefault();
            activate();
          }
        }}
        style={{ transform: transform ? `translate3d(${transform.x}px, 0, 0)` : undefined, opacity: isDragging ? 0.4 : undefined }}
        className={cn(
          'group relative flex h-8 shrink-0 cursor-pointer items-center gap-1.5 border-r border-border-muted text-xs transition-colors outline-none select-none',
          'focus-visible:bg-bg-tertiary',
          pinned ? 'w-7 justify-center px-0' : 'px-3',
          active ? 'bg-bg-primary text-text-primary' : 'text-text-muted hover:bg-bg-tertiary/60 hover:text-text-secondary',
        )}
      >
        <SimpleTooltip content={<TabTooltip tab={tab} connection={connection} />} side="bottom" delayDuration={300}>
          <span className="flex min-w-0 items-center gap-1.5">
            {(pinned || showDriverIcon) && <DbIcon driver={connection.driver} size={13} />}
            {!pinned && (
              <>
                <TabKindIcon type={tab.type} className="h-3.5 w-3.5 shrink-0 opacity-70" />
                {prefix && (
                  <>
                    <span className="max-w-[60px] truncate text-text-muted">{prefix}</span>
                    <span className="text-text-muted">/</span>
                  </>
                )}
                <span className="max-w-[200px] truncate">{leaf}</span>
              </>
            )}
          </span>
        </SimpleTooltip>
        <button
          type="button"
          aria-label={`Close ${leaf}`}
          onClick={close}
          onPointerDown={(event) => event.stopPropagation()}
          // The tab's own Enter and Space would activate it and cancel this button's click.
          onKeyDown={(event) => {
            if (event.key === 'Enter' || event.key === ' ') event.stopPropagation();
          }}
          className={cn(
            'rounded p-0.5 text-text-muted transition-opacity hover:bg-bg-hover hover:text-text-primary',
            pinned ? 'absolute -top-0.5 -right-0.5 hidden group-hover:block' : active ? 'opacity-60 hover:opacity-100' : 'opacity-0 group-hover:opacity-100',
          )}
        >
          <X className={pinned ? 'h-2.5 w-2.5' : 'h-3 w-3'} />
        </button>
        {active && <span className="absolute inset-x-0 bottom-0 h-0.5" style={{ backgroundColor: accent }} />}
      </div>
    </TabMenu>
  );
}, sameTabButton);

/**
 * A tab's button draws its id, kind, label and pin: a run changing the tab's other data (its
 * text, its result) leaves the button alone.
 */
function sameTabButton(a: TabButtonProps, b: TabButtonProps): boolean {
  if (a.connection !== b.connection || a.active !== b.active || a.showDriverIcon !== b.showDriverIcon) return false;
  if (a.tab === b.tab) return true;
  const x = tabLabelParts(a.tab);
  const y = tabLabelParts(b.tab);
  return a.tab.data.id === b.tab.data.id && a.tab.type === b.tab.type && !!a.tab.data.pinned === !!b.tab.data.pinned && x.prefix === y.prefix && x.leaf === y.leaf;
}

function AllTabsMenu({ workspace }: { workspace: Workspace }) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useClickOutside(box, () => setOpen(false), open);
  useEffect(() => {
    if (!open) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') setOpen(false);
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [open]);
  const { connection, tabs } = workspace;
  return (
    <div ref={box} className="relative">
      <button
        type="button"
        aria-label="Show all tabs in this workspace"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
        className="flex h-6 items-center gap-1 rounded px-1.5 text-[11px] text-text-muted hover:bg-bg-tertiary hover:text-text-primary"
      >
        <ChevronDown className="h-3.5 w-3.5" aria-hidden="true" />
        <span className="tabular-nums">{tabs.length}</span>
      </button>
      {open && (
        <div role="menu" className="absolute top-7 right-0 z-50 flex max-h-[60vh] w-72 flex-col overflow-y-auto rounded-lg border border-border-default bg-bg-elevated py-1 shadow-xl">
          <div className="flex items-center gap-2 px-3 py-1.5 text-[11px] font-medium text-text-secondary">
            <span className="h-2 w-2 rounded-full" style={{ backgroundColor: connection.color || 'var(--color-accent-primary)' }} />
            <span className="truncate">{connection.name}</span>
            <span className="ml-auto text-text-muted">{tabs.length}</span>
          </div>
          {tabs.map((tab) => {
            const { prefix, leaf } = tabLabelParts(tab);
            return (
              <div key={tab.data.id} className="group flex items-center gap-2 px-3 py-1 text-xs hover:bg-bg-hover">
                <button
                  type="button"
                  role="menuitem"
                  className="flex min-w-0 flex-1 items-center gap-1.5 text-left text-text-primary"
                  onClick={() => {
                    useAppStore.getState().setActiveTab(tab.data.id);
                    setOpen(false);
                  }}
                >
                  <DbIcon driver={connection.driver} size={12} />
                  {prefix && (
                    <span className="shrink-0 text-text-muted">
                      <bdi>{prefix}</bdi> /
                    </span>
                  )}
                  <span className="truncate">{leaf}</span>
                  {tab.data.pinned && <Pin className="h-3 w-3 shrink-0 text-text-muted" aria-label="pin" />}
                </button>
                <button type="button" aria-label={`Close ${leaf}`} onClick={firstClickOnly(() => requestClose({ kind: 'tab', id: tab.data.id }))} className="rounded p-0.5 text-text-muted opacity-0 group-hover:opacity-100 hover:text-text-primary">
                  <X className="h-3 w-3" />
                </button>
              </div>
            );
          })}
        </div>
      )}
    </div>
  );
}

export function ReopenButton({ withLabel }: { withLabel?: boolean }) {
  const label = `Reopen last closed tab (${shortcutLabel('t', { shift: true })})`;
  return (
    <SimpleTooltip content={label} side="bottom">
      <button
        type="button"
        aria-label={withLabel ? 'Reopen last closed tab' : label}
        // Each click reopens the next tab closed before, so the later clicks of a double click would reopen a second one.
        onClick={firstClickOnly(() => useAppStore.getState().reopenLastClosedTab())}
        className="flex h-6 items-center rounded px-1.5 text-text-muted hover:bg-bg-tertiary hover:text-text-primary"
      >
        <History className="h-3.5 w-3.5" aria-hidden="true" />
      </button>
    </SimpleTooltip>
  );
}

/** What decides the strip's width: its tabs in order, each by its kind and label. */
function stripKeyOf(tabs: readonly Tab[]): string {
  return tabs
    .map((tab) => {
      const { prefix, leaf } = tabLabelParts(tab);
      return [tab.data.id, tab.type, prefix ?? '', leaf].join('\u0001');
    })
    .join('\u0002');
}

export function TabBar({ workspace, singleWorkspace }: { workspace: Workspace; singleWorkspace: boolean }) {
  const activeTabId = useAppStore((s) => s.activeTabId);
  const hasClosed = useAppStore((s) => s.recentlyClosedTabs.length > 0);
  const strip = useRef<HTMLDivElement>(null);
  const [overflows, setOverflows] = useState(false);
  const sensors = useSensors(useSensor(PointerSensor, { activationConstraint: { distance: 5 } }));
  const { connection, tabs } = workspace;
  const pinned = tabs.filter((t) => t.data.pinned);
  const unpinned = tabs.filter((t) => !t.data.pinned);

  // Measured again only when what the strip shows changes: reading its width forces the page's
  // layout, and a query tab's run changes its tab's data (and with it `tabs`) at every step.
  const stripKey = stripKeyOf(unpinned);
  // The same list while the same tabs are open in the same order: a new list makes every tab's
  // button draw again, whatever changed.
  const idsKey = tabs.map((t) => t.data.id).join('\u0001');
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const ids = useMemo(() => tabs.map((t) => t.data.id), [idsKey]);
  useLayoutEffect(() => {
    const element = strip.current;
    if (!element) return;
    const check = () => setOverflows(element.scrollWidth - element.clientWidth > 2);
    check();
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(check);
    observer?.observe(element);
    return () => observer?.disconnect();
  }, [stripKey, connection.id]);

  useEffect(() => {
    if (!activeTabId) return;
    const timer = setTimeout(() => {
      strip.current?.querySelector(`[data-tab-id="${CSS.escape(activeTabId)}"]`)?.scrollIntoView?.({ behavior: 'smooth', block: 'nearest', inline: 'nearest' });
    }, 40);
    return () => clearTimeout(timer);
  }, [activeTabId]);

  const onDragEnd = (event: DragEndEvent) => {
    if (!event.over) return;
    const dragged = tabs.find((t) => t.data.id === event.active.id);
    const target = tabs.find((t) => t.data.id === event.over?.id);
    if (!dragged || !target || !!dragged.data.pinned !== !!target.data.pinned) return;
    const order = moveId(
      tabs.map((t) => t.data.id),
      dragged.data.id,
      target.data.id,
    );
    if (order) useAppStore.getState().reorderTabsInWorkspace(connection.id, order);
  };

  const render = (tab: Tab) => <TabButton key={tab.data.id} tab={tab} connection={connection} active={tab.data.id === activeTabId} showDriverIcon={singleWorkspace} />;

  return (
    <div role="tablist" aria-label="Open tabs" className="flex h-8 shrink-0 items-stretch border-b border-border-default bg-bg-secondary" data-testid="tab-bar">
      <DndContext sensors={sensors} collisionDetection={closestCenter} onDragEnd={onDragEnd}>
        <SortableContext items={ids} strategy={horizontalListSortingStrategy}>
          {pinned.length > 0 && (
            <>
              <div className="flex shrink-0 items-stretch">{pinned.map(render)}</div>
              <div className="my-2 w-px shrink-0 bg-border-default" />
            </>
          )}
          <div ref={strip} className="no-scrollbar flex min-w-0 flex-1 items-stretch overflow-x-auto" style={{ scrollbarWidth: 'none' }}>
            {unpinned.map(render)}
          </div>
        </SortableContext>
      </DndContext>
      <div className="flex shrink-0 items-center gap-0.5 px-1.5">
        {singleWorkspace && hasClosed && <ReopenButton />}
        {overflows && <AllTabsMenu workspace={workspace} />}
      </div>
    </div>
  );
}
