import type { RedisBrowseResult, RedisKeyDetail } from '../types';
import { callCommand, emptyToNull } from './call';

export const redisService = {
  browseKeys: (connectionId: string, pattern?: string | null, cursor?: string | null, count?: number | null) =>
    callCommand<RedisBrowseResult>('redis_browse_keys', {
      connectionId,
      pattern: emptyToNull(pattern),
      cursor: emptyToNull(cursor),
      count: emptyToNull(count),
    }),
  /** A binary key is passed in its escaped form with `binary` true. */
  getKeyDetail: (connectionId: string, key: string, binary?: boolean) =>
    callCommand<RedisKeyDetail>('redis_get_key_detail', binary ? { connectionId, key, binary: true } : { connectionId, key }),
};
