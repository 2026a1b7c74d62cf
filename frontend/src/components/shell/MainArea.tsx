import { MousePointerClick, Plus } from 'lucide-react';
import { useAppStore } from '../../stores/appStore';
import { appLogo } from '../settings/appLogo';
import { Button } from '../ui/Button';

function Hint({ keys, label }: { keys: string; label: string }) {
  return (
    <span className="flex items-center gap-1.5">
      <kbd className="rounded border border-border-default bg-bg-tertiary px-1.5 py-0.5 font-mono text-[10px] text-text-secondary">{keys}</kbd>
      <span>{label}</span>
    </span>
  );
}

/** What the main area shows without an active connected connection (case 1). */
export function MainArea() {
  const connections = useAppStore((s) => s.connections);
  const setConnectionDialogOpen = useAppStore((s) => s.setConnectionDialogOpen);
  const connected = connections.filter((c) => c.isConnected);

  if (connected.length > 0) {
    return (
      <div className="flex h-full flex-col items-center justify-center gap-3 text-center">
        <MousePointerClick className="h-8 w-8 text-text-muted" aria-hidden="true" />
        <div className="text-sm font-medium text-text-primary">
          {connected.length.toLocaleString('en-US')} {connected.length > 1 ? 'databases' : 'database'} connected
        </div>
        <div className="text-xs text-text-secondary">Select a connection from the sidebar to start browsing</div>
        <div className="flex flex-wrap justify-center gap-1.5">
          {connected.slice(0, 5).map((c) => (
            <span key={c.id} title={c.name} className="rounded-full bg-bg-tertiary px-2 py-0.5 text-[11px] text-text-secondary">
              {c.name}
            </span>
          ))}
          {connected.length > 5 && <span className="rounded-full bg-bg-tertiary px-2 py-0.5 text-[11px] text-text-muted">+{connected.length - 5} more</span>}
        </div>
      </div>
    );
  }

  return (
    <div className="flex h-full flex-col items-center justify-center gap-4 text-center" data-testid="welcome">
      <img src={appLogo} alt="Zentrova" width={56} height={56} className="h-14 w-14 rounded-xl shadow-md animate-float" />
      <div>
        <h1 className="text-xl font-semibold text-text-primary">Welcome to Zentrova</h1>
        <p className="mt-1 text-sm text-text-secondary">Connect to a database to get started</p>
      </div>
      <Button onClick={() => setConnectionDialogOpen(true, null)}>
        <Plus className="h-4 w-4" aria-hidden="true" />
        New Connection
      </Button>
      <div className="mt-2 flex gap-4 text-xs text-text-muted">
        <Hint keys="⌘T" label="Search" />
        <Hint keys="⌘K" label="AI" />
        <Hint keys="⌘B" label="Sidebar" />
      </div>
    </div>
  );
}
