import { writeFileSync } from 'node:fs';
import { test as base, expect, type Page, type Request, type TestInfo, type WebSocketRoute } from '@playwright/test';
import { builtIndexHtml, startBackend, type Backend } from './backend';

export interface Envelope {
  id: number;
  cmd: string;
  args: Record<string, unknown>;
}

/**
 * Answers chosen commands in the test instead of the back end: the page's own bridge and its
 * WebSocket to the real `zentrova --serve` stay in place, and every other message passes
 * through unchanged in both directions.
 */
export class BridgeTap {
  readonly calls: Envelope[] = [];
  /** The ids of the calls the back end has answered, in the order the answers reached the page. */
  readonly answered = new Set<number>();
  private route: WebSocketRoute | null = null;
  private server: WebSocketRoute | null = null;
  private handlers: [RegExp, (call: Envelope, tap: BridgeTap) => void | Promise<void>][] = [];

  answer(pattern: RegExp, handler: (call: Envelope, tap: BridgeTap) => void | Promise<void>): void {
    this.handlers.push([pattern, handler]);
  }

  /** Lets every later call through to the back end again. */
  clear(): void {
    this.handlers = [];
  }

  /** Sends a call a handler held on to the back end, whose answer then reaches the page. */
  pass(call: Envelope): void {
    this.server?.send(JSON.stringify(call));
  }

  reply(call: Envelope, value: unknown): void {
    this.route?.send(JSON.stringify({ id: call.id, ok: true, value }));
  }

  fail(call: Envelope, value: unknown): void {
    this.route?.send(JSON.stringify({ id: call.id, ok: false, value }));
  }

  emit(event: string, payload: unknown): void {
    this.route?.send(JSON.stringify({ event, payload }));
  }

  /** Ends the page's socket, as a failure of the connection would (the test's link to the back end stays open). */
  async drop(): Promise<void> {
    const route = this.route;
    this.route = null;
    await route?.close({ code: 1011 });
  }

  callsOf(cmd: string): Envelope[] {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  /** The calls of a command the back end has answered so far. */
  answeredCallsOf(cmd: string): Envelope[] {
    return this.callsOf(cmd).filter((c) => this.answered.has(c.id));
  }

  async install(page: Page): Promise<void> {
    await page.routeWebSocket(/\/ipc(\?|$)/, (ws) => {
      this.route = ws;
      const server = ws.connectToServer();
      this.server = server;
      server.onMessage((message) => {
        // Only the head is read: replies can be megabytes long.
        const head = (typeof message === 'string' ? message : message.toString()).slice(0, 40);
        const id = /^\{"id":(\d+)/.exec(head);
        if (id) this.answered.add(Number(id[1]));
        ws.send(message);
      });
      ws.onMessage((message) => {
        const text = typeof message === 'string' ? message : message.toString();
        let call: Envelope | null = null;
        try {
          call = JSON.parse(text) as Envelope;
        } catch {
          call = null;
        }
        if (call) this.calls.push(call);
        const handler = call ? this.handlers.find(([p]) => p.test(call.cmd)) : undefined;
        if (call && handler) void handler[1](call, this);
        else server.send(message);
      });
    });
  }
}

const failed = (testInfo: TestInfo) => testInfo.status !== testInfo.expectedStatus;

// Kept as files beside the test's results: the list reporter prints only the head of a text.
async function attachOnFailure(testInfo: TestInfo, name: string, file: string, text: string): Promise<void> {
  if (!failed(testInfo) || !text) return;
  const where = testInfo.outputPath(file);
  writeFileSync(where, text);
  await testInfo.attach(name, { path: where, contentType: 'text/plain' });
}

async function attachLogOnFailure(testInfo: TestInfo, log: string): Promise<void> {
  await attachOnFailure(testInfo, 'back-end log', 'back-end.log', log);
}

/**
 * What the page met on the network and in its own script: requests that failed or never
 * finished, its bridge sockets' ends, uncaught errors and console errors. A test that waits
 * for a state that never comes then says whether a file, a call or the page's script failed.
 */
function watchPage(page: Page): () => string {
  const started = Date.now();
  const at = () => `+${((Date.now() - started) / 1000).toFixed(1)} s`;
  const lines: string[] = [];
  const open = new Map<Request, string>();
  page.on('request', (request) => open.set(request, `${at()} ${request.method()} ${request.url()}`));
  page.on('requestfinished', (request) => open.delete(request));
  page.on('requestfailed', (request) => {
    open.delete(request);
    lines.push(`${at()} failed: ${request.method()} ${request.url()}: ${request.failure()?.errorText ?? '?'}`);
  });
  page.on('websocket', (socket) => {
    lines.push(`${at()} socket opened: ${socket.url().replace(/token=[^&]+/, 'token=…')}`);
    socket.on('socketerror', (error) => lines.push(`${at()} socket error: ${error}`));
    socket.on('close', () => lines.push(`${at()} socket closed`));
  });
  page.on('pageerror', (error) => lines.push(`${at()} page error: ${error.stack ?? error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error' || message.type() === 'warning') lines.push(`${at()} console ${message.type()}: ${message.text()}`);
  });
  return () => [...lines, ...[...open.values()].map((request) => `never finished: ${request}`)].join('\n');
}

type Fixtures = { backend: Backend; tap: BridgeTap; boot: (options?: { storage?: Record<string, string> }) => Promise<void> };

export const test = base.extend<Fixtures, { backendWorker: Backend }>({
  page: async ({ page }, use, testInfo) => {
    const events = watchPage(page);
    await use(page);
    await attachOnFailure(testInfo, 'page events', 'page-events.txt', events());
  },
  backendWorker: [
    async ({}, use) => {
      const backend = await startBackend();
      // The executable embeds frontend/dist at build time: make sure it serves this build.
      const built = builtIndexHtml();
      const served = await (await fetch(backend.url)).text();
      if (built !== null && served !== built) {
        await backend.stop();
        throw new Error('The zentrova executable embeds an older page than frontend/dist: rebuild it after `npm run build`.');
      }
      await use(backend);
      await backend.stop();
    },
    { scope: 'worker' },
  ],
  // A failed test keeps what the back end logged while it ran (kept with the test's results).
  backend: async ({ backendWorker }, use, testInfo) => {
    const from = backendWorker.output().length;
    await use(backendWorker);
    await attachLogOnFailure(testInfo, backendWorker.output().slice(from));
  },
  tap: async ({}, use) => use(new BridgeTap()),
  boot: async ({ page, backend }, use) => {
    await use(async (options = {}) => {
      if (options.storage) {
        await page.addInitScript((entries) => {
          // Only on the first load of the test, so that a reload sees what the page stored.
          if (sessionStorage.getItem('__e2e_seeded')) return;
          sessionStorage.setItem('__e2e_seeded', '1');
          for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
        }, options.storage);
      }
      await page.goto(backend.url);
      await expect(page.getByTestId('sidebar')).toBeVisible();
    });
  },
});

/** The same, with a back end of the test's own: a fresh store, keyring entries and sessions. */
export const testWithOwnBackend = test.extend<{ backend: Backend }>({
  backend: async ({}, use, testInfo) => {
    const backend = await startBackend();
    await use(backend);
    await backend.stop();
    await attachLogOnFailure(testInfo, backend.output());
  },
});

export { expect };
