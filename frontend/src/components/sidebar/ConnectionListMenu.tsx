// The connection list's context menu ("New Folder", "New Connection"), loaded after the first
// paint. A right-click that came before its code opens it, where it was asked for, on arrival.

import { useEffect, useRef, type ReactElement } from 'react';
import { ContextMenu, ContextMenuContent, ContextMenuItem, ContextMenuTrigger } from '../ui/ContextMenu';

export interface ConnectionListMenuProps {
  /** The list: the element the menu opens on (it takes the trigger's handlers). */
  children: ReactElement;
  /** Where a right-click asked for the menu before it was loaded, if one did. */
  takeEarlyRequest: () => { x: number; y: number } | null;
  /** The list element, to open the early menu on. */
  list: () => HTMLElement | null;
  onNewFolder: () => void;
  onNewConnection: () => void;
}

export function ConnectionListMenu({ children, takeEarlyRequest, list, onNewFolder, onNewConnection }: ConnectionListMenuProps) {
  const asked = useRef(takeEarlyRequest);
  useEffect(() => {
    const early = asked.current();
    const element = list();
    if (early && element) element.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, clientX: early.x, clientY: early.y }));
  }, [list]);
  return (
    <ContextMenu>
      <ContextMenuTrigger asChild>{children}</ContextMenuTrigger>
      <ContextMenuContent data-testid="sidebar-context-menu">
        <ContextMenuItem onSelect={onNewFolder}>New Folder</ContextMenuItem>
        <ContextMenuItem onSelect={onNewConnection}>New Connection</ContextMenuItem>
      </ContextMenuContent>
    </ContextMenu>
  );
}
