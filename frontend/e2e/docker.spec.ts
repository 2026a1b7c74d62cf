// Local database instances against the real back end and the fake container engine on a Unix
// socket: creating one from the connection dialog with its pull progress, then listing,
// stopping, starting and deleting it in the Docker panel.

import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { test as base, expect } from './support/fixtures';
import { frontendDir, startBackend, type Backend } from './support/backend';
import { screenshot } from './support/shell';

async function startFakeEngine(): Promise<{ socket: string; stop(): Promise<void> }> {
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
  return {
    socket,
    stop: async () => {
      child.kill('SIGTERM');
      await new Promise((r) => child.once('exit', r));
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

const test = base.extend<{ backend: Backend }>({
  backend: async ({}, use) => {
    const engine = await startFakeEngine();
    const backend = await startBackend({ env: { DOCKER_HOST: `unix://${engine.socket}` } });
    await use(backend);
    await backend.stop();
    await engine.stop();
  },
});

test('a local PostgreSQL is created from the dialog, then stopped, started and deleted in the panel', async ({ page, boot }) => {
  test.setTimeout(90_000);
  await boot();
  await page.getByTestId('welcome').getByRole('button', { name: 'New Connection' }).click();
  const dialog = page.getByTestId('connection-dialog');
  await dialog.getByRole('region', { name: 'Local (Docker)' }).getByRole('button', { name: /PostgreSQL/ }).click();
  const step = dialog.getByTestId('local-instance-step');
  await expect(step.getByRole('combobox', { name: 'Version' })).toHaveValue('17');
  await expect(step.getByRole('option', { name: '17 (latest)' })).toBeAttached();
  const password = await step.getByLabel('Password', { exact: true }).inputValue();
  expect(password).toMatch(/^[A-Za-z0-9]{20}$/);
  await step.getByRole('textbox', { name: 'Name' }).fill('My Shop');
  await screenshot(page, 'connection-dialog-local-instance');
  await dialog.getByRole('button', { name: 'Create & Start' }).click();
  await expect(page.getByText('Database "My Shop" created and running!')).toBeVisible({ timeout: 45_000 });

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
  await page.keyboard.press('Escape');
  await expect(panel).toBeHidden();
});
