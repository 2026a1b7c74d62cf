// The pill of three buttons above the bottom of the window, centred on the main area: search,
// the assistant and the local database panel.

import { Search, Sparkles } from 'lucide-react';
import { joinClasses } from '../../lib/joinClasses';
import { shortcutLabel } from '../../lib/platform';
import { useAiStore } from '../../stores/aiStore';
import { useAppStore } from '../../stores/appStore';
import { useDockerStore } from '../../stores/dockerStore';
import { DOCK_BOTTOM_PX } from './dockClearance';

function DockerLogo() {
  return (
    <span
      aria-hidden="true"
      className="inline-block h-4 w-4 bg-current"
      style={{ WebkitMask: 'url(/db-icons/docker.svg) center / contain no-repeat', mask: 'url(/db-icons/docker.svg) center / contain no-repeat' }}
    />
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
