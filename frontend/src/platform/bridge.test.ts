import { afterEach, describe, expect, it, vi } from 'vitest';
import { parseJsonLossless } from '../lib/losslessJson';
import {
  BACK_END_UNREACHABLE,
  Bridge,
  CONNECTION_LOST,
  getBridge,
  invoke,
  ipcUrlFor,
  MAX_CALL_BYTES,
  listen,
  setBridgeTransport,
  updater,
  webSocketTransport,
  webViewTransport,
  type Transport,
  type WebSocketLike,
} from './bridge';

/** A transport that records what is sent and lets the test deliver envelopes. */
function fakeTransport() {
  const sent: Record<string, unknown>[] = [];
  let deliver: (m: unknown) => void = () => {};
  let lost: (r: string) => void = () => {};
  const transport: Transport = {
    kind: 'custom',
    send(text) {
      sent.push(JSON.parse(text));
    },
    attach(d, l) {
      deliver = d;
      lost = l;
    },
  };
  return { transport, sent, deliver: (m: unknown) => deliver(m), lose: (r: string) => lost(r) };
}

afterEach(() => {
  setBridgeTransport(null);
  delete window.webkit;
});

describe('Bridge envelopes', () => {
  it('sends {id, cmd, args} and resolves with the reply value', async () => {
    const f = fakeTransport();
    const bridge = new Bridge(f.transport);
    const p = bridge.invoke('get_connections', { a: 1 });
    expect(f.sent).toEqual([{ id: 1, cmd: 'get_connections', args: { a: 1 } }]);
    f.deliver(JSON.stringify({ id: 1, ok: true, value: [1, 2] }));
    await expect(p).resolves.toEqual([1, 2]);
  });

  it('rejects with the CommandError object or the rejection text', async () => {
    const f = fakeTransport();
    const bridge = new Bridge(f.transport);
    const a = bridge.invoke('x');
    const b = bridge.invoke('y');
    f.deliver({ id: 2, ok: false, value: 'missing argument id for command y' });
    f.deliver('{"id":1,"ok":false,"value":{"message":"Not connected to database"}}');
    await expect(a).rejects.toEqual({ message: 'Not connected to database' });
    await expect(b).rejects.toBe('missing argument id for command y');
  });

  it('parses replies losslessly and sends bigints exactly', async () => {
    const f = fakeTransport();
    const bridge = new Bridge(f.transport);
    const p = bridge.invoke<{ rows: { id: bigint }[] }>('execute_query', { key: 9007199254740993n });
    expect(f.sent[0]).toBeDefined();
    const envelope = '{"id":1,"ok":true,"value":{"rows":[{"id":9007199254740993}]}}';
    f.deliver(envelope);
    const result = await p;
    expect(result.rows[0].id).toBe(9007199254740993n);
  });

  it('null value for a reply without a value', async () => {
    const f = fakeTransport();
    const bridge = new Bridge(f.transport);
    const p = bridge.invoke('delete_connection', { id: 'a' });
    f.deliver({ id: 1, ok: true });
    await expect(p).resolves.toBeNull();
  });

  it('delivers events to their listeners until unlistened', () => {
    const f = fakeTransport();
    const bridge = new Bridge(f.transport);
    const seen: unknown[] = [];
    const stop = bridge.listen('query-stream-qs-1', (e) => seen.push(e));
    bridge.listen('other', () => seen.push('other'));
    f.deliver('{"event":"query-stream-qs-1","payload":{"rows":[],"done":false,"chunkIndex":1,"totalRowsSoFar":12345678901234567890}}');
    stop();
    f.deliver({ event: 'query-stream-qs-1', payload: { done: true } });
    expect(seen).toEqual([
      { event: 'query-stream-qs-1', payload: { rows: [], done: false, chunkIndex: 1, totalRowsSoFar: 12345678901234567890n } },
    ]);
  });

  it('ignores unreadable envelopes and unknown ids', () => {
    const f = fakeTransport();
    const bridge = new Bridge(f.transport);
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    f.deliver('not json');
    f.deliver({ id: 99, ok: true, value: 1 });
    expect(spy).toHaveBeenCalledOnce();
    void bridge;
  });

  it('fails calls in flight when the transport is lost, and tells those who listen for the loss', async () => {
    const f = fakeTransport();
    const bridge = new Bridge(f.transport);
    const p = bridge.invoke('x');
    const heard: string[] = [];
    const stop = bridge.onConnectionLost((reason) => heard.push(`first ${reason}`));
    bridge.onConnectionLost(() => {
      throw new Error('a failing listener');
    });
    bridge.onConnectionLost((reason) => heard.push(`third ${reason}`));
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    f.lose(CONNECTION_LOST);
    await expect(p).rejects.toBe(CONNECTION_LOST);
    expect(heard).toEqual([`first ${CONNECTION_LOST}`, `third ${CONNECTION_LOST}`]);
    expect(spy).toHaveBeenCalledOnce();
    stop();
    f.lose(CONNECTION_LOST);
    expect(heard).toHaveLength(3);
    spy.mockRestore();
  });
  it('reads a big reply without blocking and keeps later envelopes in order behind it', async () => {
    const f = fakeTransport();
    const bridge = new Bridge(f.transport);
    const seen: string[] = [];
    bridge.listen('progress', (e) => seen.push(`event ${String(e.payload)}`));
    const big = bridge.invoke<{ rows: { id: bigint; s: string }[] }>('mongo_find').then((v) => {
      seen.push(`reply ${v.rows.length}`);
      return v;
    });
    const small = bridge.invoke<number>('ping').then((v) => seen.push(`reply ${v}`));
    const rows = Array.from({ length: 30_000 }, (_, i) => `{"id":${9007199254740993n + BigInt(i)},"s":"r\u00e9 ${i}"}`).join(',');
    const text = `{"id":1,"ok":true,"value":{"rows":[${rows}]}}`;
    expect(text.length).toBeGreaterThan(1 << 20);
    f.deliver(text);
    f.deliver('{"event":"progress","payload":1}');
    f.deliver('{"id":2,"ok":true,"value":2}');
    // Nothing is handed out while the big text is still being read.
    expect(seen).toEqual([]);
    const value = await big;
    await small;
    expect(seen).toEqual(['reply 30000', 'event 1', 'reply 2']);
    expect(value.rows[29_999]).toEqual({ id: 9007199254740993n + 29_999n, s: 'ré 29999' });
    // Once the queue is empty and a frame has passed, small envelopes are handled at once again.
    await new Promise((resolve) => setTimeout(resolve, 80));
    f.deliver('{"event":"progress","payload":3}');
    expect(seen.at(-1)).toBe('event 3');
  });

  it('holds the events right behind a reply until a frame is drawn, keeping their order with later replies', async () => {
    const f = fakeTransport();
    const bridge = new Bridge(f.transport);
    const seen: string[] = [];
    bridge.listen('chunk', (e) => seen.push(`chunk ${String(e.payload)}`));
    const first = bridge.invoke('execute_query_stream').then(() => seen.push('reply 1'));
    const second = bridge.invoke('ping').then(() => seen.push('reply 2'));
    f.deliver('{"id":1,"ok":true,"value":null}');
    f.deliver('{"event":"chunk","payload":1}');
    f.deliver('{"id":2,"ok":true,"value":null}');
    await first;
    expect(seen).toEqual(['reply 1']);
    await second;
    expect(seen).toEqual(['reply 1', 'chunk 1', 'reply 2']);
  });
});

describe('deferred replies', () => {
  /** A columns map of `tables` tables, ten columns each, with nulls and an unsafe integer. */
  function columnsReply(id: number, tables: number): string {
    const column = (t: number, c: number) =>
      `{"name":"c${c}","dataType":"text","isNullable":${c % 2 === 0},"defaultValue":${c === 3 ? '"now()"' : 'null'},"comment":null,"ordinal":${c === 9 ? 9007199254740993n + BigInt(t) : c}}`;
    const entries = Array.from({ length: tables }, (_, t) => `"public.t${t}":[${Array.from({ length: 10 }, (_, c) => column(t, c)).join(',')}]`);
    return `{"id":${id},"ok":true,"value":{${entries.join(',')}}}`;
  }

  it('takes a big reply in at once and reads it later, exactly as the whole text parses', async () => {
    const f = fakeTransport();
    const bridge = new Bridge(f.transport);
    const columns = bridge.invokeDeferred<Record<string, { name: string }[]>>('get_all_table_columns');
    const after = bridge.invoke<number>('ping');
    const taken: string[] = [];
    void columns.then(() => taken.push('columns'));
    void after.then(() => taken.push('ping'));
    const text = columnsReply(1, 6_000);
    expect(text.length).toBeGreaterThan(1 << 20);
    f.deliver(text);
    f.deliver('{"id":2,"ok":true,"value":2}');
    // Neither the reply nor the one behind it waits for the big text to be parsed.
    await Promise.resolve();
    expect(taken).toEqual(['columns', 'ping']);
    const reply = await columns;
    const value = await reply.read();
    expect(value).toEqual((parseJsonLossless(text) as { value: unknown }).value);
    expect(Object.keys(value)).toEqual(Array.from({ length: 6_000 }, (_, t) => `public.t${t}`));
    expect(value['public.t5999'].map((c) => c.name)).toEqual(Array.from({ length: 10 }, (_, c) => `c${c}`));
    expect(value['public.t5999'][9]).toMatchObject({ defaultValue: null, comment: null, ordinal: 9007199254740993n + 5999n });
    // Read once: the same value again.
    expect(await reply.read()).toBe(value);
  });

  it.each([
    ['a small text', '{"id":1,"ok":true,"value":{"public.t":[]}}', { 'public.t': [] }],
    ['an envelope object', { id: 1, ok: true, value: { 'public.t': [] } }, { 'public.t': [] }],
    ['no value', '{"id":1,"ok":true}', null],
  ])('reads %s as it came', async (_label, envelope, expected) => {
    const f = fakeTransport();
    const bridge = new Bridge(f.transport);
    const reply = bridge.invokeDeferred('get_all_table_columns');
    f.deliver(envelope);
    await expect((await reply).read()).resolves.toEqual(expected);
  });

  it('rejects with the failure, big or small', async () => {
    const f = fakeTransport();
    const bridge = new Bridge(f.transport);
    const small = bridge.invokeDeferred('get_all_table_columns');
    const big = bridge.invokeDeferred('get_all_table_columns');
    f.deliver('{"id":1,"ok":false,"value":{"message":"Not connected to database"}}');
    const message = `Failed to get all columns: ${'x'.repeat(1 << 20)}`;
    f.deliver(JSON.stringify({ id: 2, ok: false, value: { message } }));
    await expect(small).rejects.toEqual({ message: 'Not connected to database' });
    await expect(big).rejects.toEqual({ message });
  });

  it('keeps its place behind a big reply still being parsed', async () => {
    const f = fakeTransport();
    const bridge = new Bridge(f.transport);
    const seen: string[] = [];
    const first = bridge.invoke('get_all_table_columns').then(() => seen.push('parsed 1'));
    const second = bridge.invokeDeferred('get_all_table_columns').then(() => seen.push('taken 2'));
    f.deliver(columnsReply(1, 6_000));
    f.deliver(columnsReply(2, 6_000));
    await Promise.all([first, second]);
    expect(seen).toEqual(['parsed 1', 'taken 2']);
  });
});

describe('desktop window transport', () => {
  it('posts envelope texts to the ipc handler and takes replies from __ZENTROVA_DISPATCH__', async () => {
    const posted: unknown[] = [];
    window.webkit = { messageHandlers: { ipc: { postMessage: (m: unknown) => void posted.push(m) } } };
    setBridgeTransport(null);
    expect(getBridge().transportKind).toBe('webview');
    const p = invoke('is_connected', { id: 'c1' });
    expect(posted).toEqual(['{"id":1,"cmd":"is_connected","args":{"id":"c1"}}']);
    window.__ZENTROVA_DISPATCH__?.('{"id":1,"ok":true,"value":true}');
    await expect(p).resolves.toBe(true);

    const events: unknown[] = [];
    await listen('docker-progress', (e) => events.push(e.payload));
    window.__ZENTROVA_DISPATCH__?.({ event: 'docker-progress', payload: { step: 1 } });
    expect(events).toEqual([{ step: 1 }]);
  });

  it('dispatches a reply returned by a postMessage promise (the with-reply handler)', async () => {
    window.webkit = {
      messageHandlers: {
        ipc: {
          postMessage: (m: unknown) => {
            const { id } = JSON.parse(m as string);
            return Promise.resolve(JSON.stringify({ id, ok: true, value: 'pong' }));
          },
        },
      },
    };
    setBridgeTransport(null);
    await expect(invoke('ping')).resolves.toBe('pong');
  });

  it('is absent without the handler', () => {
    expect(webViewTransport(window)).toBeNull();
  });
});

class FakeSocket implements WebSocketLike {
  static all: FakeSocket[] = [];
  readyState = 0;
  sent: string[] = [];
  onopen: ((ev: unknown) => void) | null = null;
  onmessage: ((ev: { data: unknown }) => void) | null = null;
  onclose: ((ev: unknown) => void) | null = null;
  onerror: ((ev: unknown) => void) | null = null;
  constructor(readonly url: string) {
    FakeSocket.all.push(this);
  }
  send(data: string) {
    this.sent.push(data);
  }
  close() {
    this.onclose?.({});
  }
  open() {
    this.readyState = 1;
    this.onopen?.({});
  }
  receive(data: string) {
    this.onmessage?.({ data });
  }
}

describe('loopback WebSocket transport', () => {
  afterEach(() => {
    FakeSocket.all = [];
    vi.useRealTimers();
  });

  it('derives /ipc on the page origin with the page token', () => {
    expect(ipcUrlFor({ protocol: 'http:', host: '127.0.0.1:4000', search: '?token=ab12' })).toBe('ws://127.0.0.1:4000/ipc?token=ab12');
    expect(ipcUrlFor({ protocol: 'https:', host: 'h', search: '' })).toBe('wss://h/ipc');
  });

  it('queues calls until the socket opens, then carries replies', async () => {
    const bridge = new Bridge(webSocketTransport({ url: 'ws://x/ipc?token=t', create: (u) => new FakeSocket(u) }));
    const p = bridge.invoke('get_folders');
    const socket = FakeSocket.all[0];
    expect(socket.url).toBe('ws://x/ipc?token=t');
    expect(socket.sent).toEqual([]);
    socket.open();
    expect(socket.sent).toEqual(['{"id":1,"cmd":"get_folders","args":{}}']);
    socket.receive('{"id":1,"ok":true,"value":[]}');
    await expect(p).resolves.toEqual([]);
  });

  it('fails calls in flight when the socket closes and reconnects', async () => {
    vi.useFakeTimers();
    const bridge = new Bridge(webSocketTransport({ url: 'ws://x/ipc', create: (u) => new FakeSocket(u), retryDelays: [10] }));
    FakeSocket.all[0].open();
    const p = bridge.invoke('slow');
    FakeSocket.all[0].close();
    await expect(p).rejects.toBe(CONNECTION_LOST);
    vi.advanceTimersByTime(10);
    expect(FakeSocket.all).toHaveLength(2);
    FakeSocket.all[1].open();
    const q = bridge.invoke('again');
    FakeSocket.all[1].receive('{"id":2,"ok":true,"value":1}');
    await expect(q).resolves.toBe(1);
  });

  it('refuses a call larger than the server takes in one message, and the socket carries on', async () => {
    const bridge = new Bridge(webSocketTransport({ url: 'ws://x/ipc', create: (u) => new FakeSocket(u), maxMessageBytes: 100 }));
    const socket = FakeSocket.all[0];
    socket.open();
    // 60 characters but 120 bytes in UTF-8, which is what the server counts.
    const tooLarge = bridge.invoke('save', { text: 'é'.repeat(60) });
    await expect(tooLarge).rejects.toMatch(/^Cannot send save: the call is \d+ bytes, more than the 100 bytes the back end takes in one message$/);
    expect(socket.sent).toEqual([]);
    const small = bridge.invoke('echo', { text: 'é'.repeat(10) });
    expect(socket.sent).toEqual(['{"id":2,"cmd":"echo","args":{"text":"éééééééééé"}}']);
    socket.receive('{"id":2,"ok":true,"value":1}');
    await expect(small).resolves.toBe(1);
    expect(MAX_CALL_BYTES).toBe(64 * 1024 * 1024);
  });

  it('fails queued calls when the connection attempt fails', async () => {
    vi.useFakeTimers();
    const bridge = new Bridge(webSocketTransport({ url: 'ws://x/ipc', create: (u) => new FakeSocket(u), retryDelays: [10] }));
    const p = bridge.invoke('x');
    FakeSocket.all[0].close();
    await expect(p).rejects.toBe(BACK_END_UNREACHABLE);
  });
});

describe('updater plugin calls', () => {
  it('check resolves null for no update and a handle for one; download follows the progress channel', async () => {
    const f = fakeTransport();
    setBridgeTransport(f.transport);
    const none = updater.check();
    f.deliver({ id: 1, ok: true, value: null });
    await expect(none).resolves.toBeNull();

    const found = updater.check();
    expect(f.sent[1]).toEqual({ id: 2, cmd: 'plugin:updater|check', args: {} });
    f.deliver({ id: 2, ok: true, value: { rid: 7, version: '0.0.78', currentVersion: '0.0.77' } });
    const handle = await found;
    expect(handle?.version).toBe('0.0.78');

    const events: unknown[] = [];
    const done = handle!.downloadAndInstall((e) => events.push(e));
    const call = f.sent[2] as { id: number; cmd: string; args: { rid: number; onEvent: string } };
    expect(call.cmd).toBe('plugin:updater|download_and_install');
    expect(call.args.rid).toBe(7);
    f.deliver({ event: call.args.onEvent, payload: { event: 'Started', data: { contentLength: 10 } } });
    f.deliver({ event: call.args.onEvent, payload: { event: 'Finished' } });
    f.deliver({ id: call.id, ok: true, value: null });
    await done;
    f.deliver({ event: call.args.onEvent, payload: { event: 'Progress', data: { chunkLength: 1 } } });
    expect(events).toEqual([{ event: 'Started', data: { contentLength: 10 } }, { event: 'Finished' }]);
  });
});
