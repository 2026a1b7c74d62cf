// The pill of three buttons above the bottom of the window, centred on the main area: search,
// the assistant and the local database panel.

import { Search, Sparkles } from 'lucide-react';
import { joinClasses } from '../../lib/joinClasses';
import { shortcutLabel } from '../../lib/platform';
import { useAiStore } from '../../stores/aiStore';
import { useAppStore } from '../../stores/appStore';
import { useDockerStore } from '../../stores/dockerStore';
import { DOCK_BOTTOM_PX } from './dockClearance';

// Drawn in the document (the shape of /db-icons/docker.svg in the text colour): a mask image is
// a document of its own for the browser to load before the first screen is done.
function DockerLogo() {
  return (
    <svg aria-hidden="true" xmlns="http://www.w3.org/2000/svg" viewBox="0 0 32 32" className="inline-block h-4 w-4" fill="currentColor">
      <path d="M5 10h3v3H5zm4 0h3v3H9zm4 0h3v3h-3zm0-4h3v3h-3zm4 4h3v3h-3zm-8-4h3v3H9zm8 0h3v3h-3zm0-4h3v3h-3zM30.5 13.5c-.8-.6-2.6-.8-4-.5-.2-1.3-1-2.4-2.3-3.3l-.7-.5-.5.7c-.6 1-.9 2.4-.8 3.7.1.5.2 1.3.8 2-.6.3-1.6.7-3 .7H1.2l-.1.7c-.2 2.3.2 4.6 1.3 6.3 1.5 2.3 4 3.5 7.4 3.5 7.3 0 12.7-3.3 15.3-9.4 1 0 3.2 0 4.3-2.1.1-.1.3-.5.9-1.7l.2-.4z" />
    </svg>
  );
}

export function FloatingDock() {
  const collapsed = useAppStore((s) => s.isSidebarCollapsed);
  const running = useDockerStore((s) => s.environments.filter((e) => e.status === 'running').length);
  const items = [
    { id: 'search', label: 'Search', key: shortcutLabel('t'), icon: <Search className="h-4 w-4" aria-hidden="true" />, run: () => useAppStore.getState().toggleQuickOpen() },
    { id: 'ai', label: 'AI', key: shortcutLabel('k'), icon: <Sparkles className="h-4 w-4" aria-hidden="true" />, run: () => useAiStore.getState().toggle() },
    { id: 'docker', label: 'Docker', key: shortcutLabel('d'), icon: <DockerLogo />, run: () => useDockerStore.getState().togglePanel() },
  ];
  return (
    <div
      className="group/dock fixed z-40 -translate-x-1/2 transition-[left] duration-200"
      style={{ bottom: DOCK_BOTTOM_PX, left: `calc(50% + ${collapsed ? 20 : 130}px)` }}
      data-testid="floating-dock"
    >
      <div className="flex items-center gap-0.5 rounded-full border border-border-default bg-bg-elevated/90 p-1 shadow-lg backdrop-blur-md">
        {items.map((item) => (
          <button
            key={item.id}
            type="button"
            title={`${item.label} (${item.key})`}
            aria-label={`${item.label} (${item.key})`}
            onClick={item.run}
            className={joinClasses(
              'relative flex h-8 items-center gap-1.5 rounded-full px-2.5 text-text-secondary transition-all duration-150',
              'hover:scale-105 hover:bg-bg-hover hover:text-text-primary active:scale-95',
            )}
          >
            {item.icon}
            <span className="hidden text-xs font-medium group-hover/dock:inline">{item.label}</span>
            <span className="hidden font-mono text-[10px] text-text-muted group-hover/dock:inline">{item.key}</span>
            {item.id === 'docker' && running > 0 && (
              <span className="absolute -top-0.5 -right-0.5 flex h-3.5 min-w-3.5 items-center justify-center rounded-full bg-emerald-500 px-1 text-[9px] font-semibold text-white">{running}</span>
            )}
          </button>
        ))}
      </div>
    </div>
  );
}
