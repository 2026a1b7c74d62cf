// Helpers of the workspace-shell browser tests: direct calls to the back end (to seed saved
// connections), the test PostgreSQL and SQLite fixtures, and screenshots (into docs/screenshots
// under `npm run screenshots`, else into a folder of the run's own, so a test run leaves the
// checkout as it found it).

import { execFileSync } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import WebSocket from 'ws';
import { expect, type Page } from '@playwright/test';
import { frontendDir, type Backend } from './backend';

export const screenshotDir = process.env.ZENTROVA_SCREENSHOTS
  ? path.resolve(frontendDir, '..', 'docs', 'screenshots')
  : mkdtempSync(path.join(tmpdir(), 'zentrova-screenshots-'));

export async function screenshot(page: Page, name: string): Promise<void> {
  await page.evaluate(() => document.fonts.ready);
  await page.waitForTimeout(450); // entry animations of dialogs and notifications
  await page.screenshot({ path: path.join(screenshotDir, `${name}.png`) });
}

/**
 * Closes every notification that can be dismissed, one at a time until none is left: a toast that
 * hides itself between being found and being clicked is not waited for.
 */
export async function dismissToasts(page: Page): Promise<void> {
  const close = page.getByTestId('toast').getByRole('button', { name: 'Dismiss notification' });
  await expect(async () => {
    if ((await close.count()) > 0) await close.first().click({ timeout: 1000 });
    expect(await close.count()).toBe(0);
  }).toPass({ timeout: 15_000 });
}

/** One command on the back end's own bridge, outside the page. */
export async function callBackend<T = unknown>(backend: Backend, cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const ws = new WebSocket(`${backend.origin.replace('http', 'ws')}/ipc?token=${backend.token}`);
  try {
    await new Promise<void>((resolve, reject) => {
      ws.once('open', () => resolve());
      ws.once('error', reject);
    });
    return await new Promise<T>((resolve, reject) => {
      ws.on('message', (data) => {
        const envelope = JSON.parse(data.toString()) as { id?: number; ok?: boolean; value?: unknown };
        if (envelope.id !== 1) return;
        if (envelope.ok) resolve(envelope.value as T);
        else reject(new Error(typeof envelope.value === 'string' ? envelope.value : JSON.stringify(envelope.value)));
      });
      ws.send(JSON.stringify({ id: 1, cmd, args }));
    });
  } finally {
    ws.close();
  }
}

export interface PgServer {
  host: string;
  port: number;
  user: string;
  secretUser: string;
  secretPassword: string;
}

export function pgServer(): PgServer | null {
  const port = process.env.ZENTROVA_TEST_PG_PORT;
  if (!port) return null;
  return {
    host: process.env.ZENTROVA_TEST_PG_HOST ?? '127.0.0.1',
    port: Number(port),
    user: process.env.ZENTROVA_TEST_PG_USER ?? 'postgres',
    secretUser: process.env.ZENTROVA_TEST_PG_SECRET_USER ?? 'zt_secret',
    secretPassword: process.env.ZENTROVA_TEST_PG_SECRET_PASSWORD ?? '',
  };
}

export function psql(pg: PgServer, database: string, sql: string): void {
  execFileSync('psql', ['-h', pg.host, '-p', String(pg.port), '-U', pg.user, '-d', database, '-q', '-v', 'ON_ERROR_STOP=1', '-c', sql], { stdio: 'pipe' });
}

/** What psql prints for `sql` unaligned and without headers ("a|b" a row, a line each), trimmed. */
export function psqlText(pg: PgServer, database: string, sql: string): string {
  return execFileSync('psql', ['-h', pg.host, '-p', String(pg.port), '-U', pg.user, '-d', database, '-v', 'ON_ERROR_STOP=1', '-qAt', '-c', sql], { encoding: 'utf8' }).trim();
}

/** Drops the test's own database on that server, ending its sessions, and makes it again empty. */
export function recreateDatabase(pg: PgServer, name: string): void {
  psql(pg, 'postgres', `DROP DATABASE IF EXISTS ${name} WITH (FORCE)`);
  psql(pg, 'postgres', `CREATE DATABASE ${name}`);
}

/** Opens a table from the structure tree (expanding its schema when needed) and waits for its viewer's grid. */
export async function openTableFromTree(page: Page, table: string, schema = 'public') {
  const tree = page.getByTestId('structure-tree');
  const node = tree.locator(`[data-schema="${schema}"]`);
  // The schemas come with the structure load that follows a connect: the back end answers its
  // three catalog calls at once, but on two busy cores the page took longer than the default
  // wait to have them and draw the tree.
  await expect(node).toBeVisible({ timeout: 30_000 });
  const toggle = node.getByRole('button').first();
  if ((await toggle.getAttribute('aria-expanded')) !== 'true') await toggle.click();
  await tree.getByRole('button', { name: table, exact: true }).click();
  const id = await page.getByRole('tab', { name: `${schema} / ${table}`, exact: true }).getAttribute('data-tab-id');
  const viewer = page.locator(`[data-testid="table-viewer"][data-tab-id="${id}"]`);
  // The grid comes with the table's first page, read from the server: on two busy cores that
  // read of a 100,000-row table took longer than the default wait for a state.
  await expect(viewer.getByTestId('data-grid')).toBeVisible({ timeout: 30_000 });
  return viewer;
}

/** A fresh database with a few tables in "public" and one more schema. */
export function createShopDatabase(pg: PgServer, name: string): void {
  psql(pg, 'postgres', `DROP DATABASE IF EXISTS ${name}`);
  psql(pg, 'postgres', `CREATE DATABASE ${name}`);
  psql(
    pg,
    name,
    [
      'CREATE TABLE customers (id serial PRIMARY KEY, name text NOT NULL)',
      'CREATE TABLE orders (id serial PRIMARY KEY, customer_id int REFERENCES customers(id), total numeric(10,2))',
      'CREATE TABLE order_items (order_id int REFERENCES orders(id), sku text, qty int)',
      "COMMENT ON TABLE orders IS 'Customer orders'",
      'CREATE VIEW big_orders AS SELECT * FROM orders WHERE total > 100',
      'CREATE FUNCTION calc_total(o integer) RETURNS numeric LANGUAGE sql AS $$ SELECT sum(qty)::numeric FROM order_items WHERE order_id = o $$',
      'CREATE SCHEMA sales',
      'CREATE TABLE sales.invoices (id serial PRIMARY KEY, amount numeric)',
      `GRANT ALL ON ALL TABLES IN SCHEMA public TO ${pg.secretUser}`,
    ].join('; '),
  );
}

/** A SQLite file with two tables, made with the sqlite3 tool. */
export function createSqliteFile(): string {
  const dir = mkdtempSync(path.join(tmpdir(), 'zentrova-sqlite-'));
  const file = path.join(dir, 'inventory.db');
  execFileSync('sqlite3', [file, 'CREATE TABLE products (id INTEGER PRIMARY KEY, name TEXT); CREATE TABLE stock (product_id INTEGER, qty INTEGER);']);
  return file;
}

export function postgresUrl(pg: PgServer, database: string, user = pg.user, port = pg.port): string {
  return `postgresql://${user}@${pg.host}:${port}/${database}?sslmode=disable`;
}

export function connectionConfig(pg: PgServer, name: string, database: string, extra: Record<string, unknown> = {}) {
  return { name, driver: 'postgresql', host: pg.host, port: pg.port, username: pg.user, database, sslMode: 'disable', useSrv: false, color: '#58a6ff', ...extra };
}

/** The query editor of the only query tab. */
export const editorArea = (page: Page) => page.getByTestId('code-editor');

/** Replaces the query editor's whole text with `text`. */
export async function typeQuery(page: Page, text: string): Promise<void> {
  await editorArea(page).locator('.view-lines').click();
  await page.keyboard.press('Control+A');
  await page.keyboard.press('Delete');
  await page.keyboard.insertText(text);
}
