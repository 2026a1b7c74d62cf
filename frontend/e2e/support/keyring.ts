// A Secret Service of this test worker's own: a private D-Bus session with an unlocked
// gnome-keyring, started the first time a back end of the worker needs one. The keyring
// outlasts each back end and holds entries by provider and connection, so workers sharing
// the run's keyring saw each other's API keys ("1 of 5 providers configured" in a test that
// had saved none). Started only where scripts/test started a keyring of the run's own
// (DBUS_SESSION_BUS_ADDRESS set); the daemons end with the worker.

import { execFile, spawn, type ChildProcess } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

let bus: Promise<string> | null = null;
const daemons: ChildProcess[] = [];
let root: string | null = null;

process.once('exit', () => {
  for (const daemon of daemons) if (daemon.exitCode === null && daemon.signalCode === null) daemon.kill('SIGTERM');
  if (root) rmSync(root, { recursive: true, force: true });
});

/** The session bus address of this worker's keyring, or undefined where the run has none. */
export function workerKeyringBus(): Promise<string | undefined> {
  if (!process.env.DBUS_SESSION_BUS_ADDRESS) return Promise.resolve(undefined);
  bus ??= startKeyring();
  return bus;
}

function serving(env: NodeJS.ProcessEnv): Promise<boolean> {
  return new Promise((resolve) =>
    execFile(
      'dbus-send',
      ['--session', '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.secrets'],
      { env },
      (error, stdout) => resolve(!error && stdout.includes('boolean true')),
    ),
  );
}

async function startKeyring(): Promise<string> {
  root = mkdtempSync(path.join(tmpdir(), 'zentrova-e2e-keyring-'));
  const env: NodeJS.ProcessEnv = { ...process.env };
  for (const [key, sub] of Object.entries({ HOME: 'home', XDG_RUNTIME_DIR: 'runtime', XDG_DATA_HOME: 'data', XDG_CONFIG_HOME: 'config' })) {
    env[key] = path.join(root, sub);
    mkdirSync(env[key]!, { recursive: true, mode: 0o700 });
  }
  const dbus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { env, stdio: ['ignore', 'pipe', 'ignore'] });
  daemons.push(dbus);
  const address = await new Promise<string>((resolve, reject) => {
    let out = '';
    dbus.stdout!.on('data', (d: Buffer) => {
      out += d.toString();
      const line = out.split('\n');
      if (line.length > 1) resolve(line[0].trim());
    });
    dbus.once('exit', (code) => reject(new Error(`dbus-daemon exited (${code}) before printing its address`)));
  });
  env.DBUS_SESSION_BUS_ADDRESS = address;
  const keyring = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], { env, stdio: ['pipe', 'ignore', 'ignore'] });
  daemons.push(keyring);
  // The keyring's password, made for this worker; it protects nothing beyond the run.
  keyring.stdin!.end(randomBytes(16).toString('hex'));
  for (const deadline = Date.now() + 15_000; !(await serving(env)); ) {
    if (keyring.exitCode !== null || Date.now() > deadline) throw new Error('the worker\'s gnome-keyring did not come up on its D-Bus session');
    await new Promise((r) => setTimeout(r, 100));
  }
  return address;
}
