// Local database instances against the real back end and the fake container engine on a Unix
// socket: creating one from the connection dialog with its pull progress, then listing,
// stopping, starting and deleting it in the Docker panel; the install help while no engine
// answers; the panel's refresh on a fake clock.

import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { request } from 'node:http';
import { createServer, type AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import type { Locator, Page } from '@playwright/test';
import { test as base, expect } from './support/fixtures';
import { frontendDir, startBackend, type Backend } from './support/backend';
import { screenshot } from './support/shell';

interface FakeEngine {
  socket: string;
  /** One call of the fake's own /_fake/ controls (seeding, failures, down and up). */
  control(method: string, route: string, body?: unknown): Promise<unknown>;
  stop(): Promise<void>;
}

async function startFakeEngine(): Promise<FakeEngine> {
  const dir = mkdtempSync(path.join(tmpdir(), 'zentrova-fake-docker-'));
  const socket = path.join(dir, 'docker.sock');
  const child: ChildProcess = spawn(path.resolve(frontendDir, '..', 'build', 'fake_docker_engine'), ['--socket', socket], { stdio: ['ignore', 'pipe', 'inherit'] });
  await new Promise<void>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the fake engine did not start')), 10_000);
    child.stdout?.on('data', (d: Buffer) => {
      if (d.toString().includes('listening')) {
        clearTimeout(timer);
        resolve();
      }
    });
  });
  const control = (method: string, route: string, body?: unknown) =>
    new Promise<unknown>((resolve, reject) => {
      const text = body === undefined ? '' : JSON.stringify(body);
      const req = request({ socketPath: socket, path: route, method, headers: { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) } }, (res) => {
        let data = '';
        res.on('data', (d: Buffer) => (data += d.toString()));
        res.on('end', () => {
          if ((res.statusCode ?? 500) >= 300) reject(new Error(`${method} ${route}: ${res.statusCode} ${data}`));
          else resolve(data ? JSON.parse(data) : null);
        });
      });
      req.on('error', reject);
      req.end(text);
    });
  return {
    socket,
    control,
    stop: async () => {
      child.kill('SIGTERM');
      await new Promise((r) => child.once('exit', r));
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// Every test gets its own engine and back end (pointed at it by DOCKER_HOST).
const test = base.extend<{ engine: FakeEngine; backend: Backend }>({
  engine: async ({}, use) => {
    const engine = await startFakeEngine();
    await use(engine);
    await engine.stop();
  },
  backend: async ({ engine }, use) => {
    const backend = await startBackend({ env: { DOCKER_HOST: `unix://${engine.socket}` } });
    await use(backend);
    await backend.stop();
  },
});

/** A container as the program makes them, left by an earlier run. */
function managedContainer(name: string, state: 'running' | 'exited', hostPort: string) {
  return {
    Name: `zentrova-${name}`,
    Image: 'postgres:16',
    State: state,
    Labels: { 'dev.zentrova.managed': 'true', 'dev.zentrova.engine': 'postgresql' },
    PortBindings: { '5432/tcp': [{ HostIp: '127.0.0.1', HostPort: hostPort }] },
  };
}

const connectionRow = (page: Page, name: string) => page.getByTestId('sidebar').getByRole('button', { name: new RegExp(`^${name}, `) });

/** The connection dialog's local PostgreSQL step, opened from the welcome screen, with its defaults filled in. */
async function openLocalPostgresStep(page: Page): Promise<{ dialog: Locator; step: Locator }> {
  await page.getByTestId('welcome').getByRole('button', { name: 'New Connection' }).click();
  const dialog = page.getByTestId('connection-dialog');
  await dialog.getByRole('region', { name: 'Local (Docker)' }).getByRole('button', { name: /PostgreSQL/ }).click();
  const step = dialog.getByTestId('local-instance-step');
  await expect(step.getByRole('combobox', { name: 'Version' })).toHaveValue('17');
  return { dialog, step };
}

test('a local PostgreSQL is created from the dialog, then stopped, started and deleted in the panel', async ({ page, boot, engine }) => {
  // The instance's password goes to the keyring before its connection is saved.
  test.skip(!process.env.DBUS_SESSION_BUS_ADDRESS, 'needs the keyring that scripts/test starts');
  test.setTimeout(90_000);
  // A pull that takes a moment, so that its stage can be seen.
  const layer = (status: string, current?: number) => ({ record: { status, id: 'a1', progressDetail: current === undefined ? {} : { current, total: 100 } }, delayMs: 400 });
  await engine.control('POST', '/_fake/pull', { steps: [layer('Pulling fs layer'), layer('Downloading', 20), layer('Downloading', 60), layer('Pull complete')] });

  await boot();
  const { dialog, step } = await openLocalPostgresStep(page);
  await expect(step.getByRole('option', { name: '17 (latest)' })).toBeAttached();
  const password = await step.getByLabel('Password', { exact: true }).inputValue();
  expect(password).toMatch(/^[A-Za-z0-9]{20}$/);
  await step.getByRole('textbox', { name: 'Name' }).fill('My Shop');
  await screenshot(page, 'connection-dialog-local-instance');
  await dialog.getByRole('button', { name: 'Create & Start' }).click();
  await expect(step.getByText('Pulling image')).toBeVisible();
  await expect(page.getByText('Database "My Shop" created and running!')).toBeVisible({ timeout: 45_000 });
  // The name went to the engine trimmed, lower-cased and with "-" for the blank.
  await expect(connectionRow(page, 'Docker: my-shop')).toBeVisible();
  await expect(page.getByRole('button', { name: 'Docker (Ctrl+D)' }).getByText('1', { exact: true })).toBeVisible();

  await page.keyboard.press('Control+d');
  const panel = page.getByTestId('docker-panel');
  await expect(panel.getByTestId('docker-subtitle')).toHaveText('1 running');
  const card = panel.getByTestId('environment-card');
  await expect(card).toContainText('postgres:17 | :5432');
  await screenshot(page, 'docker-panel');
  await card.getByRole('button', { name: 'Stop' }).click();
  await expect(panel.getByTestId('docker-subtitle')).toHaveText('0 running · 1 stopped');
  await card.getByRole('button', { name: 'Start' }).click();
  await expect(panel.getByTestId('docker-subtitle')).toHaveText('1 running');
  await card.getByRole('button', { name: 'Stop' }).click();
  await card.getByRole('button', { name: 'Delete' }).click();
  await expect(page.getByText('This will remove the container and its data volume. This action cannot be undone.')).toBeVisible();
  await page.getByRole('alertdialog').getByRole('button', { name: 'Delete' }).click();
  await expect(panel.getByText('No database instances')).toBeVisible();
  // The back end deleted the instance's connection with it; the sidebar follows.
  await expect(connectionRow(page, 'Docker: my-shop')).toHaveCount(0);
  const state = (await engine.control('GET', '/_fake/state')) as { containers: unknown[]; volumes: unknown[] };
  expect(state.containers).toHaveLength(0);
  expect(state.volumes).toHaveLength(0);
  // The confirmation holds the keyboard until the deletion's last step is done and it closes.
  await expect(page.getByRole('alertdialog')).toHaveCount(0);
  await page.keyboard.press('Escape');
  await expect(panel).toBeHidden();
});

test('Create & Start refuses a port taken on this computer and, when the engine fails, removes what it made and says why', async ({ page, boot, engine }) => {
  // Another server of this computer listens on the port typed in.
  const other = createServer();
  await new Promise<void>((resolve) => other.listen(0, '127.0.0.1', resolve));
  const taken = (other.address() as AddressInfo).port;
  try {
    await boot();
    const { dialog, step } = await openLocalPostgresStep(page);
    await step.getByRole('textbox', { name: 'Name' }).fill('shop');
    await step.getByRole('textbox', { name: 'Port' }).fill(String(taken));
    await engine.control('DELETE', '/_fake/requests');
    await dialog.getByRole('button', { name: 'Create & Start' }).click();
    await expect(step.getByTestId('local-instance-error')).toHaveText(
      `Port ${taken} is already in use on this computer. Choose a different port or stop the program using it.`,
    );
    // The engine was never asked.
    expect(await engine.control('GET', '/_fake/requests')).toEqual([]);

    // A free port, but the engine refuses the start: nothing the attempt made stays behind.
    const free = createServer();
    await new Promise<void>((resolve) => free.listen(0, '127.0.0.1', resolve));
    const port = (free.address() as AddressInfo).port;
    await new Promise((resolve) => free.close(resolve));
    await engine.control('POST', '/_fake/fail', { method: 'POST', path: '/containers/*/start', status: 500, message: 'driver failed programming external connectivity' });
    await step.getByRole('textbox', { name: 'Port' }).fill(String(port));
    await dialog.getByRole('button', { name: 'Create & Start' }).click();
    await expect(step.getByTestId('local-instance-error')).toHaveText('Failed to start container: driver failed programming external connectivity', { timeout: 45_000 });
    await expect(dialog.getByRole('button', { name: 'Create & Start' })).toBeEnabled();
    const state = (await engine.control('GET', '/_fake/state')) as { containers: unknown[]; volumes: unknown[] };
    expect(state.containers).toHaveLength(0);
    expect(state.volumes).toHaveLength(0);
  } finally {
    await new Promise((resolve) => other.close(resolve));
  }
});

// Made again under the name of a stopped instance, the new server meets the old one's data in
// the kept volume; one that cannot read it exits at once and is restarted for good by the engine.
test('an instance whose database stops while starting is reported as failed, and the volume it was given stays', async ({ page, boot, engine }) => {
  test.setTimeout(60_000);
  await engine.control('POST', '/_fake/containers', managedContainer('shop', 'exited', '5432'));
  await engine.control('POST', '/_fake/volumes', { Name: 'zentrova-vol-shop' });
  await engine.control('POST', '/_fake/crash', { exitCode: 1 });
  await boot();
  const { dialog, step } = await openLocalPostgresStep(page);
  await step.getByRole('textbox', { name: 'Name' }).fill('shop');
  await dialog.getByRole('button', { name: 'Create & Start' }).click();
  await expect(step.getByTestId('local-instance-error')).toHaveText('Failed to start container: the database stopped with exit code 1 while starting', { timeout: 45_000 });
  await expect(page.getByText('created and running')).toHaveCount(0);
  const state = (await engine.control('GET', '/_fake/state')) as { containers: unknown[]; volumes: { Name: string }[] };
  expect(state.containers).toHaveLength(0);
  expect(state.volumes.map((v) => v.Name)).toEqual(['zentrova-vol-shop']);
});

test('while no engine answers, the dialog and the panel show how to get one; Check Again finds it', async ({ page, boot, engine }) => {
  await engine.control('POST', '/_fake/down');
  await boot();
  await page.getByTestId('welcome').getByRole('button', { name: 'New Connection' }).click();
  const dialog = page.getByTestId('connection-dialog');
  await dialog.getByRole('region', { name: 'Local (Docker)' }).getByRole('button', { name: /Redis/ }).click();
  const unavailable = dialog.getByTestId('docker-unavailable');
  await expect(unavailable).toContainText('Docker is not running');
  await expect(unavailable).toContainText('Start Docker Desktop or Colima, then come back here.');
  await unavailable.getByRole('button', { name: 'Open Docker Panel' }).click();
  await expect(dialog).toBeHidden();

  const panel = page.getByTestId('docker-panel');
  const help = panel.getByTestId('docker-install-help');
  await expect(help).toContainText('Docker not detected');
  await expect(help).toContainText('Install Docker to run local database instances directly from Zentrova.');
  await expect(help).toContainText('brew install colima docker && colima start');
  await expect(help).toContainText('brew install orbstack');
  await expect(panel.getByTestId('docker-subtitle')).toHaveText('Local database instances via Docker');
  await screenshot(page, 'docker-install-help');

  await engine.control('POST', '/_fake/up');
  await help.getByRole('button', { name: 'Check Again' }).click();
  await expect(panel.getByText('No database instances')).toBeVisible();
  await expect(help).toBeHidden();
});

test('the open panel refreshes its list every 15 seconds, and stops when closed', async ({ page, boot, engine, tap }) => {
  await engine.control('POST', '/_fake/containers', managedContainer('orders', 'exited', '5433'));
  await engine.control('POST', '/_fake/containers', managedContainer('shop', 'running', '5434'));
  await page.clock.install();
  await tap.install(page);
  await boot();
  const listings = () => tap.callsOf('docker_list_environments').length;
  // The sidebar lists the instances once at start (for its status dots).
  await expect.poll(listings).toBe(1);
  // The page's clock also flows on its own: the jumps below count from what it reads, so the
  // seconds the steps take on a slow machine are not added to the 14 s the test skips.
  const pageNow = () => page.evaluate(() => Date.now());
  const pressed = await pageNow();

  await page.keyboard.press('Control+d');
  const panel = page.getByTestId('docker-panel');
  // Adopted from the engine's labels, running before stopped.
  await expect(panel.getByTestId('docker-subtitle')).toHaveText('1 running · 1 stopped');
  await expect(panel.getByTestId('environment-card')).toHaveText([/shop.*postgres:16 \| :5434/, /orders.*postgres:16 \| :5433/]);
  await expect.poll(listings).toBe(2);
  // The panel's own listing must have been answered before the engine changes behind it.
  await expect.poll(() => tap.answeredCallsOf('docker_list_environments').length).toBe(2);
  const answered = await pageNow();

  // Started outside the program: the panel sees it with its next refresh, due 15 s after the
  // panel opened (after `pressed`) and no later than 15 s after its listing was answered.
  await engine.control('POST', '/_fake/containers', managedContainer('cache', 'running', '5435'));
  await page.clock.fastForward(Math.max(0, pressed + 14_000 - (await pageNow())));
  await page.waitForTimeout(300);
  expect(listings()).toBe(2);
  await expect(panel.getByTestId('environment-card')).toHaveCount(2);
  await page.clock.fastForward(Math.max(0, answered + 15_000 - (await pageNow())) + 100);
  await expect(panel.getByTestId('docker-subtitle')).toHaveText('2 running · 1 stopped');
  expect(listings()).toBe(3);

  await page.keyboard.press('Escape');
  await expect(panel).toBeHidden();
  await page.clock.fastForward(45_000);
  await page.waitForTimeout(300);
  expect(listings()).toBe(3);
});

test('Start shows the instance running at once; when the engine refuses, the list shows the real state', async ({ page, boot, engine, tap }) => {
  await engine.control('POST', '/_fake/containers', managedContainer('orders', 'exited', '5433'));
  await tap.install(page);
  // The start call is held in the test, then refused as the engine would.
  let held: ((message: string) => void) | null = null;
  tap.answer(/^docker_start_environment$/, (call, t) => {
    held = (message) => t.fail(call, { message });
  });
  await boot();
  await page.keyboard.press('Control+d');
  const panel = page.getByTestId('docker-panel');
  const subtitle = panel.getByTestId('docker-subtitle');
  await expect(subtitle).toHaveText('0 running · 1 stopped');
  // The sidebar's listing at start and the panel's own are both in before the click.
  await expect.poll(() => tap.callsOf('docker_list_environments').length).toBe(2);
  await page.waitForTimeout(300);
  await panel.getByTestId('environment-card').getByRole('button', { name: 'Start' }).click();
  await expect(subtitle).toHaveText('1 running');
  await expect(page.getByRole('button', { name: 'Docker (Ctrl+D)' }).getByText('1', { exact: true })).toBeAttached();
  await expect.poll(() => held !== null).toBe(true);
  held!('Failed to start container: port is already allocated');
  await expect(page.getByTestId('toast').filter({ hasText: 'Failed to start container: port is already allocated' })).toBeVisible();
  await expect(subtitle).toHaveText('0 running · 1 stopped');
});

test('a double click on Stop stops that instance alone, though the list moves another one under the pointer', async ({ page, boot, engine, tap }) => {
  await engine.control('POST', '/_fake/containers', managedContainer('alpha', 'running', '5441'));
  await engine.control('POST', '/_fake/containers', managedContainer('beta', 'running', '5442'));
  await tap.install(page);
  await boot();
  await page.keyboard.press('Control+d');
  const panel = page.getByTestId('docker-panel');
  const subtitle = panel.getByTestId('docker-subtitle');
  await expect(subtitle).toHaveText('2 running');
  await expect.poll(() => tap.callsOf('docker_list_environments').length).toBe(2);
  const cards = panel.getByTestId('environment-card');
  const first = (await cards.first().getAttribute('aria-label'))!.replace(/ \(.*$/, '');
  // The stopped instance goes to the end of the list at once, which brings the other one's
  // Stop button under the pointer before the second click.
  await cards.first().getByRole('button', { name: 'Stop' }).dblclick();
  await expect(subtitle).toHaveText('1 running · 1 stopped');
  await expect.poll(() => tap.callsOf('docker_stop_environment').length).toBe(1);
  await page.waitForTimeout(300);
  expect(tap.callsOf('docker_stop_environment')).toHaveLength(1);
  const state = (await engine.control('GET', '/_fake/state')) as { containers: { Name: string; State: { Status: string } }[] };
  expect(state.containers.map((c) => [c.Name, c.State.Status]).sort()).toEqual([
    ['/zentrova-alpha', first === 'alpha' ? 'exited' : 'running'],
    ['/zentrova-beta', first === 'beta' ? 'exited' : 'running'],
  ]);
});
