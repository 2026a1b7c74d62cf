// The local database environment commands: one method per command, failures thrown as the
// command's own message.
import { callCommand } from './call';

export interface DockerStatus {
  available: boolean;
  error?: string | null;
}

export interface DockerEnvironment {
  id: string;
  name: string;
  engine: string;
  version?: string;
  hostPort?: number;
  status: string;
  containerId?: string | null;
  volumeName?: string;
  connectionId: string | null;
  errorMessage?: string | null;
  createdAt?: string;
  [field: string]: unknown;
}

export interface EngineInfo {
  id: string;
  name: string;
  versions: string[];
  defaultVersion: string;
  defaultPort: number;
}

export interface LocalImage {
  id: string;
  engine: string;
  tag: string;
  sizeMb: number;
  created: number;
}

export interface ContainerStats {
  cpuPercent: number;
  memoryUsageMb: number;
  memoryLimitMb: number;
}

export interface CreateEnvironmentRequest {
  name: string;
  engine: string;
  version: string;
  hostPort: number;
  password: string;
}

export interface CreateProgress {
  envId: string;
  stage: string;
  message: string;
  percent?: number | null;
}

export const dockerService = {
  checkAvailable: () => callCommand<DockerStatus>('docker_check_available'),
  listEnvironments: () => callCommand<DockerEnvironment[]>('docker_list_environments'),
  getEngines: () => callCommand<EngineInfo[]>('docker_get_engines'),
  createEnvironment: (request: CreateEnvironmentRequest) => callCommand<DockerEnvironment>('docker_create_environment', { request }),
  startEnvironment: (envId: string) => callCommand<void>('docker_start_environment', { envId }),
  stopEnvironment: (envId: string) => callCommand<void>('docker_stop_environment', { envId }),
  restartEnvironment: (envId: string) => callCommand<void>('docker_restart_environment', { envId }),
  deleteEnvironment: (envId: string, removeVolume: boolean) => callCommand<void>('docker_delete_environment', { envId, removeVolume }),
  getLogs: (envId: string, tail: number) => callCommand<string[]>('docker_get_logs', { envId, tail }),
  getStats: (envId: string) => callCommand<ContainerStats>('docker_get_stats', { envId }),
  listImages: () => callCommand<LocalImage[]>('docker_list_images'),
};
