// The key browser's records as the back end writes them. `binary` marks a key (or a
// string value) that is not UTF-8 and travels in the escaped form of Redis command text.

export interface RedisKeyEntry {
  key: string;
  keyType: string;
  ttl: number;
  size: number;
  binary?: true;
}

export interface RedisBrowseResult {
  keys: RedisKeyEntry[];
  cursor: string;
  hasMore: boolean;
  totalKeys: number;
  /** Keys the call's SCAN steps walked, matching or not. */
  scanned: number;
}

export interface RedisZsetMember {
  member: string;
  score: number;
}

export interface RedisHashField {
  field: string;
  value: string;
}

export type RedisKeyValue =
  | { type: 'string'; value: string; binary?: true }
  | { type: 'list'; items: string[]; total: number }
  | { type: 'set'; members: string[]; total: number }
  | { type: 'zset'; members: RedisZsetMember[]; total: number }
  | { type: 'hash'; fields: RedisHashField[]; total: number }
  | { type: 'stream'; length: number }
  | { type: 'unknown'; raw: string };

export interface RedisKeyDetail {
  key: string;
  keyType: string;
  ttl: number;
  size: number;
  encoding: string;
  value: RedisKeyValue;
  binary?: true;
}
