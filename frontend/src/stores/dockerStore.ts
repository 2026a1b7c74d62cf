// Local database environments as the sidebar, the dock and the connection dialog see them.
// The panel that manages them plugs in later; this store already speaks to the back end.

import { create } from 'zustand';
import { listen, unlisten, type BridgeEvent } from '../platform/bridge';
import {
  dockerService,
  type CreateEnvironmentRequest,
  type CreateProgress,
  type DockerEnvironment,
  type DockerStatus,
  type EngineInfo,
} from '../services/dockerService';
import { logger } from '../lib/logger';

interface DockerState {
  environments: DockerEnvironment[];
  engines: EngineInfo[];
  dockerStatus: DockerStatus | null;
  isCreating: boolean;
  createProgress: CreateProgress | null;
  isPanelOpen: boolean;
  checkDocker(): Promise<DockerStatus>;
  loadEnvironments(): Promise<void>;
  loadEngines(): Promise<void>;
  createEnvironment(request: CreateEnvironmentRequest): Promise<DockerEnvironment>;
  startEnvironment(envId: string): Promise<void>;
  stopEnvironment(envId: string): Promise<void>;
  togglePanel(): void;
  setPanelOpen(open: boolean): void;
}

export const DOCKER_PROGRESS_EVENT = 'docker-progress';

export const useDockerStore = create<DockerState>()((set, get) => {
  const setStatus = (envId: string, status: string) =>
    set((s) => ({ environments: s.environments.map((e) => (e.id === envId ? { ...e, status } : e)) }));

  const runAndReload = async (envId: string, status: string, call: () => Promise<void>) => {
    setStatus(envId, status);
    try {
      await call();
    } finally {
      await get().loadEnvironments();
    }
  };

  return {
    environments: [],
    engines: [],
    dockerStatus: null,
    isCreating: false,
    createProgress: null,
    isPanelOpen: false,

    checkDocker: async () => {
      let status: DockerStatus;
      try {
        status = await dockerService.checkAvailable();
      } catch {
        status = { available: false, error: 'Failed to check Docker status' };
      }
      set({ dockerStatus: status });
      return status;
    },
    loadEnvironments: async () => {
      try {
        const list = await dockerService.listEnvironments();
        if (Array.isArray(list)) set({ environments: list });
      } catch (error) {
        logger.warn('Failed to load Docker environments', error);
      }
    },
    loadEngines: async () => {
      try {
        const list = await dockerService.getEngines();
        if (Array.isArray(list)) set({ engines: list });
      } catch {
        // No engines to offer; the dialog shows an empty choice.
      }
    },
    createEnvironment: async (request) => {
      set({ isCreating: true, createProgress: null });
      const onProgress = (event: BridgeEvent<CreateProgress>) => set({ createProgress: event.payload });
      await listen<CreateProgress>(DOCKER_PROGRESS_EVENT, onProgress);
      try {
        const created = await dockerService.createEnvironment(request);
        set((s) => ({ environments: [...s.environments.filter((e) => e.id !== created.id), created] }));
        return created;
      } finally {
        unlisten(DOCKER_PROGRESS_EVENT, onProgress);
        set({ isCreating: false, createProgress: null });
      }
    },
    startEnvironment: (envId) => runAndReload(envId, 'running', () => dockerService.startEnvironment(envId)),
    stopEnvironment: (envId) => runAndReload(envId, 'stopped', () => dockerService.stopEnvironment(envId)),
    togglePanel: () => set((s) => ({ isPanelOpen: !s.isPanelOpen })),
    setPanelOpen: (open) => set({ isPanelOpen: open }),
  };
});
