// `zentrova --serve` restarted on the same data, in the same browser profile: without --port it
// serves on its last port again, so the page keeps its origin and what it keeps in the browser's
// local storage (here a saved filter preset). A port taken meanwhile gives way to a free one.

import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import type { BrowserContext, Page } from '@playwright/test';
import { expect, test } from './support/fixtures';
import { startBackend, type Backend } from './support/backend';
import { callBackend } from './support/shell';

const portOf = (backend: Backend) => Number(new URL(backend.url).port);

async function openItems(page: Page, backend: Backend) {
  await page.goto(backend.url);
  const sidebar = page.getByTestId('sidebar');
  await sidebar.getByRole('button', { name: 'Notes, not connected', exact: true }).click();
  await expect(sidebar.getByRole('button', { name: 'Notes, session active', exact: true })).toBeVisible();
  const tree = page.getByTestId('structure-tree');
  const main = tree.locator('[data-schema="main"]');
  const toggle = main.getByRole('button').first();
  if ((await toggle.getAttribute('aria-expanded')) !== 'true') await toggle.click();
  await tree.getByRole('button', { name: 'items', exact: true }).click();
  const viewer = page.getByTestId('table-viewer');
  await expect(viewer.getByTestId('data-grid')).toBeVisible();
  await viewer.getByRole('toolbar', { name: 'Table toolbar' }).getByRole('button', { name: /^Filter/ }).click();
  return viewer;
}

test('a filter preset saved before a restart of zentrova --serve is offered after it', async ({ playwright, launchOptions }) => {
  test.setTimeout(90_000);
  const root = mkdtempSync(path.join(tmpdir(), 'zentrova-e2e-restart-'));
  const profile = mkdtempSync(path.join(tmpdir(), 'zentrova-e2e-profile-'));
  const file = path.join(root, 'notes.db');
  execFileSync('sqlite3', [file, "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT); INSERT INTO items VALUES (1, 'alpha'), (2, 'beta');"]);
  const browse = () => playwright.chromium.launchPersistentContext(profile, { ...launchOptions, viewport: { width: 1280, height: 800 } });
  let backend: Backend | null = null;
  let context: BrowserContext | null = null;
  let blocker: ReturnType<typeof createServer> | null = null;
  try {
    backend = await startBackend({ root, port: null });
    const first = portOf(backend);
    await callBackend(backend, 'create_connection', {
      config: { name: 'Notes', driver: 'sqlite', host: '', port: 0, username: '', database: file, sslMode: 'disable', useSrv: false },
    });
    context = await browse();
    let page = context.pages()[0] ?? (await context.newPage());
    let viewer = await openItems(page, backend);
    await viewer.getByRole('button', { name: 'Add filter' }).click();
    await viewer.getByLabel('Filter 1 column').selectOption('name');
    await viewer.getByLabel('Filter 1 value', { exact: true }).fill('alp');
    await viewer.getByLabel('Filter 1 value', { exact: true }).press('Enter');
    await viewer.getByRole('button', { name: 'Save', exact: true }).click();
    await page.getByRole('dialog', { name: 'Save Filter' }).getByLabel('Preset name').press('Enter');
    await expect(viewer.getByTitle('Load from 1 saved filter')).toBeVisible();
    await context.close();
    context = null;
    await backend.stop();

    // The same data and the same profile: the same port, and the preset is there.
    backend = await startBackend({ root, port: null });
    expect(portOf(backend)).toBe(first);
    context = await browse();
    page = context.pages()[0] ?? (await context.newPage());
    viewer = await openItems(page, backend);
    await viewer.getByTitle('Load from 1 saved filter').click();
    await expect(page.getByRole('dialog', { name: 'Saved Filters' })).toContainText(/name . alp/);
    await context.close();
    context = null;
    await backend.stop();

    // The port taken by another program: a free one, kept for next time.
    blocker = createServer();
    await new Promise<void>((resolve) => blocker!.listen(first, '127.0.0.1', resolve));
    backend = await startBackend({ root, port: null });
    const second = portOf(backend);
    expect(second).not.toBe(first);
    await backend.stop();
    backend = await startBackend({ root, port: null });
    expect(portOf(backend)).toBe(second);
  } finally {
    await context?.close();
    await backend?.stop();
    blocker?.close();
    rmSync(root, { recursive: true, force: true });
    rmSync(profile, { recursive: true, force: true });
  }
});

test('two zentrova --serve running at once in one browser each keep their own session', async ({ browser }) => {
  const first = await startBackend();
  const second = await startBackend();
  const context = await browser.newContext();
  try {
    const a = await context.newPage();
    await a.goto(first.url);
    await expect(a.getByTestId('sidebar')).toBeVisible();
    const b = await context.newPage();
    await b.goto(second.url);
    await expect(b.getByTestId('sidebar')).toBeVisible();
    // What a page loads later (a view's code, a font) carries no token, only its session cookie.
    const loadsLater = (page: Page) =>
      page.evaluate(async () => {
        const entry = document.querySelector<HTMLScriptElement>('script[type="module"]')!.src;
        return (await fetch(entry, { cache: 'no-store' })).status;
      });
    expect(await loadsLater(a)).toBe(200);
    expect(await loadsLater(b)).toBe(200);
  } finally {
    await context.close();
    await first.stop();
    await second.stop();
  }
});
