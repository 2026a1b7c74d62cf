// The connection list's context menu ("New Folder", "New Connection"), loaded after the first
// paint. It sits beside the list, not around it: the list calls `register`'s opener on a
// right-click, and a right-click that came before this code opens it, where it was asked for,
// on arrival. The menu opens at the pointer, as a context menu does: its own trigger is an
// empty element that the list's right-clicks are passed to.

import { useCallback, useEffect, useRef } from 'react';
import { ContextMenu, ContextMenuContent, ContextMenuItem, ContextMenuTrigger } from '../ui/ContextMenu';

type Opener = (at: { x: number; y: number }) => void;

export interface ConnectionListMenuProps {
  /** Where a right-click asked for the menu before it was loaded, if one did. */
  takeEarlyRequest: () => { x: number; y: number } | null;
  /** Given the opener while the menu is there, and null when it goes. */
  register: (open: Opener | null) => void;
  onNewFolder: () => void;
  onNewConnection: () => void;
}

export function ConnectionListMenu({ takeEarlyRequest, register, onNewFolder, onNewConnection }: ConnectionListMenuProps) {
  const trigger = useRef<HTMLSpanElement>(null);
  const open = useCallback<Opener>(({ x, y }) => {
    trigger.current?.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, clientX: x, clientY: y }));
  }, []);
  const asked = useRef(takeEarlyRequest);
  useEffect(() => {
    register(open);
    const early = asked.current();
    if (early) open(early);
    return () => register(null);
  }, [open, register]);
  return (
    <ContextMenu>
      <ContextMenuTrigger asChild>
        <span ref={trigger} aria-hidden className="pointer-events-none fixed top-0 left-0 h-0 w-0" />
      </ContextMenuTrigger>
      <ContextMenuContent data-testid="sidebar-context-menu">
        <ContextMenuItem onSelect={onNewFolder}>New Folder</ContextMenuItem>
        <ContextMenuItem onSelect={onNewConnection}>New Connection</ContextMenuItem>
      </ContextMenuContent>
    </ContextMenu>
  );
}
