// Starts `zentrova --serve` for the browser tests: the executable from ZENTROVA_BIN (default
// ../build/zentrova beside this folder), with its own temporary HOME and XDG directories and
// the keyring of its test worker (support/keyring.ts), the printed URL parsed, and the process
// killed (and its directories removed) at the end.

import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { workerKeyringBus } from './keyring';

const here = path.dirname(fileURLToPath(import.meta.url));
export const frontendDir = path.resolve(here, '..', '..');
export const defaultBinary = path.resolve(frontendDir, '..', 'build', 'zentrova');

export interface Backend {
  /** The printed URL: http://127.0.0.1:PORT/?token=TOKEN */
  url: string;
  origin: string;
  token: string;
  /** The directory holding HOME and the XDG directories of this process. */
  root: string;
  stop(): Promise<void>;
  output(): string;
}

const SERVING = /Zentrova serving at (http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9A-Za-z]+)/;

export interface BackendOptions {
  /** Reuse this directory (a restart on the same data); it is then kept when the process stops. */
  root?: string;
  /** Variables to set (a value of undefined removes the variable). */
  env?: Record<string, string | undefined>;
  /** The --port to pass (default 0, any free port); null passes none. */
  port?: number | null;
}

export async function startBackend(options: BackendOptions = {}): Promise<Backend> {
  const binary = path.resolve(frontendDir, process.env.ZENTROVA_BIN ?? defaultBinary);
  if (!existsSync(binary)) throw new Error(`zentrova executable not found at ${binary} (set ZENTROVA_BIN)`);
  const keepRoot = options.root !== undefined;
  const root = options.root ?? mkdtempSync(path.join(tmpdir(), 'zentrova-e2e-'));
  const dirs = { HOME: 'home', XDG_DATA_HOME: 'data', XDG_CONFIG_HOME: 'config', XDG_CACHE_HOME: 'cache', XDG_RUNTIME_DIR: 'runtime' };
  const env: NodeJS.ProcessEnv = { ...process.env };
  const keyring = await workerKeyringBus();
  if (keyring) env.DBUS_SESSION_BUS_ADDRESS = keyring;
  for (const [key, value] of Object.entries(options.env ?? {})) {
    if (value === undefined) delete env[key];
    else env[key] = value;
  }
  for (const [key, sub] of Object.entries(dirs)) {
    const dir = path.join(root, sub);
    mkdirSync(dir, { recursive: true, mode: 0o700 });
    env[key] = dir;
  }
  const port = options.port === undefined ? 0 : options.port;
  const args = port === null ? ['--serve'] : ['--serve', '--port', String(port)];
  const child: ChildProcess = spawn(binary, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let log = '';
  child.stderr?.on('data', (d: Buffer) => (log += d.toString()));

  const spawnedAt = Date.now();
  const url = await new Promise<string>((resolve, reject) => {
    let out = '';
    // What the failure says: a back end that did print its URL, read late because this worker
    // itself was held, is told apart from one that printed nothing.
    const pauses = loopPauses();
    const timer = setTimeout(() => {
      pauses.stop();
      const state = processState(child.pid);
      // Nothing will stop it later: the caller never gets a Backend.
      child.kill('SIGKILL');
      reject(
        new Error(
          `zentrova --serve printed no URL within 15 s (${Date.now() - spawnedAt} ms since it was started; ` +
            `this worker's longest pause meanwhile ${pauses.longest()} ms; the process: ${state})\n${out}\n${log}`,
        ),
      );
    }, 15_000);
    child.stdout?.on('data', (d: Buffer) => {
      out += d.toString();
      const m = SERVING.exec(out);
      if (m) {
        clearTimeout(timer);
        pauses.stop();
        resolve(m[1]);
      }
    });
    child.once('exit', (code, signal) => {
      clearTimeout(timer);
      pauses.stop();
      reject(new Error(`zentrova --serve exited (${code ?? signal}) before serving\n${out}\n${log}`));
    });
  });

  const parsed = new URL(url);
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      const exited = new Promise<void>((resolve) => child.once('exit', () => resolve()));
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 3000);
      await exited;
      clearTimeout(timer);
    }
    if (!keepRoot) rmSync(root, { recursive: true, force: true });
  };
  return { url, origin: parsed.origin, token: parsed.searchParams.get('token') ?? '', root, stop, output: () => log };
}

/** The longest gap between ticks of this process's event loop, from now until stopped. */
function loopPauses(): { longest(): number; stop(): void } {
  let last = Date.now();
  let longest = 0;
  const tick = setInterval(() => {
    const now = Date.now();
    longest = Math.max(longest, now - last);
    last = now;
  }, 100);
  return { longest: () => Math.max(longest, Date.now() - last), stop: () => clearInterval(tick) };
}

/** The state, processor time and wait channel of a process, as /proc shows them. */
function processState(pid: number | undefined): string {
  if (!pid) return 'no pid';
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    const ticks = Number(fields[11]) + Number(fields[12]);
    let wchan = '';
    try {
      wchan = readFileSync(`/proc/${pid}/wchan`, 'utf8');
    } catch {
      wchan = '?';
    }
    return `state ${fields[0]}, ${ticks} ticks of processor time, waiting in ${wchan || '-'}`;
  } catch (error) {
    return `not readable (${String(error)})`;
  }
}

/** The entry document of the current build, to check that the executable embeds this page. */
export function builtIndexHtml(): string | null {
  const file = path.join(frontendDir, 'dist', 'index.html');
  return existsSync(file) ? readFileSync(file, 'utf8') : null;
}
