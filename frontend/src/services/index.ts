// Page IPC service layer. Views call these, never a command themselves.
export { connectionService } from './connectionService';
export { folderService } from './folderService';
export { queryService, type TableQueryOptions } from './queryService';
export { schemaService } from './schemaService';
export { redisService } from './redisService';
export { mongoService, type MongoCursorQueryOptions } from './mongoService';
export { toError, wrapError } from '../lib/errors';
export { createId, createFilterId, createPresetId, createSortId } from '../lib/ids';
export { createLogger, logger, type Logger } from '../lib/logger';
export {
  dockerService,
  type CreateEnvironmentRequest,
  type CreateProgress,
  type DockerEnvironment,
  type DockerStatus,
  type EngineInfo,
} from './dockerService';
