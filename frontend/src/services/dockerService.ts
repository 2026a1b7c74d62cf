import { callCommand } from './call';

export interface DockerStatus {
  available: boolean;
  error?: string | null;
}

export interface DockerEnvironment {
  id: string;
  name: string;
  engine: string;
  status: string;
  connectionId: string | null;
  [field: string]: unknown;
}

export interface EngineInfo {
  id: string;
  name: string;
  versions: string[];
  defaultVersion: string;
  defaultPort: number;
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
};
