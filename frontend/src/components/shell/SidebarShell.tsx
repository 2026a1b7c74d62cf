// The sidebar's frame: the header with the settings button (and its update dot), and the list of
// saved connections as the back end returns them. The full sidebar (folders, drag and drop,
// connection menus, the structure tree) is the full sidebar, which builds on this.

import { useEffect, useState, type ReactNode } from 'react';
import { FolderPlus, PanelLeftClose, PanelLeftOpen, Plus, Settings } from 'lucide-react';
import { cn } from '../../lib/classNames';
import { connectionService, folderService, toError } from '../../services';
import { useAppStore } from '../../stores/appStore';
import { notifyError } from '../../stores/notificationStore';
import { useUpdaterStore } from '../../stores/updaterStore';
import { ContextMenu, ContextMenuContent, ContextMenuItem, ContextMenuTrigger } from '../ui/ContextMenu';
import { DbIcon } from '../ui/DbIcon';
import { SimpleTooltip } from '../ui/Tooltip';
import { SettingsDialog } from '../settings/SettingsDialog';

function HeaderButton({ label, onClick, children }: { label: string; onClick: () => void; children: ReactNode }) {
  return (
    <SimpleTooltip content={label} side="bottom">
      <button
        type="button"
        aria-label={label}
        onClick={onClick}
        className="relative rounded-md p-1.5 text-text-muted transition-colors hover:bg-bg-tertiary hover:text-text-primary"
      >
        {children}
      </button>
    </SimpleTooltip>
  );
}

export function SidebarShell() {
  const collapsed = useAppStore((s) => s.isSidebarCollapsed);
  const toggleSidebar = useAppStore((s) => s.toggleSidebar);
  const connections = useAppStore((s) => s.connections);
  const folders = useAppStore((s) => s.folders);
  const setConnections = useAppStore((s) => s.setConnections);
  const setFolders = useAppStore((s) => s.setFolders);
  const setConnectionDialogOpen = useAppStore((s) => s.setConnectionDialogOpen);
  const hasUpdate = useUpdaterStore((s) => s.updateAvailable !== null);
  const [settingsOpen, setSettingsOpen] = useState(false);

  useEffect(() => {
    let cancelled = false;
    Promise.all([connectionService.getAll(), folderService.getAll()])
      .then(([list, folderList]) => {
        if (cancelled) return;
        setConnections(list);
        setFolders(folderList);
      })
      .catch((error: unknown) => {
        if (!cancelled) notifyError('Failed to load connections', toError(error));
      });
    return () => {
      cancelled = true;
    };
  }, [setConnections, setFolders]);

  const newConnection = () => setConnectionDialogOpen(true, null);
  const newFolder = () => {
    // The folder editor belongs to the full sidebar.
  };
  const settingsLabel = hasUpdate ? 'Settings — update available' : 'Settings';

  return (
    <aside
      data-testid="sidebar"
      className={cn('flex h-full shrink-0 flex-col border-r border-border-default bg-bg-secondary transition-[width] duration-200', collapsed ? 'w-10' : 'w-[260px]')}
    >
      {collapsed ? (
        <div className="flex h-10 items-center justify-center">
          <HeaderButton label="Expand sidebar (⌘B)" onClick={toggleSidebar}>
            <PanelLeftOpen className="h-4 w-4" />
          </HeaderButton>
        </div>
      ) : (
        <>
          <div className="flex h-10 shrink-0 items-center gap-0.5 border-b border-border-muted px-3">
            <span className="flex-1 text-xs font-semibold tracking-wide text-text-secondary">Connections</span>
            <HeaderButton label="New Folder" onClick={newFolder}>
              <FolderPlus className="h-4 w-4" />
            </HeaderButton>
            <HeaderButton label="New Connection" onClick={newConnection}>
              <Plus className="h-4 w-4" />
            </HeaderButton>
            <div className="mx-1 h-4 w-px bg-border-default" />
            <HeaderButton label={settingsLabel} onClick={() => setSettingsOpen(true)}>
              <Settings className="h-4 w-4" />
              {hasUpdate && <span className="absolute top-1 right-1 h-1.5 w-1.5 rounded-full bg-accent-success animate-pulse" data-testid="update-dot" />}
            </HeaderButton>
            <HeaderButton label="Collapse sidebar (⌘B)" onClick={toggleSidebar}>
              <PanelLeftClose className="h-4 w-4" />
            </HeaderButton>
          </div>
          <ContextMenu>
            <ContextMenuTrigger asChild>
              <div className="min-h-0 flex-1 overflow-y-auto p-2" data-testid="connection-list">
                {connections.length === 0 && folders.length === 0 ? (
                  <div className="flex flex-col items-center gap-2 py-8 text-xs text-text-muted">
                    <span>No connections</span>
                    <button type="button" onClick={newConnection} className="rounded-md px-2 py-1 font-medium text-accent-primary hover:bg-accent-primary-muted">
                      Add Connection
                    </button>
                  </div>
                ) : (
                  <ul className="flex flex-col gap-0.5">
                    {connections.map((c) => (
                      <li key={c.id} className="flex items-center gap-2 rounded-md px-2 py-1.5 text-xs text-text-primary hover:bg-bg-tertiary">
                        <DbIcon driver={c.driver} size={14} />
                        <span className="truncate">{c.name}</span>
                      </li>
                    ))}
                  </ul>
                )}
              </div>
            </ContextMenuTrigger>
            <ContextMenuContent data-testid="sidebar-context-menu">
              <ContextMenuItem onSelect={newFolder}>New Folder</ContextMenuItem>
              <ContextMenuItem onSelect={newConnection}>New Connection</ContextMenuItem>
            </ContextMenuContent>
          </ContextMenu>
        </>
      )}
      <SettingsDialog isOpen={settingsOpen} onClose={() => setSettingsOpen(false)} />
    </aside>
  );
}
