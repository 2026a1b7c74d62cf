import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { AiStreamChunk } from '../services/aiService';

const service = {
  chatStream: vi.fn(),
  cancelStream: vi.fn(),
  getAvailableModels: vi.fn(),
  getProviders: vi.fn(),
  saveApiKey: vi.fn(),
  deleteApiKey: vi.fn(),
  onStreamChunk: vi.fn(),
};
vi.mock('../services/aiService', () => ({ aiService: service }));

const { useAiStore } = await import('./aiStore');
const { useAppStore } = await import('./appStore');
const { useBlockRecords } = await import('../assistant/blockRecords');
const { useEditorBridge } = await import('./editorBridge');
const { useTableViewerRegistry } = await import('./tableViewerRegistry');
const initial = useAiStore.getState();
const st = () => useAiStore.getState();

let handler: ((chunk: AiStreamChunk) => void) | null = null;
const unlisten = vi.fn();
const chunk = (chunkType: string, delta = '', done = false) => handler?.({ chunkType, delta, done });

beforeEach(() => {
  vi.resetAllMocks();
  handler = null;
  service.onStreamChunk.mockImplementation(async (_id: string, cb: (c: AiStreamChunk) => void) => {
    handler = cb;
    return unlisten;
  });
  service.chatStream.mockResolvedValue(undefined);
  service.cancelStream.mockResolvedValue(null);
  useAiStore.setState(initial, true);
  useAppStore.setState({ tabs: [], activeTabId: null, activeConnectionId: 'c1', connections: [{ id: 'c1', name: 'shop', driver: 'sqlite', host: '', port: 0, username: '', database: 'shop.db', sslMode: 'disable' } as never] });
});

async function send(text = 'hello') {
  st().setInputValue(text);
  await st().sendMessage('c1');
  return st().messages[st().messages.length - 1];
}

describe('sendMessage', () => {
  it('subscribes before the call and sends the request with the fixed settings, a stream id and a block nonce', async () => {
    st().setSelectedModel('gpt-4o');
    st().setWriteToolsEnabled(true);
    const assistant = await send('  list tables  ');
    expect(service.onStreamChunk.mock.invocationCallOrder[0]).toBeLessThan(service.chatStream.mock.invocationCallOrder[0]);
    const request = service.chatStream.mock.calls[0][0];
    expect(request).toMatchObject({ connectionId: 'c1', message: 'list tables', history: [], config: { model: 'gpt-4o', temperature: 0.3, maxTokens: 4096, writeToolsEnabled: true } });
    expect(request.streamId).toMatch(/^ai-stream-/);
    expect(request.blockNonce).toMatch(/^[0-9a-f]{32}$/);
    expect(assistant).toMatchObject({ role: 'assistant', content: '', isLoading: true, isStreaming: true, blockNonce: request.blockNonce });
    expect(st()).toMatchObject({ inputValue: '', isGenerating: true, _streamId: request.streamId });
  });

  it.each([
    ['blank input', '   ', false],
    ['a running chat', 'again', true],
  ])('does nothing for %s', async (_name, text, generating) => {
    st().setIsGenerating(generating);
    st().setInputValue(text);
    await st().sendMessage('c1');
    expect(service.chatStream).not.toHaveBeenCalled();
    expect(st().inputValue).toBe(text);
  });

  it('a refused call shows its message as the error with empty content and ends the chat', async () => {
    service.chatStream.mockRejectedValue(new Error('Too many concurrent AI sessions'));
    const assistant = await send();
    expect(assistant).toMatchObject({ content: '', error: 'Too many concurrent AI sessions', isLoading: false, isStreaming: false });
    expect(unlisten).toHaveBeenCalled();
    expect(st()).toMatchObject({ isGenerating: false, _streamId: null, _streamUnlisten: null });
  });
});

describe('stream chunks', () => {
  it.each([
    ['done after text', [['text_delta', 'Hel'], ['tool_start', 'lo'], ['tool_result', 'ignored'], ['done']], { content: 'Hello' }],
    ['an error before any text', [['error', 'Stream error: 401']], { content: 'An error occurred', error: 'Stream error: 401' }],
    ['an error after text keeps it', [['text_delta', 'Partial'], ['error', 'Stream error: boom']], { content: 'Partial', error: 'Stream error: boom' }],
  ])('%s', async (_name, chunks, expected) => {
    await send();
    for (const [type, delta] of chunks as [string, string?][]) chunk(type, delta);
    const assistant = st().messages[1];
    expect(assistant).toMatchObject({ ...expected, isLoading: false, isStreaming: false });
    expect(st().isGenerating).toBe(false);
    expect(unlisten).toHaveBeenCalledTimes(1);
  });

  it('takes the pieces of one frame into the message at once, and all of them before done', async () => {
    await send();
    vi.useFakeTimers();
    try {
      let updates = 0;
      const stop = useAiStore.subscribe((s, prev) => {
        if (s.messages !== prev.messages) updates++;
      });
      for (let i = 0; i < 50; i++) chunk('text_delta', `w${i} `);
      expect(st().messages[1].content).toBe('');
      vi.advanceTimersByTime(100);
      expect(updates).toBe(1);
      expect(st().messages[1]).toMatchObject({ content: Array.from({ length: 50 }, (_, i) => `w${i} `).join(''), isLoading: false, isStreaming: true });
      chunk('text_delta', 'last');
      chunk('done');
      stop();
      expect(st().messages[1]).toMatchObject({ content: expect.stringMatching(/w49 last$/), isStreaming: false });
    } finally {
      vi.useRealTimers();
    }
  });

  it('after clearMessages the text is dropped but done still ends the chat', async () => {
    await send();
    st().clearMessages();
    chunk('text_delta', 'late');
    chunk('done');
    expect(st().messages).toEqual([]);
    expect(st()).toMatchObject({ isGenerating: false, _streamId: null });
    expect(unlisten).toHaveBeenCalled();
  });

  it('performs an arrived front-end action once, with the panel closed, and only with the chat nonce', async () => {
    const open = vi.spyOn(useAppStore.getState(), 'openTableTab');
    useAppStore.setState({ openTableTab: open as never });
    await send();
    const nonce = service.chatStream.mock.calls[0][0].blockNonce;
    const block = (n: string) => `<agent:frontend_action>{"type":"frontend_action","action":"open_table_tab","payload":{"table":"orders","schema":"main"},"nonce":"${n}"}</agent:frontend_action>`;
    chunk('text_delta', block('f'.repeat(32)));
    chunk('text_delta', block(nonce).slice(0, 60));
    chunk('text_delta', block(nonce).slice(60));
    chunk('text_delta', ' and more text');
    chunk('done');
    expect(st().isOpen).toBe(false);
    expect(open).toHaveBeenCalledTimes(1);
    expect(open).toHaveBeenCalledWith('c1', 'orders', 'main');
    const records = () => Object.entries(useBlockRecords.getState().actions).filter(([k]) => k.startsWith(st().messages[1].id));
    await vi.waitFor(() => expect(records().map(([, r]) => r.status)).toEqual(['done']));
  });
});

describe('a run\'s connection', () => {
  const action = (nonce: string, name: string, payload: object) =>
    `<agent:frontend_action>${JSON.stringify({ type: 'frontend_action', action: name, payload, nonce })}</agent:frontend_action>`;
  const editor = (text: string) => {
    const e = { text, getValue: () => e.text, setValue: (t: string) => void (e.text = t), getSelection: () => null, executeEdits: () => true, getModel: () => null, pushUndoStop: () => true };
    return e;
  };

  it('its front-end actions act on the connection the question was asked on, after the user moved to another', async () => {
    const other = { id: 'c2', name: 'crm', driver: 'sqlite', host: '', port: 0, username: '', database: 'crm.db', sslMode: 'disable' };
    useAppStore.setState({ connections: [...useAppStore.getState().connections, other as never] });
    useEditorBridge.setState({ editors: new Map() });
    const assistant = await send('show the orders');
    // The user goes on working in another connection's editor and table while the model thinks.
    const app = useAppStore.getState();
    const theirQuery = app.openQueryTab('c2', 'Mine', 'SELECT * FROM leads');
    const theirEditor = editor('SELECT * FROM leads');
    const theirRun = vi.fn();
    useEditorBridge.getState().registerEditor(theirQuery, theirEditor, theirRun);
    const theirTable = app.openTableTab('c2', 'leads', 'main');
    const applied = vi.fn();
    useTableViewerRegistry.getState().registerViewer(theirTable, {
      getState: () => ({ tableName: 'leads', schema: 'main', filters: [], sorts: [], page: 1, pageSize: 50, totalRows: 10 }),
      applyFilters: applied,
      navigatePage: applied,
    });
    expect(useAppStore.getState().activeConnectionId).toBe('c2');
    const nonce = assistant.blockNonce!;
    const records = () => Object.entries(useBlockRecords.getState().actions).filter(([k]) => k.startsWith(assistant.id));
    const settled = async (count: number) => {
      await vi.waitFor(() => expect(records().filter(([, r]) => r.status !== 'pending')).toHaveLength(count));
    };
    chunk('text_delta', action(nonce, 'filter_table', { filters: [{ column: 'status', operator: '=', value: 'open' }] }));
    chunk('text_delta', action(nonce, 'navigate_table_page', { direction: 'next' }));
    await settled(2);
    useAppStore.getState().setActiveTab(theirQuery);
    chunk('text_delta', action(nonce, 'replace_editor_selection', { text: 'x' }));
    chunk('text_delta', action(nonce, 'execute_editor_query', {}));
    await settled(4);
    chunk('text_delta', action(nonce, 'write_to_editor', { sql: 'SELECT * FROM orders' }));
    chunk('text_delta', action(nonce, 'open_table_tab', { table: 'orders', schema: 'main' }));
    chunk('done');
    await settled(6);
    expect(applied).not.toHaveBeenCalled();
    expect(theirEditor.text).toBe('SELECT * FROM leads');
    expect(theirRun).not.toHaveBeenCalled();
    const tabs = useAppStore.getState().tabs;
    expect(tabs.filter((t) => t.data.connectionId === 'c1').map((t) => [t.type, t.type === 'query' ? t.data.query : t.type === 'table' ? t.data.tableName : ''])).toEqual([
      ['query', 'SELECT * FROM orders'],
      ['table', 'orders'],
    ]);
    expect(useAppStore.getState().activeConnectionId).toBe('c1');
    useTableViewerRegistry.getState().unregisterViewer(theirTable);
  });
});

describe('cancelGeneration and history', () => {
  it('stops listening, keeps the text, and settles the streaming message', async () => {
    await send();
    chunk('text_delta', 'So far');
    const id = st()._streamId;
    st().cancelGeneration();
    expect(service.cancelStream).toHaveBeenCalledWith(id);
    expect(unlisten).toHaveBeenCalled();
    expect(st().messages[1]).toMatchObject({ content: 'So far', isLoading: false, isStreaming: false });
    expect(st().isGenerating).toBe(false);
  });

  it('a stop while the back end is still starting the chat reaches the run once it is registered', async () => {
    // As the back end: a stream id is known to ai_chat_cancel only once ai_chat_stream has
    // registered it, which is before its reply.
    const registered = new Set<string>();
    const stopped = new Set<string>();
    let accept: () => void = () => undefined;
    service.chatStream.mockImplementation((request: { streamId: string }) => new Promise<void>((resolve) => {
      accept = () => {
        registered.add(request.streamId);
        resolve();
      };
    }));
    service.cancelStream.mockImplementation(async (id: string) => {
      if (!registered.has(id)) return false;
      stopped.add(id);
      return true;
    });
    st().setInputValue('count the orders');
    const sending = st().sendMessage('c1');
    await vi.waitFor(() => expect(service.chatStream).toHaveBeenCalled());
    const id = service.chatStream.mock.calls[0][0].streamId;
    st().cancelGeneration();
    accept();
    await sending;
    await vi.waitFor(() => expect(stopped.has(id)).toBe(true));
    expect(st()).toMatchObject({ isGenerating: false, _streamId: null });
  });

  it('ends the run\'s unanswered approvals with it; one already answered keeps its outcome', async () => {
    const confirmation = (n: number, nonce: string) =>
      `<agent:confirmation>{"type":"confirmation","requestId":"mut-${n}","query":"DROP TABLE t${n}","description":"d","riskLevel":"dangerous","nonce":"${nonce}"}</agent:confirmation>`;
    for (const leave of ['stop', 'clear', 'close'] as const) {
      const assistant = await send(`drop them (${leave})`);
      chunk('text_delta', confirmation(1, assistant.blockNonce!) + confirmation(2, assistant.blockNonce!));
      st().setOpen(true);
      await new Promise((r) => setTimeout(r, 120));  // the batched text lands
      const key = (n: number) => `${assistant.id}#confirmation#${n}`;
      useBlockRecords.getState().setApproval(key(0), { state: 'rejected', busy: false });
      const id = st()._streamId;
      if (leave === 'stop') st().cancelGeneration();
      else if (leave === 'clear') st().clearMessages();
      else st().close();
      expect(service.cancelStream).toHaveBeenLastCalledWith(id);
      expect(st().isGenerating).toBe(false);
      // Cancelled once the back end has answered the stop (it withdraws them with it).
      await vi.waitFor(() => expect(useBlockRecords.getState().approvals[key(1)].state).toBe('cancelled'));
      expect(useBlockRecords.getState().approvals[key(0)].state).toBe('rejected');
    }
    // Closing the panel while an answer streams without a waiting card lets it go on.
    await send('a long answer');
    chunk('text_delta', 'still writing');
    st().close();
    expect(st().isGenerating).toBe(true);
  });

  it('a new question carries the settled conversation as history', async () => {
    await send('first');
    chunk('text_delta', 'answer <agent:progress>{"type":"progress"}</agent:progress>');
    chunk('done');
    await send('second');
    expect(service.chatStream.mock.calls[1][0].history).toEqual([
      { role: 'user', content: 'first' },
      { role: 'assistant', content: 'answer' },
    ]);
  });
});

describe('providers and keys', () => {
  it('saving a key reloads providers and models; a failed save is thrown and a failed load keeps the lists', async () => {
    service.saveApiKey.mockResolvedValue(undefined);
    service.getProviders.mockResolvedValue([{ id: 'google', name: 'Google', envKey: 'GEMINI_API_KEY', isConfigured: true, models: [] }]);
    service.getAvailableModels.mockResolvedValue([{ id: 'gemini-2.5-flash', name: 'Gemini', provider: 'Google', isConfigured: true }]);
    await st().saveApiKey('google', 'k');
    expect(st().providers).toHaveLength(1);
    expect(st().availableModels).toHaveLength(1);
    service.getAvailableModels.mockRejectedValue(new Error('offline'));
    service.getProviders.mockRejectedValue(new Error('offline'));
    await st().loadAvailableModels();
    await st().loadProviders();
    expect(st().availableModels).toHaveLength(1);
    expect(st()).toMatchObject({ providersLoading: false, providers: [expect.objectContaining({ id: 'google' })] });
    service.saveApiKey.mockRejectedValue(new Error('Failed to store API key: locked'));
    await expect(st().saveApiKey('google', 'k')).rejects.toThrow('Failed to store API key: locked');
  });
});
