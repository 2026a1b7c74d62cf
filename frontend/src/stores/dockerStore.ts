// Local database environments as the sidebar, the dock, the Docker panel and the connection
// dialog see them: engine status, the instance list, the engine table, cached images and the
// progress of the one creation that may run. Nothing of it is persisted.

import { create } from 'zustand';
import { listen, type BridgeEvent, type UnlistenFn } from '../platform/bridge';
import {
  dockerService,
  type CreateEnvironmentRequest,
  type CreateProgress,
  type DockerEnvironment,
  type DockerStatus,
  type EngineInfo,
  type LocalImage,
} from '../services/dockerService';

export interface DockerState {
  dockerStatus: DockerStatus | null;
  environments: DockerEnvironment[];
  engines: EngineInfo[];
  localImages: LocalImage[];
  isInitialLoad: boolean;
  isCreating: boolean;
  createProgress: CreateProgress | null;
  isPanelOpen: boolean;
  togglePanel(): void;
  setPanelOpen(open: boolean): void;
  checkDocker(): Promise<DockerStatus>;
  loadEngines(): Promise<void>;
  loadEnvironments(): Promise<void>;
  loadImages(): Promise<void>;
  initPanel(): Promise<void>;
  createEnvironment(request: CreateEnvironmentRequest): Promise<DockerEnvironment>;
  startEnvironment(envId: string): Promise<void>;
  stopEnvironment(envId: string): Promise<void>;
  restartEnvironment(envId: string): Promise<void>;
  deleteEnvironment(envId: string, removeVolume: boolean): Promise<void>;
}

export const DOCKER_PROGRESS_EVENT = 'docker-progress';
export const DOCKER_STATUS_FAILED = 'Failed to check Docker status';

export const useDockerStore = create<DockerState>()((set, get) => {
  // Listings may answer out of order (a slow one overtaken by a poll or a reload after an
  // action): a reply is shown only when no listing started later, and no deletion or creation
  // finished after it started, has already set the list.
  let listingsStarted = 0;
  let listShownUpTo = 0;
  const listChanged = () => {
    listShownUpTo = listingsStarted;
  };

  // An engine check waits up to the client's time-out on a hung engine: a later check may
  // answer first, and its status stays.
  let checksStarted = 0;
  let statusShownUpTo = 0;

  // Shown at once, then replaced by the engine's own account; a failure reloads and is thrown.
  // A listing still under way from before the action tells the state before it: not shown.
  const runLifecycleAction = async (envId: string, optimistic: string | null, call: () => Promise<void>) => {
    if (optimistic !== null) {
      listChanged();
      set((s) => ({ environments: s.environments.map((e) => (e.id === envId ? { ...e, status: optimistic } : e)) }));
    }
    try {
      await call();
    } finally {
      await get().loadEnvironments();
    }
  };

  return {
    dockerStatus: null,
    environments: [],
    engines: [],
    localImages: [],
    isInitialLoad: true,
    isCreating: false,
    createProgress: null,
    isPanelOpen: false,

    togglePanel: () => set((s) => ({ isPanelOpen: !s.isPanelOpen })),
    setPanelOpen: (open) => set({ isPanelOpen: open }),

    checkDocker: async () => {
      const check = ++checksStarted;
      let status: DockerStatus;
      try {
        status = await dockerService.checkAvailable();
      } catch {
        status = { available: false, error: DOCKER_STATUS_FAILED };
      }
      if (check < statusShownUpTo) return get().dockerStatus ?? status;
      statusShownUpTo = check;
      set({ dockerStatus: status });
      return status;
    },
    loadEngines: async () => {
      try {
        const list = await dockerService.getEngines();
        if (Array.isArray(list)) set({ engines: list });
      } catch {
        // The old table stays.
      }
    },
    loadEnvironments: async () => {
      const listing = ++listingsStarted;
      try {
        const list = await dockerService.listEnvironments();
        if (!Array.isArray(list) || listing <= listShownUpTo) {
          set({ isInitialLoad: false });
          return;
        }
        listShownUpTo = listing;
        set({ environments: list, isInitialLoad: false });
      } catch {
        set({ isInitialLoad: false });
      }
    },
    loadImages: async () => {
      try {
        const list = await dockerService.listImages();
        if (Array.isArray(list)) set({ localImages: list });
      } catch {
        // The old list stays.
      }
    },
    initPanel: async () => {
      set({ isInitialLoad: true });
      const status = await get().checkDocker();
      if (!status.available) {
        set({ isInitialLoad: false });
        return;
      }
      await Promise.all([get().loadEnvironments(), get().loadEngines(), get().loadImages()]);
    },

    createEnvironment: async (request) => {
      set({ isCreating: true, createProgress: null });
      let stopListening: UnlistenFn | null = null;
      try {
        stopListening = await listen<CreateProgress>(DOCKER_PROGRESS_EVENT, (event: BridgeEvent<CreateProgress>) => set({ createProgress: event.payload }));
        const created = await dockerService.createEnvironment(request);
        listChanged();
        set((s) => {
          const at = s.environments.findIndex((e) => e.id === created.id);
          const environments = at < 0 ? [...s.environments, created] : s.environments.map((e, i) => (i === at ? created : e));
          return { environments };
        });
        return created;
      } finally {
        stopListening?.();
        set({ isCreating: false, createProgress: null });
      }
    },
    startEnvironment: (envId) => runLifecycleAction(envId, 'running', () => dockerService.startEnvironment(envId)),
    stopEnvironment: (envId) => runLifecycleAction(envId, 'stopped', () => dockerService.stopEnvironment(envId)),
    restartEnvironment: (envId) => runLifecycleAction(envId, null, () => dockerService.restartEnvironment(envId)),
    deleteEnvironment: async (envId, removeVolume) => {
      try {
        await dockerService.deleteEnvironment(envId, removeVolume);
      } catch (error) {
        await get().loadEnvironments();
        throw error;
      }
      listChanged();
      set((s) => ({ environments: s.environments.filter((e) => e.id !== envId) }));
    },
  };
});
