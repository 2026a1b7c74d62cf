// A name holding a right-to-left override ("\u202Eevil.exe" reads "exe.live") shows reversed
// itself, but must not reorder the words around it: Chromium lays the texts out here, and the
// order its glyphs are drawn in is compared with the text's own order.

import { testWithOwnBackend as test, expect } from './support/fixtures';
import { callBackend, connectionConfig, createSqliteFile, openTableFromTree, pgServer, psql } from './support/shell';
import type { Locator, Page } from '@playwright/test';

const SPOOF = '\u202Eevil.exe';
const SHOWN = 'exe.live';

/**
 * The characters of an element as drawn, left to right and line by line, and the same text in
 * its own order with the name as it shows; white space and format characters left out.
 */
async function drawnAndExpected(locator: Locator): Promise<[string, string]> {
  const [drawn, text] = await locator.evaluate((root) => {
    const boxes: { ch: string; x: number; y: number }[] = [];
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const value = node.textContent ?? '';
      for (let i = 0; i < value.length; i++) {
        if (/[\s\u200e\u200f\u202a-\u202e\u2066-\u2069]/.test(value[i])) continue;
        const range = document.createRange();
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        const box = range.getBoundingClientRect();
        if (box.width > 0) boxes.push({ ch: value[i], x: box.left + box.width / 2, y: Math.round(box.top / 4) });
      }
    }
    boxes.sort((a, b) => a.y - b.y || a.x - b.x);
    return [boxes.map((b) => b.ch).join(''), root.textContent ?? ''];
  });
  const strip = (s: string) => s.replace(/[\s\u200e\u200f\u202a-\u202e\u2066-\u2069]/g, '');
  return [drawn, strip(text.split(SPOOF).join(SHOWN))];
}

async function expectDrawnInOrder(locator: Locator) {
  await expect(locator).toBeVisible();
  const [drawn, expected] = await drawnAndExpected(locator);
  expect(expected).toContain(SHOWN);
  expect(drawn).toBe(expected);
}

const sidebarRow = (page: Page, name: string, state = 'not connected') => page.getByTestId('sidebar').getByRole('button', { name: `${name}, ${state}`, exact: true });

test('a name with a right-to-left override reorders nothing around it in the sidebar, dialogs, tabs and quick open', async ({ page, boot, backend }) => {
  const config = (name: string) => ({ name, driver: 'sqlite', host: '', port: 0, username: '', database: createSqliteFile(), sslMode: 'disable', useSrv: false });
  await callBackend(backend, 'create_connection', { config: config(SPOOF) });
  await callBackend(backend, 'create_connection', { config: config('Plain') });
  await boot();

  // The delete question.
  const row = sidebarRow(page, SPOOF);
  await row.hover();
  await row.getByRole('button', { name: 'Delete' }).click();
  const dialog = page.getByRole('alertdialog');
  await expectDrawnInOrder(dialog.getByText('Are you sure you want to delete'));
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  await expect(dialog).toBeHidden();

  // A tab of the connection, its menu and its row in quick open.
  await sidebarRow(page, SPOOF).click();
  await expect(sidebarRow(page, SPOOF, 'session active')).toBeVisible();
  await page.getByTestId('no-tabs').getByRole('button', { name: 'New query' }).click();
  await page.getByTestId('tab').first().click({ button: 'right' });
  await expectDrawnInOrder(page.getByTestId('tab-menu').getByRole('menuitem', { name: /^Close workspace/ }));
  await page.keyboard.press('Escape');
  await expect(page.getByTestId('tab-menu')).toBeHidden();

  await page.keyboard.press('Control+t');
  const palette = page.getByTestId('quick-open');
  await expectDrawnInOrder(palette.getByText(/^Current tab/));
  await palette.getByRole('textbox', { name: 'Quick open search' }).fill('products');
  await expectDrawnInOrder(palette.getByTestId('quick-open-row').filter({ hasText: 'products' }).getByText(/Table$/));

  // The table's tab and its tooltip, which names the connection before the schema.
  await page.keyboard.press('Enter');
  await expect(palette).toBeHidden();
  const tableTab = page.getByTestId('tab').filter({ hasText: 'products' });
  await tableTab.hover();
  await expectDrawnInOrder(page.locator('[data-radix-popper-content-wrapper]').getByText(/^Table · /));

  // The notice of its delete.
  await page.mouse.move(0, 0);
  await sidebarRow(page, SPOOF, 'session active').hover();
  await sidebarRow(page, SPOOF, 'session active').getByRole('button', { name: 'Delete' }).click();
  await page.getByRole('alertdialog').getByRole('button', { name: 'Delete' }).click();
  await expectDrawnInOrder(page.getByTestId('toast').getByText(/^Deleted/));
});

const pg = pgServer();

test('a database and a schema with a right-to-left override reorder nothing around them in notices, the workspace tooltip and the all-tabs menu', async ({ page, boot, backend, tap }) => {
  test.skip(!pg, 'needs the PostgreSQL that scripts/test starts (ZENTROVA_TEST_PG_PORT)');
  const tables = ['t1', 't2', 't3', 't4', 't5', 't6'];
  psql(pg!, 'postgres', `DROP DATABASE IF EXISTS "${SPOOF}" WITH (FORCE)`);
  psql(pg!, 'postgres', `CREATE DATABASE "${SPOOF}"`);
  psql(pg!, SPOOF, [`CREATE SCHEMA "${SPOOF}"`, ...tables.map((t) => `CREATE TABLE "${SPOOF}".${t} (id int)`)].join('; '));
  await callBackend(backend, 'create_connection', { config: connectionConfig(pg!, SPOOF, SPOOF) });
  await callBackend(backend, 'create_connection', { config: { name: 'Plain', driver: 'sqlite', host: '', port: 0, username: '', database: createSqliteFile(), sslMode: 'disable', useSrv: false } });
  await tap.install(page);
  tap.answer(/^connect_to_database$/, (call, t) => t.fail(call, { message: 'KEYCHAIN_DENIED: The user denied access' }));
  await page.setViewportSize({ width: 900, height: 800 });
  await boot();

  // The keychain notice names the connection.
  await sidebarRow(page, SPOOF).click();
  await expectDrawnInOrder(page.getByTestId('toast').getByText(/^The system denied access/));
  tap.clear();

  // Two workspaces: the connection's with enough tables open to overflow its strip, and Plain's.
  await sidebarRow(page, 'Plain').click();
  await page.getByTestId('no-tabs').getByRole('button', { name: 'New query' }).click();
  await sidebarRow(page, SPOOF).click();
  await expect(sidebarRow(page, SPOOF, 'session active')).toBeVisible();
  for (const table of tables) await openTableFromTree(page, table, SPOOF);

  await page.getByRole('button', { name: 'Show all tabs in this workspace' }).click();
  await expectDrawnInOrder(page.getByRole('menu').getByRole('menuitem', { name: /t6$/ }));
  await page.keyboard.press('Escape');

  await page.getByTestId('workspace-button').filter({ hasText: 'exe' }).hover();
  const tooltip = page.locator('[data-radix-popper-content-wrapper]');
  await expectDrawnInOrder(tooltip.getByText(/^postgresql · /));
  await expectDrawnInOrder(tooltip.getByText(/evil\.exe \/t6$/));
});
