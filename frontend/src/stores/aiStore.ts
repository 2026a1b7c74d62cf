// The assistant's state: the floating panel (open, minimised, place and size, view), the
// conversation, the composer, the model and provider lists and the agent settings. It runs one
// streamed chat at a time, appends the stream's text to the answer, and performs the agent's
// front-end actions as their blocks arrive, whether the panel is showing or not. Only the
// panel's place and size are kept between starts of the page.

import { create } from 'zustand';
import { createBlockNonce, parseAgentBlocks, blockOrdinals } from '../assistant/agentBlocks';
import { blockKey, useBlockRecords } from '../assistant/blockRecords';
import { trimHistory, type ChatMessage } from '../assistant/chatHistory';
import { performFrontendActionOnce } from '../assistant/frontendActions';
import { loadModelChoice, saveModelChoice } from '../assistant/modelChoice';
import { initialLayout, type Point, type Size } from '../assistant/panelLayout';
import { collectWorkspaceContext } from '../assistant/workspaceContext';
import { createId } from '../lib/ids';
import type { UnlistenFn } from '../platform/bridge';
import { aiService, type AgentContext, type AiModelInfo, type AiProviderStatus, type AiStreamChunk } from '../services/aiService';
import { useAppStore } from './appStore';

export type { ChatMessage } from '../assistant/chatHistory';

export const CHAT_TEMPERATURE = 0.3;
export const CHAT_MAX_TOKENS = 4096;

const confirmationCount = (message: ChatMessage): number =>
  parseAgentBlocks(message.content, message.blockNonce).filter((p) => p.type === 'confirmation').length;

/** Whether the streaming answer shows an approval card nobody has answered yet. */
function waitsForApproval(messages: ChatMessage[]): boolean {
  const message = messages.find((m) => m.isStreaming);
  if (!message) return false;
  const { approvals } = useBlockRecords.getState();
  for (let ordinal = 0; ordinal < confirmationCount(message); ordinal++) {
    const record = approvals[blockKey(message.id, 'confirmation', ordinal)];
    if (!record || record.state === 'pending') return true;
  }
  return false;
}

export type PanelView = 'chat' | 'settings';
export type PreferredMode = 'query_editor' | 'table_viewer';

export interface AiState {
  isOpen: boolean;
  isMinimized: boolean;
  position: Point;
  size: Size;
  panelView: PanelView;
  messages: ChatMessage[];
  inputValue: string;
  isGenerating: boolean;
  _streamId: string | null;
  _streamUnlisten: UnlistenFn | null;
  contextTables: string[];
  includeCurrentTable: boolean;
  preferredMode: PreferredMode;
  selectedModel: string;
  availableModels: AiModelInfo[];
  providers: AiProviderStatus[];
  providersLoading: boolean;
  writeToolsEnabled: boolean;

  toggle(): void;
  open(): void;
  close(): void;
  setOpen(open: boolean): void;
  minimize(): void;
  restore(): void;
  setPosition(p: Point): void;
  setSize(s: Size): void;
  setPanelView(v: PanelView): void;
  setInputValue(t: string): void;
  setIsGenerating(b: boolean): void;
  setContextTables(list: string[]): void;
  setIncludeCurrentTable(b: boolean): void;
  setPreferredMode(m: PreferredMode): void;
  setWriteToolsEnabled(b: boolean): void;
  setSelectedModel(id: string): void;
  toggleContextTable(name: string): void;
  addMessage(message: Omit<ChatMessage, 'id' | 'timestamp'>): string;
  updateMessage(id: string, patch: Partial<ChatMessage>): void;
  removeMessage(id: string): void;
  clearMessages(): void;
  loadAvailableModels(): Promise<void>;
  loadProviders(): Promise<void>;
  saveApiKey(providerId: string, apiKey: string): Promise<void>;
  deleteApiKey(providerId: string): Promise<void>;
  collectContext(): AgentContext;
  sendMessage(connectionId: string): Promise<void>;
  cancelGeneration(): void;
}

const layout = typeof window === 'undefined' ? { position: { x: 0, y: 80 }, size: { width: 400, height: 500 } } : initialLayout();

export const useAiStore = create<AiState>()((set, get) => {
  const endStream = () => {
    const unlisten = get()._streamUnlisten;
    set({ isGenerating: false, _streamId: null, _streamUnlisten: null });
    unlisten?.();
  };

  /** Performs each complete front-end action block of the message that has not run yet. */
  const performArrivedActions = (message: ChatMessage) => {
    const parts = parseAgentBlocks(message.content, message.blockNonce);
    const ordinals = blockOrdinals(parts);
    parts.forEach((part, i) => {
      if (part.type === 'frontend_action') void performFrontendActionOnce(message.id, ordinals[i], part as { action?: unknown; payload?: unknown }, message.connectionId);
    });
  };

  // Text pieces come far faster than frames: they are gathered and taken into the message once
  // per frame, so the conversation is redrawn once per frame, not once per piece.
  let pending: { messageId: string; streamId: string; text: string } | null = null;
  let pendingFrame: { frame: number | null; timer: ReturnType<typeof setTimeout> } | null = null;

  const takePendingText = () => {
    if (pendingFrame) {
      if (pendingFrame.frame !== null) cancelAnimationFrame(pendingFrame.frame);
      clearTimeout(pendingFrame.timer);
      pendingFrame = null;
    }
    const piece = pending;
    pending = null;
    if (!piece || get()._streamId !== piece.streamId) return;
    const message = get().messages.find((m) => m.id === piece.messageId);
    if (!message) return;
    get().updateMessage(piece.messageId, { content: message.content + piece.text, isLoading: false });
    // A closing tag may straddle two pieces.
    if ((message.content.slice(-40) + piece.text).includes('</agent:')) {
      const updated = get().messages.find((m) => m.id === piece.messageId);
      if (updated) performArrivedActions(updated);
    }
  };

  const gatherText = (messageId: string, streamId: string, text: string) => {
    if (pending && (pending.messageId !== messageId || pending.streamId !== streamId)) takePendingText();
    if (pending) pending.text += text;
    else pending = { messageId, streamId, text };
    if (pendingFrame) return;
    // The timer covers a window that draws no frames (hidden), so actions still run.
    pendingFrame = {
      frame: typeof requestAnimationFrame === 'function' ? requestAnimationFrame(takePendingText) : null,
      timer: setTimeout(takePendingText, 100),
    };
  };

  const onChunk = (messageId: string, streamId: string, chunk: AiStreamChunk) => {
    if (get()._streamId !== streamId) return;
    if (chunk.chunkType === 'text_delta' || chunk.chunkType === 'tool_start') {
      if (get().messages.some((m) => m.id === messageId)) gatherText(messageId, streamId, chunk.delta);
      return;
    }
    takePendingText();
    const message = get().messages.find((m) => m.id === messageId);
    switch (chunk.chunkType) {
      case 'error':
        if (message) performArrivedActions(message);
        if (message) get().updateMessage(messageId, { content: message.content || 'An error occurred', error: chunk.delta, isLoading: false, isStreaming: false });
        endStream();
        return;
      case 'done':
        if (message) performArrivedActions(message);
        if (message) get().updateMessage(messageId, { isLoading: false, isStreaming: false });
        endStream();
        return;
      default:
        return;
    }
  };

  return {
    isOpen: false,
    isMinimized: false,
    position: layout.position,
    size: layout.size,
    panelView: 'chat',
    messages: [],
    inputValue: '',
    isGenerating: false,
    _streamId: null,
    _streamUnlisten: null,
    contextTables: [],
    includeCurrentTable: true,
    preferredMode: 'query_editor',
    selectedModel: loadModelChoice(),
    availableModels: [],
    providers: [],
    providersLoading: false,
    writeToolsEnabled: false,

    toggle: () => set((s) => ({ isOpen: !s.isOpen, isMinimized: false })),
    open: () => set({ isOpen: true, isMinimized: false }),
    close: () => {
      // A closed panel shows no card to answer: the run's waiting approvals end with it.
      if (get().isGenerating && waitsForApproval(get().messages)) get().cancelGeneration();
      set({ isOpen: false });
    },
    setOpen: (open) => set({ isOpen: open, isMinimized: false }),
    minimize: () => set({ isMinimized: true }),
    restore: () => set({ isMinimized: false }),
    setPosition: (position) => set({ position }),
    setSize: (size) => set({ size }),
    setPanelView: (panelView) => set({ panelView }),
    setInputValue: (inputValue) => set({ inputValue }),
    setIsGenerating: (isGenerating) => set({ isGenerating }),
    setContextTables: (contextTables) => set({ contextTables }),
    setIncludeCurrentTable: (includeCurrentTable) => set({ includeCurrentTable }),
    setPreferredMode: (preferredMode) => set({ preferredMode }),
    setWriteToolsEnabled: (writeToolsEnabled) => set({ writeToolsEnabled }),
    setSelectedModel: (selectedModel) => {
      saveModelChoice(selectedModel);
      set({ selectedModel });
    },
    toggleContextTable: (name) =>
      set((s) => ({ contextTables: s.contextTables.includes(name) ? s.contextTables.filter((t) => t !== name) : [...s.contextTables, name] })),
    addMessage: (message) => {
      const id = createId('msg');
      set((s) => ({ messages: [...s.messages, { ...message, id, timestamp: Date.now() }] }));
      return id;
    },
    updateMessage: (id, patch) => set((s) => ({ messages: s.messages.map((m) => (m.id === id ? { ...m, ...patch } : m)) })),
    removeMessage: (id) => set((s) => ({ messages: s.messages.filter((m) => m.id !== id) })),
    clearMessages: () => {
      if (get().isGenerating) get().cancelGeneration();
      set({ messages: [] });
    },

    loadAvailableModels: async () => {
      try {
        set({ availableModels: await aiService.getAvailableModels() });
      } catch {
        // The list stays as it was.
      }
    },
    loadProviders: async () => {
      set({ providersLoading: true });
      try {
        set({ providers: await aiService.getProviders(), providersLoading: false });
      } catch {
        set({ providersLoading: false });
      }
    },
    saveApiKey: async (providerId, apiKey) => {
      await aiService.saveApiKey(providerId, apiKey);
      await Promise.all([get().loadProviders(), get().loadAvailableModels()]);
    },
    deleteApiKey: async (providerId) => {
      await aiService.deleteApiKey(providerId);
      await Promise.all([get().loadProviders(), get().loadAvailableModels()]);
    },

    collectContext: () => collectWorkspaceContext(useAppStore.getState(), get().contextTables, get().preferredMode),

    sendMessage: async (connectionId) => {
      const text = get().inputValue.trim();
      if (!text || get().isGenerating) return;
      set({ inputValue: '', isGenerating: true });
      const history = trimHistory(get().messages);
      get().addMessage({ role: 'user', content: text });
      const blockNonce = createBlockNonce();
      const assistantId = get().addMessage({ role: 'assistant', content: '', isLoading: true, isStreaming: true, blockNonce, connectionId });
      const streamId = createId('ai-stream');
      const context = get().collectContext();
      const previous = get()._streamId;
      const previousUnlisten = get()._streamUnlisten;
      if (previous) aiService.cancelStream(previous).catch(() => undefined);
      previousUnlisten?.();
      set({ _streamId: streamId, _streamUnlisten: null });
      let unlisten: UnlistenFn | null = null;
      try {
        unlisten = await aiService.onStreamChunk(streamId, (chunk) => onChunk(assistantId, streamId, chunk));
        if (get()._streamId === streamId) set({ _streamUnlisten: unlisten });
        else {
          unlisten();
          return;
        }
        await aiService.chatStream({
          connectionId,
          message: text,
          contextTables: get().contextTables,
          history,
          streamId,
          config: { model: get().selectedModel, temperature: CHAT_TEMPERATURE, maxTokens: CHAT_MAX_TOKENS, writeToolsEnabled: get().writeToolsEnabled },
          context,
          blockNonce,
        });
        // Stopped while the back end was still starting it: the cancel then found no session
        // under the id and the run would go on unseen. The id is registered by now.
        if (get()._streamId !== streamId) aiService.cancelStream(streamId).catch(() => undefined);
      } catch (error) {
        get().updateMessage(assistantId, { content: '', error: error instanceof Error ? error.message : String(error), isLoading: false, isStreaming: false });
        unlisten?.();
        if (get()._streamId === streamId) set({ isGenerating: false, _streamId: null, _streamUnlisten: null });
      }
    },

    cancelGeneration: () => {
      takePendingText();
      const { _streamId: streamId, _streamUnlisten: unlisten } = get();
      unlisten?.();
      // The back end withdraws the run's approvals with the stop; their cards say so once it
      // has answered: until then an approval sent from elsewhere could still run the change.
      const stopped = get().messages.find((m) => m.isStreaming);
      const withdrawn = () => {
        if (stopped) useBlockRecords.getState().cancelApprovals(stopped.id, confirmationCount(stopped));
      };
      if (streamId) aiService.cancelStream(streamId).then(withdrawn, withdrawn);
      else withdrawn();
      set((s) => {
        const index = s.messages.findIndex((m) => m.isStreaming);
        const messages = index < 0 ? s.messages : s.messages.map((m, i) => (i === index ? { ...m, isLoading: false, isStreaming: false } : m));
        return { isGenerating: false, _streamId: null, _streamUnlisten: null, messages };
      });
    },
  };
});
