// The bridge: the only module of the page that talks to the back end.
//
// One envelope, whatever carries it:
//   call     {"id": <integer>, "cmd": <command name>, "args": <object>}        page → back end
//   reply    {"id", "ok": true,  "value": <result, null for none>}             back end → page
//   failure  {"id", "ok": false, "value": <CommandError {"message"} | text>}   back end → page
//   event    {"event": <name>, "payload": <value>}                             back end → page
//
// Two transports, chosen once when the bridge is first used:
//   • desktop window (WebKitGTK): calls go to `window.webkit.messageHandlers.ipc.postMessage(text)`;
//     the back end answers by calling `window.__ZENTROVA_DISPATCH__(envelope)` with the envelope as
//     JSON text (preferred: keeps 64-bit integers exact) or as an object. If postMessage returns a
//     promise (the `…_with_reply` handler), a reply envelope it resolves with is dispatched too.
//   • loopback (`zentrova --serve`): a WebSocket at `/ipc?token=TOKEN` on the page's own origin,
//     the token read from the page's own URL (without one, the session cookie authorises it);
//     one envelope per text message in both directions.
// Both feed `dispatch`, so services, stores and views never know which is in use.
//
// Replies and events are parsed losslessly (integers beyond ±2^53 become `bigint`, see
// losslessJson.ts); call arguments are written the same way, so such values go back unchanged.
//
// Plugin commands use the names `plugin:<plugin>|<command>` and go through `invoke` like any other
// command; their argument shapes are fixed by the helpers at the end of this module.

import { parseJsonLossless, stringifyJsonLossless } from '../lib/losslessJson';
import { parseJsonLosslessSliced, SLICED_PARSE_MIN_CHARS } from '../lib/slicedJson';

export interface BridgeEvent<T = unknown> {
  event: string;
  payload: T;
}
export type EventCallback<T = unknown> = (event: BridgeEvent<T>) => void;
export type UnlistenFn = () => void;

/** Carries envelope texts to the back end and hands everything that comes back to `deliver`. */
export interface Transport {
  readonly kind: 'webview' | 'websocket' | 'custom';
  /** Sends one call envelope. A returned promise may resolve with the reply envelope. */
  send(text: string): void | Promise<unknown>;
  /** Called once by the bridge: `deliver` takes an envelope (text or object); `lost` rejects calls in flight. */
  attach(deliver: (message: unknown) => void, lost: (reason: string) => void): void;
}

interface Pending {
  resolve: (value: unknown) => void;
  reject: (reason: unknown) => void;
  /** Resolve with a `DeferredReply` instead of the value. */
  deferred?: boolean;
}

/**
 * A reply taken in as soon as it arrives, its value read only when asked for: a caller that
 * waits for a big reply without needing its contents yet does not wait for it to be parsed.
 */
export interface DeferredReply<T> {
  /** The value, parsed on the first call (in slices, between frames); the same promise after. */
  read(): Promise<T>;
}

/** A reply whose value is already at hand. */
export function readyReply<T>(value: T): DeferredReply<T> {
  const settled = Promise.resolve(value);
  return { read: () => settled };
}

function unparsedReply<T>(text: string): DeferredReply<T> {
  let source: string | null = text;
  let reading: Promise<T> | null = null;
  return {
    read() {
      if (!reading) {
        const envelope = source as string;
        // The text is held only until it has been read once.
        source = null;
        reading = parseJsonLosslessSliced(envelope).then((parsed) => {
          const value = (parsed as Record<string, unknown>).value;
          return (value === undefined ? null : value) as T;
        });
      }
      return reading;
    },
  };
}

// How the back end starts every successful reply; anything else is parsed before it is routed.
const SUCCESS_HEAD = /^\{"id":(\d+),"ok":true,"value":/;

export const CONNECTION_LOST = 'The connection to the Zentrova back end was lost';
export const BACK_END_UNREACHABLE = 'Cannot reach the Zentrova back end';

export class Bridge {
  private nextId = 1;
  private readonly pending = new Map<string, Pending>();
  private readonly listeners = new Map<string, Set<EventCallback>>();
  private readonly lostListeners = new Set<(reason: string) => void>();
  /** Envelopes behind a big one still being parsed, or behind held events, wait here in order. */
  private inbox: Promise<void> | null = null;
  /**
   * Open from a reply until the page has drawn the next frame. Events that arrive meanwhile (a
   * stream's chunks right behind its first reply) wait for it, so what the reply brings is
   * painted before they are even parsed.
   */
  private frameAfterReply: Promise<void> | null = null;

  constructor(private readonly transport: Transport) {
    transport.attach(
      (message) => this.dispatch(message),
      (reason) => {
        this.failPending(reason);
        this.announceLost(reason);
      },
    );
  }

  get transportKind(): Transport['kind'] {
    return this.transport.kind;
  }

  invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    return this.send<T>(cmd, args, false);
  }

  /**
   * `invoke` that resolves as soon as the reply is in, before a big reply is parsed; its value
   * comes from `read`. A failure rejects as with `invoke`.
   */
  invokeDeferred<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<DeferredReply<T>> {
    return this.send<DeferredReply<T>>(cmd, args, true);
  }

  private send<T>(cmd: string, args: Record<string, unknown>, deferred: boolean): Promise<T> {
    const id = this.nextId++;
    const key = String(id);
    let text: string;
    try {
      text = stringifyJsonLossless({ id, cmd, args });
    } catch (error) {
      return Promise.reject(`Cannot send ${cmd}: ${error instanceof Error ? error.message : String(error)}`);
    }
    return new Promise<T>((resolve, reject) => {
      this.pending.set(key, { resolve: resolve as (value: unknown) => void, reject, deferred });
      let sent: void | Promise<unknown>;
      try {
        sent = this.transport.send(text);
      } catch (error) {
        this.pending.delete(key);
        reject(`Cannot send ${cmd}: ${error instanceof Error ? error.message : String(error)}`);
        return;
      }
      if (sent && typeof (sent as Promise<unknown>).then === 'function') {
        (sent as Promise<unknown>).then(
          (reply) => {
            if (reply !== undefined && reply !== null && reply !== '') this.dispatch(reply);
          },
          (error: unknown) => {
            const waiting = this.pending.get(key);
            if (!waiting) return;
            this.pending.delete(key);
            waiting.reject(error instanceof Error ? error.message : String(error));
          },
        );
      }
    });
  }

  listen<T = unknown>(event: string, handler: EventCallback<T>): UnlistenFn {
    let set = this.listeners.get(event);
    if (!set) {
      set = new Set();
      this.listeners.set(event, set);
    }
    set.add(handler as EventCallback);
    return () => this.unlisten(event, handler);
  }

  unlisten<T = unknown>(event: string, handler: EventCallback<T>): void {
    const set = this.listeners.get(event);
    if (!set) return;
    set.delete(handler as EventCallback);
    if (set.size === 0) this.listeners.delete(event);
  }

  /**
   * Calls `handler` whenever the transport loses the back end. Events of a call come only on the
   * connection the call went out on, so a stream still open then will send nothing more: its
   * listener ends it here rather than waiting for a last chunk that cannot come.
   */
  onConnectionLost(handler: (reason: string) => void): UnlistenFn {
    this.lostListeners.add(handler);
    return () => this.lostListeners.delete(handler);
  }

  /**
   * Takes one envelope from the back end, as JSON text or as an already parsed object. A big
   * text is parsed in slices between frames; whatever comes after it waits its turn.
   */
  dispatch(message: unknown): void {
    const big = typeof message === 'string' && message.length >= SLICED_PARSE_MIN_CHARS;
    const held = this.frameAfterReply !== null && typeof message === 'string' && message.startsWith('{"event":');
    if (!held && this.inbox === null && (!big || this.takeUnparsed(message as string))) {
      if (!big) this.route(message);
      return;
    }
    const before = this.inbox ?? (held ? (this.frameAfterReply as Promise<void>) : Promise.resolve());
    const turn: Promise<void> = before.then(async () => {
      try {
        if (!big) {
          this.route(message);
          return;
        }
        if (this.takeUnparsed(message as string)) return;
        let envelope: unknown;
        try {
          envelope = await parseJsonLosslessSliced(message as string);
        } catch (error) {
          console.error('[bridge] unreadable envelope from the back end', error);
          return;
        }
        this.deliver(envelope);
      } finally {
        if (this.inbox === turn) this.inbox = null;
      }
    });
    this.inbox = turn;
  }

  private route(message: unknown): void {
    let envelope: unknown = message;
    if (typeof message === 'string') {
      try {
        envelope = parseJsonLossless(message);
      } catch (error) {
        console.error('[bridge] unreadable envelope from the back end', error);
        return;
      }
    }
    this.deliver(envelope);
  }

  private deliver(envelope: unknown): void {
    if (envelope === null || typeof envelope !== 'object') return;
    const record = envelope as Record<string, unknown>;
    if (typeof record.event === 'string') {
      const set = this.listeners.get(record.event);
      if (!set) return;
      const delivered: BridgeEvent = { event: record.event, payload: record.payload };
      for (const handler of [...set]) {
        try {
          handler(delivered);
        } catch (error) {
          console.error(`[bridge] listener of ${record.event} failed`, error);
        }
      }
      return;
    }
    if (record.id === undefined || record.id === null) return;
    const key = String(record.id);
    const waiting = this.pending.get(key);
    if (!waiting) return;
    this.pending.delete(key);
    this.holdEventsForAFrame();
    if (record.ok !== true) waiting.reject(record.value);
    else {
      const value = record.value === undefined ? null : record.value;
      waiting.resolve(waiting.deferred ? readyReply(value) : value);
    }
  }

  /** Hands a big successful reply to a deferred call without parsing it; false when it is not one. */
  private takeUnparsed(text: string): boolean {
    const head = SUCCESS_HEAD.exec(text.slice(0, 64));
    if (!head) return false;
    const waiting = this.pending.get(head[1]);
    if (!waiting?.deferred) return false;
    this.pending.delete(head[1]);
    this.holdEventsForAFrame();
    waiting.resolve(unparsedReply(text));
    return true;
  }

  private holdEventsForAFrame(): void {
    if (this.frameAfterReply !== null || typeof requestAnimationFrame !== 'function') return;
    const gate = new Promise<void>((resolve) => {
      // The timer keeps events flowing in a window that draws no frames (hidden, minimised).
      const timer = setTimeout(resolve, 50);
      requestAnimationFrame(() => {
        clearTimeout(timer);
        // Past the frame's callbacks: the paint comes before the next task.
        setTimeout(resolve, 0);
      });
    }).then(() => {
      if (this.frameAfterReply === gate) this.frameAfterReply = null;
    });
    this.frameAfterReply = gate;
  }

  private failPending(reason: string): void {
    const waiting = [...this.pending.values()];
    this.pending.clear();
    for (const call of waiting) call.reject(reason);
  }

  private announceLost(reason: string): void {
    for (const handler of [...this.lostListeners]) {
      try {
        handler(reason);
      } catch (error) {
        console.error('[bridge] a listener of the lost connection failed', error);
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Transports

interface WebKitMessageHandler {
  postMessage(message: unknown): unknown;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, WebKitMessageHandler | undefined> };
    __ZENTROVA_DISPATCH__?: (message: unknown) => void;
  }
}

/** The desktop window's script message handler "ipc". */
export function webViewTransport(target: Window = window): Transport | null {
  const handler = target.webkit?.messageHandlers?.ipc;
  if (!handler || typeof handler.postMessage !== 'function') return null;
  return {
    kind: 'webview',
    send(text) {
      const result = handler.postMessage(text);
      return result && typeof (result as Promise<unknown>).then === 'function' ? (result as Promise<unknown>) : undefined;
    },
    attach() {
      // Replies and events arrive through window.__ZENTROVA_DISPATCH__ (installed below).
    },
  };
}

export interface WebSocketLike {
  readonly readyState: number;
  onopen: ((ev: unknown) => void) | null;
  onmessage: ((ev: { data: unknown }) => void) | null;
  onclose: ((ev: unknown) => void) | null;
  onerror: ((ev: unknown) => void) | null;
  send(data: string): void;
  close(): void;
}

export interface WebSocketTransportOptions {
  url: string;
  create?: (url: string) => WebSocketLike;
  /** Delays between reconnection attempts, in ms; the last one repeats. */
  retryDelays?: number[];
  /** The largest message the server takes (MAX_CALL_BYTES unless a test says otherwise). */
  maxMessageBytes?: number;
}

/**
 * The most the loopback server takes in one message, in UTF-8 bytes. It closes a socket that
 * sends more, which would fail every other call in flight with it: such a call is refused here.
 */
export const MAX_CALL_BYTES = 64 * 1024 * 1024;

/** The UTF-8 length of `text`; an unpaired surrogate counts as the 3 bytes of U+FFFD. */
function utf8Length(text: string): number {
  let bytes = 0;
  for (let i = 0; i < text.length; i++) {
    const unit = text.charCodeAt(i);
    if (unit < 0x80) bytes += 1;
    else if (unit < 0x800) bytes += 2;
    else if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < text.length && (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
      bytes += 4;
      i++;
    } else bytes += 3;
  }
  return bytes;
}

/** The page URL's WebSocket endpoint: same origin, path /ipc, the page's token if it has one. */
export function ipcUrlFor(location: { protocol: string; host: string; search: string }): string {
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  const token = new URLSearchParams(location.search).get('token');
  return `${scheme}//${location.host}/ipc${token ? `?token=${encodeURIComponent(token)}` : ''}`;
}

/**
 * The loopback WebSocket of `zentrova --serve`. Calls made before the socket opens are queued
 * and sent once it opens (they fail with BACK_END_UNREACHABLE if that attempt fails); when an
 * open socket closes, calls in flight fail with CONNECTION_LOST. Either way a new socket follows.
 */
export function webSocketTransport(options: WebSocketTransportOptions): Transport {
  const create = options.create ?? ((url: string) => new WebSocket(url) as unknown as WebSocketLike);
  const delays = options.retryDelays ?? [250, 500, 1000, 2000, 5000];
  const maxBytes = options.maxMessageBytes ?? MAX_CALL_BYTES;
  let socket: WebSocketLike | null = null;
  let open = false;
  let attempt = 0;
  const queue: string[] = [];
  let deliver: (message: unknown) => void = () => {};
  let lost: (reason: string) => void = () => {};

  const connect = () => {
    const ws = create(options.url);
    socket = ws;
    ws.onopen = () => {
      open = true;
      attempt = 0;
      while (queue.length > 0 && socket === ws) ws.send(queue.shift() as string);
    };
    ws.onmessage = (ev) => {
      if (typeof ev.data === 'string') deliver(ev.data);
    };
    ws.onerror = () => {
      // The close event follows and handles it.
    };
    ws.onclose = () => {
      if (socket !== ws) return;
      const wasOpen = open;
      open = false;
      socket = null;
      if (wasOpen) {
        lost(CONNECTION_LOST);
      } else if (queue.length > 0) {
        // The calls waiting for this attempt could not be delivered.
        queue.length = 0;
        lost(BACK_END_UNREACHABLE);
      }
      const delay = delays[Math.min(attempt, delays.length - 1)];
      attempt++;
      setTimeout(connect, delay);
    };
  };

  return {
    kind: 'websocket',
    send(text) {
      // Under a third of the limit in UTF-16 units cannot be over it in UTF-8 bytes.
      if (text.length > maxBytes / 3) {
        const size = utf8Length(text);
        if (size > maxBytes) throw new Error(`the call is ${size} bytes, more than the ${maxBytes} bytes the back end takes in one message`);
      }
      if (socket && open) socket.send(text);
      else queue.push(text);
    },
    attach(d, l) {
      deliver = d;
      lost = l;
      connect();
    },
  };
}

// ---------------------------------------------------------------------------------------------
// The page's bridge

let current: Bridge | null = null;

function defaultTransport(): Transport {
  return webViewTransport() ?? webSocketTransport({ url: ipcUrlFor(window.location) });
}

/** The page's bridge, created on first use. */
export function getBridge(): Bridge {
  if (!current) current = new Bridge(defaultTransport());
  return current;
}

/** Replaces the page's bridge (tests, or a host that brings its own transport). */
export function setBridgeTransport(transport: Transport | null): Bridge | null {
  current = transport ? new Bridge(transport) : null;
  return current;
}

if (typeof window !== 'undefined') {
  // The desktop back end delivers replies and events here; so may any other host.
  window.__ZENTROVA_DISPATCH__ = (message: unknown) => getBridge().dispatch(message);
}

/** Calls a back-end command; resolves with its result, rejects with its failure value. */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return getBridge().invoke<T>(cmd, args);
}

/** `invoke` whose reply is taken in at once and parsed when read (for big replies read later). */
export function invokeDeferred<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<DeferredReply<T>> {
  return getBridge().invokeDeferred<T>(cmd, args);
}

/** Subscribes to a back-end event; resolves with the function that ends the subscription. */
export function listen<T = unknown>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
  return Promise.resolve(getBridge().listen(event, handler));
}

export function unlisten<T = unknown>(event: string, handler: EventCallback<T>): void {
  getBridge().unlisten(event, handler);
}

/** Calls `handler` with the reason whenever the page loses the back end; returns the function that stops it. */
export function onConnectionLost(handler: (reason: string) => void): UnlistenFn {
  return getBridge().onConnectionLost(handler);
}

// ---------------------------------------------------------------------------------------------
// Platform plugins (argument shapes the native side implements)

/** The update found by `plugin:updater|check`. */
export interface UpdateMetadata {
  rid: number;
  version: string;
  currentVersion?: string;
  date?: string | null;
  body?: string | null;
}

export type DownloadEvent =
  | { event: 'Started'; data?: { contentLength?: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished'; data?: unknown };

export interface UpdateHandle extends UpdateMetadata {
  downloadAndInstall(onEvent?: (event: DownloadEvent) => void): Promise<void>;
}

let channelCounter = 0;

function makeUpdateHandle(meta: UpdateMetadata): UpdateHandle {
  return {
    ...meta,
    async downloadAndInstall(onEvent) {
      // Progress arrives as events on a channel named by the page for this one call.
      channelCounter += 1;
      const channel = `plugin:updater|progress-${meta.rid}-${channelCounter}-${Math.random().toString(36).slice(2, 8)}`;
      const stop = getBridge().listen<DownloadEvent>(channel, (e) => onEvent?.(e.payload));
      try {
        await invoke<null>('plugin:updater|download_and_install', { rid: meta.rid, onEvent: channel });
      } finally {
        stop();
      }
    },
  };
}

export const updater = {
  /** Resolves with the newer release, or null when the running version is the newest. */
  async check(): Promise<UpdateHandle | null> {
    const meta = await invoke<UpdateMetadata | null>('plugin:updater|check', {});
    if (!meta || typeof meta !== 'object' || typeof meta.version !== 'string') return null;
    return makeUpdateHandle(meta);
  },
};

export const processPlugin = {
  relaunch: (): Promise<void> => invoke<void>('plugin:process|restart', {}),
  exit: (code = 0): Promise<void> => invoke<void>('plugin:process|exit', { code }),
};

export const analytics = {
  /** `props` is left out when undefined. */
  trackEvent: (name: string, props?: Record<string, unknown>): Promise<void> =>
    invoke<void>('plugin:analytics|track_event', props === undefined ? { name } : { name, props }),
};

export const clipboard = {
  writeText: (text: string): Promise<void> => invoke<void>('plugin:clipboard-manager|write_text', { text }),
  /** `image` is a resource id from `image.fromRgba`. */
  writeImage: (image: number): Promise<void> => invoke<void>('plugin:clipboard-manager|write_image', { image }),
};

/** Images held by the native side as resources: made from RGBA pixels, released with `close`. */
export const image = {
  fromRgba: (rgba: Uint8Array, width: number, height: number): Promise<number> =>
    invoke<number>('plugin:image|new', { rgba: bytesToBase64(rgba), width, height }),
  close: (rid: number): Promise<void> => invoke<void>('plugin:resources|close', { rid }),
};

export interface DialogFilter {
  name: string;
  extensions: string[];
}
export interface OpenDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
  multiple?: boolean;
  directory?: boolean;
}
export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export const dialog = {
  /** Resolves with the chosen path (a list when `multiple`), or null when cancelled. */
  open: (options: OpenDialogOptions = {}): Promise<string | string[] | null> =>
    invoke('plugin:dialog|open', { options }),
  save: (options: SaveDialogOptions = {}): Promise<string | null> => invoke('plugin:dialog|save', { options }),
};

function bytesToBase64(bytes: Uint8Array): string {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

export const fs = {
  writeTextFile: (path: string, contents: string): Promise<void> =>
    invoke<void>('plugin:fs|write_text_file', { path, contents }),
  /** The bytes travel as base64 text in `data`. */
  writeFile: (path: string, data: Uint8Array): Promise<void> =>
    invoke<void>('plugin:fs|write_file', { path, data: bytesToBase64(data) }),
};

export const opener = {
  openUrl: (url: string): Promise<void> => invoke<void>('plugin:opener|open_url', { url }),
};
