// The Docker panel: a modal over the workspace listing the local database instances, their
// lifecycle buttons, a running creation's progress, the cached images, or the install help
// when no engine answers. Opened and closed through the Docker store.
import { useEffect, useState } from 'react';
import { Container, Database, Loader2, Plus, X } from 'lucide-react';
import { toError } from '../../lib/errors';
import { connectionService } from '../../services';
import type { DockerEnvironment } from '../../services/dockerService';
import { useAppStore } from '../../stores/appStore';
import { useDockerStore } from '../../stores/dockerStore';
import { notifyError, notifySuccess } from '../../stores/notificationStore';
import { Button } from '../ui/Button';
import { ConfirmDialog } from '../ui/ConfirmDialog';
import { CreateProgressCard } from './CreateProgressCard';
import { DockerInstallHelp } from './DockerInstallHelp';
import { EnvironmentCard, type EnvironmentActions } from './EnvironmentCard';
import { engineStyle, formatSizeMb, panelSubtitle, sortByStatus } from './dockerDisplay';

export const REFRESH_INTERVAL_MS = 15_000;
export const OPEN_DIALOG_DELAY_MS = 150;

function openConnectionDialogSoon() {
  useDockerStore.getState().setPanelOpen(false);
  setTimeout(() => useAppStore.getState().setConnectionDialogOpen(true), OPEN_DIALOG_DELAY_MS);
}

// Deleting an instance also deletes its saved connection in the back end: the sidebar must not
// keep offering it.
async function reloadConnections() {
  try {
    useAppStore.getState().setConnections(await connectionService.getAll());
  } catch {
    // The sidebar shows the change with its next reload.
  }
}

async function runAction(call: () => Promise<void>, success: string) {
  try {
    await call();
    notifySuccess(success);
  } catch (error) {
    notifyError(toError(error));
  }
}

function ImagesSection() {
  const images = useDockerStore((s) => s.localImages);
  if (images.length === 0) return null;
  const total = images.reduce((sum, image) => sum + image.sizeMb, 0);
  return (
    <section className="flex flex-col gap-2" aria-label="Cached images">
      <div className="flex items-baseline justify-between text-[11px]">
        <span className="font-medium tracking-wide text-text-muted uppercase">Cached locally</span>
        <span className="font-mono text-text-muted">{formatSizeMb(total)}</span>
      </div>
      <div className="flex flex-wrap gap-1.5">
        {images.map((image) => (
          <span key={`${image.id}-${image.tag}`} className="flex items-center gap-1.5 rounded-md border border-border-muted bg-bg-primary/50 px-2 py-1 text-[11px]" data-testid="image-chip">
            <span className="h-1.5 w-1.5 rounded-full" style={{ backgroundColor: engineStyle(image.engine).color }} />
            <span className="font-mono text-text-secondary">
              {engineStyle(image.engine).image}:{image.tag}
            </span>
            <span className="text-text-muted">{formatSizeMb(image.sizeMb)}</span>
          </span>
        ))}
      </div>
    </section>
  );
}

function EmptyState() {
  return (
    <div className="flex flex-col items-center gap-2 px-4 py-8 text-center">
      <span className="flex h-10 w-10 items-center justify-center rounded-xl bg-bg-tertiary text-text-muted">
        <Database className="h-5 w-5" />
      </span>
      <h3 className="text-sm font-semibold text-text-primary">No database instances</h3>
      <p className="text-xs text-text-secondary">Create a local database in seconds. Each instance runs in its own Docker container with persistent storage.</p>
      <Button size="sm" className="mt-2" onClick={openConnectionDialogSoon}>
        <Plus className="h-3.5 w-3.5" />
        Create Instance
      </Button>
    </div>
  );
}

export function DockerPanel() {
  const isOpen = useDockerStore((s) => s.isPanelOpen);
  const status = useDockerStore((s) => s.dockerStatus);
  const environments = useDockerStore((s) => s.environments);
  const isInitialLoad = useDockerStore((s) => s.isInitialLoad);
  const isCreating = useDockerStore((s) => s.isCreating);
  const progress = useDockerStore((s) => s.createProgress);
  const [toDelete, setToDelete] = useState<DockerEnvironment | null>(null);
  const [deleting, setDeleting] = useState(false);

  useEffect(() => {
    if (!isOpen) return;
    void useDockerStore.getState().initPanel();
    const timer = setInterval(() => void useDockerStore.getState().loadEnvironments(), REFRESH_INTERVAL_MS);
    const onKey = (event: KeyboardEvent) => {
      // The delete confirmation takes its own Escape first.
      if (event.key === 'Escape' && !event.defaultPrevented) useDockerStore.getState().setPanelOpen(false);
    };
    window.addEventListener('keydown', onKey);
    return () => {
      clearInterval(timer);
      window.removeEventListener('keydown', onKey);
    };
  }, [isOpen]);

  if (!isOpen) return null;

  const close = () => useDockerStore.getState().setPanelOpen(false);
  const available = status?.available === true;
  const hasEnvironments = environments.length > 0;
  const store = useDockerStore.getState();
  const actions: EnvironmentActions = {
    onStart: (env) => void runAction(() => store.startEnvironment(env.id), 'Instance started'),
    onStop: (env) => void runAction(() => store.stopEnvironment(env.id), 'Instance stopped'),
    onRestart: (env) => void runAction(() => store.restartEnvironment(env.id), 'Instance restarted'),
    onDelete: (env) => setToDelete(env),
  };
  const confirmDelete = async () => {
    if (!toDelete) return;
    setDeleting(true);
    await runAction(async () => {
      await store.deleteEnvironment(toDelete.id, true);
      if (toDelete.connectionId) await reloadConnections();
    }, 'Instance deleted');
    setDeleting(false);
    setToDelete(null);
  };

  let body: React.ReactNode;
  if (isInitialLoad && !status) {
    body = (
      <div className="flex justify-center py-10">
        <Loader2 className="h-5 w-5 animate-spin text-text-muted" aria-label="Loading" />
      </div>
    );
  } else if (status && !status.available) {
    body = <DockerInstallHelp />;
  } else {
    body = (
      <>
        {isCreating && progress && <CreateProgressCard progress={progress} />}
        {hasEnvironments ? (
          <ul className="flex flex-col gap-2" aria-label="Instances">
            {sortByStatus(environments).map((env) => (
              <EnvironmentCard key={env.id} env={env} actions={actions} />
            ))}
          </ul>
        ) : (
          !isCreating && <EmptyState />
        )}
        <ImagesSection />
      </>
    );
  }

  return (
    <>
      <div
        className="fixed inset-0 z-50 flex items-center justify-center bg-black/50 p-4 backdrop-blur-sm animate-in fade-in"
        onMouseDown={(event) => {
          if (event.target === event.currentTarget) close();
        }}
        data-testid="docker-backdrop"
      >
        <div
          role="dialog"
          aria-modal="true"
          aria-labelledby="docker-dialog-title"
          data-testid="docker-panel"
          className="flex max-h-[min(560px,85vh)] w-full max-w-[440px] flex-col overflow-hidden rounded-2xl border border-border-default bg-bg-secondary shadow-2xl animate-dialog-in"
        >
          <header className="flex items-center gap-3 border-b border-border-muted px-4 py-3">
            <span className="flex h-8 w-8 items-center justify-center rounded-lg bg-sky-500/15 text-sky-400">
              <Container className="h-4 w-4" />
            </span>
            <div className="min-w-0 flex-1">
              <h2 id="docker-dialog-title" className="text-sm font-semibold text-text-primary">
                Docker
              </h2>
              <p className="truncate text-[11px] text-text-muted" data-testid="docker-subtitle">
                {panelSubtitle(available, environments.map((e) => e.status))}
              </p>
            </div>
            {available && hasEnvironments && (
              <Button size="sm" disabled={isCreating} onClick={openConnectionDialogSoon}>
                <Plus className="h-3.5 w-3.5" />
                New
              </Button>
            )}
            <button type="button" aria-label="Close" onClick={close} className="rounded-md p-1 text-text-muted hover:bg-bg-tertiary hover:text-text-primary">
              <X className="h-4 w-4" />
            </button>
          </header>
          <div className="flex min-h-0 flex-1 flex-col gap-3 overflow-y-auto p-4">{body}</div>
        </div>
      </div>
      <ConfirmDialog
        isOpen={toDelete !== null}
        title="Delete instance"
        message="This will remove the container and its data volume. This action cannot be undone."
        confirmLabel="Delete"
        cancelLabel="Cancel"
        variant="danger"
        isLoading={deleting}
        onConfirm={() => void confirmDelete()}
        onCancel={() => setToDelete(null)}
      />
    </>
  );
}
