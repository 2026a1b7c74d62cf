// The assistant's commands and its stream event: one method per command, each failure thrown
// again as an error carrying the command's own message text.

import { toError } from '../lib/errors';
import { logger } from '../lib/logger';
import { invoke, listen, type UnlistenFn } from '../platform/bridge';

export type AiRole = 'user' | 'assistant' | 'system';

export interface AiChatMessage {
  role: AiRole;
  content: string;
}

export interface AiConfig {
  model: string;
  temperature?: number;
  maxTokens?: number;
  systemPromptOverride?: string;
  writeToolsEnabled: boolean;
}

export interface AgentContext {
  activeTab?: Record<string, unknown>;
  openTabs: Record<string, unknown>[];
  connection: { id: string; database: string; driver: string } | null;
  selectedObject: { name: string; objectType: string; schema?: string | null } | null;
  mentionedTables: string[];
  recentErrors: { message: string; query: string; timestamp: number }[];
  recentHistory: { query: string; executionTimeMs: number; rowCount: number; timestamp: number }[];
  preferredMode: string;
}

export interface AiChatRequest {
  connectionId: string;
  message: string;
  contextTables: string[];
  history: AiChatMessage[];
  streamId: string;
  config?: AiConfig;
  context?: AgentContext;
  /** Blocks of this run carry it; the page draws no block without it. */
  blockNonce?: string;
}

export type AiChunkType = 'text_delta' | 'tool_start' | 'tool_result' | 'error' | 'done';

export interface AiStreamChunk {
  delta: string;
  chunkType: AiChunkType | string;
  done: boolean;
}

export interface AiModelInfo {
  id: string;
  name: string;
  provider: string;
  isConfigured: boolean;
}

export interface AiProviderStatus {
  id: string;
  name: string;
  envKey: string;
  isConfigured: boolean;
  maskedKey?: string | null;
  models: string[];
}

async function call<T>(cmd: string, args: Record<string, unknown>, failure: string): Promise<T> {
  try {
    return await invoke<T>(cmd, args);
  } catch (error) {
    logger.error(failure, error);
    throw new Error(toError(error));
  }
}

export const aiService = {
  async chatStream(request: AiChatRequest): Promise<void> {
    logger.info('Starting AI chat stream:', request.streamId);
    await call<null>('ai_chat_stream', { request }, 'AI chat stream failed:');
  },
  cancelStream(streamId: string): Promise<unknown> {
    logger.info('Cancelling AI stream:', streamId);
    return call<unknown>('ai_chat_cancel', { streamId }, 'Failed to cancel AI stream:');
  },
  getAvailableModels: () => call<AiModelInfo[]>('ai_get_available_models', {}, 'Failed to get AI models:'),
  getProviders: () => call<AiProviderStatus[]>('ai_get_providers', {}, 'Failed to get AI providers:'),
  async saveApiKey(providerId: string, apiKey: string): Promise<void> {
    logger.info('Saving API key for provider:', providerId);
    await call<null>('ai_save_api_key', { providerId, apiKey }, 'Failed to save API key:');
  },
  async deleteApiKey(providerId: string): Promise<void> {
    logger.info('Deleting API key for provider:', providerId);
    await call<null>('ai_delete_api_key', { providerId }, 'Failed to delete API key:');
  },
  onStreamChunk(streamId: string, callback: (chunk: AiStreamChunk) => void): Promise<UnlistenFn> {
    return listen<AiStreamChunk>(`ai-stream-${streamId}`, (event) => callback(event.payload));
  },
};
