// The workspace shell as a new user meets it, against the real back end, the run's PostgreSQL
// and keyring, and a real SQLite file: adding connections by URL, connecting, the structure tree,
// folders by drag and drop, tabs and workspaces, quick open and the keyboard.

// Every test gets its own back end and data directory.
import { testWithOwnBackend as test, expect } from './support/fixtures';
import { startBackend } from './support/backend';
import { callBackend, connectionConfig, createShopDatabase, createSqliteFile, dismissToasts, pgServer, postgresUrl, screenshot } from './support/shell';
import type { Page } from '@playwright/test';

const pg = pgServer();

test.skip(!pg, 'needs the PostgreSQL that scripts/test starts (ZENTROVA_TEST_PG_PORT)');

let dbCounter = 0;
function freshDatabase(): string {
  const name = `shop_${process.pid}_${++dbCounter}`;
  createShopDatabase(pg!, name);
  return name;
}

const sidebar = (page: Page) => page.getByTestId('sidebar');
const row = (page: Page, name: string, state: 'not connected' | 'session active' = 'not connected') => sidebar(page).getByRole('button', { name: `${name}, ${state}`, exact: true });

test.describe('workspace shell', () => {
  test('a new user adds a PostgreSQL connection by URL, tests it, saves it, connects and browses', async ({ page, boot }) => {
    const db = freshDatabase();
    await page.setViewportSize({ width: 1280, height: 800 });
    await boot();
    const welcome = page.getByTestId('welcome');
    await expect(welcome).toBeVisible();
    await expect(welcome.getByTestId('shortcut-hints')).toHaveText(/Ctrl\+T\s*Search\s*Ctrl\+K\s*AI\s*Ctrl\+B\s*Sidebar/);
    await expect(page.getByRole('button', { name: 'Collapse sidebar (Ctrl+B)' })).toBeVisible();
    expect(await page.locator('body').innerText()).not.toContain('⌘');
    await screenshot(page, 'welcome');

    await welcome.getByRole('button', { name: 'New Connection' }).click();
    const dialog = page.getByTestId('connection-dialog');
    await expect(dialog.getByText('Choose a database to connect')).toBeVisible();
    await expect(dialog.getByRole('region', { name: 'Local (Docker)' }).getByText('DOCKER').first()).toBeVisible();
    await page.waitForTimeout(300);
    await screenshot(page, 'dialog-catalogue');
    await dialog.getByRole('region', { name: 'Relational' }).getByRole('button', { name: /PostgreSQL/ }).click();

    const url = dialog.getByRole('textbox', { name: 'Connection URL' });
    await url.fill('localhost:5432');
    await expect(dialog.getByRole('alert')).toHaveText('URL must start with postgresql://, redis://, rediss://, mongodb://, mongodb+srv://, or sqlite://');
    await url.fill(postgresUrl(pg!, db));
    const summary = dialog.getByTestId('url-summary');
    await expect(summary).toContainText(`${pg!.host}:${pg!.port}`);
    await expect(summary).toContainText(db);
    await dialog.getByRole('textbox', { name: 'Name' }).fill('Shop');
    await dialog.getByRole('button', { name: 'Test' }).click();
    await expect(dialog.getByTestId('test-result')).toHaveText('✓ Connection successful!');
    await expect(dialog.getByTestId('keyring-note')).toHaveText(/Stored securely\. Saved in your system keyring and encrypted by your system — never as plain text\./);
    await screenshot(page, 'dialog-url');

    // A closed port: the server's (here the client library's) own text.
    await url.fill(postgresUrl(pg!, db, pg!.user, 1));
    await expect(dialog.getByRole('textbox', { name: 'Name' })).toHaveValue('Shop');
    await expect(summary).toContainText(`${pg!.host}:1`);
    await dialog.getByRole('button', { name: 'Test' }).click();
    await expect(dialog.getByTestId('test-result')).toContainText(/refused/i);
    await screenshot(page, 'dialog-test-failed');

    await url.fill(postgresUrl(pg!, db));
    await expect(summary).toContainText(`${pg!.host}:${pg!.port}`);
    await dialog.getByRole('button', { name: 'Create' }).click();
    await expect(dialog).toBeHidden();

    await row(page, 'Shop').click();
    await expect(page.getByTestId('toast').filter({ hasText: 'Connected to Shop' })).toBeVisible();
    const tree = page.getByTestId('structure-tree');
    await expect(tree.locator('[data-schema="public"]')).toBeVisible();
    await tree.locator('[data-schema="public"]').getByRole('button').first().click();
    await expect(tree.getByRole('button', { name: 'orders', exact: true })).toBeVisible();
    await expect(page.getByTestId('no-tabs')).toBeVisible();
    await expect(page.getByTestId('no-tabs').getByTestId('shortcut-hints')).toHaveText(/Ctrl\+T\s*Search\s*Ctrl\+B\s*Sidebar\s*Ctrl\+K\s*AI/);

    // Other schemas load when expanded, once.
    await tree.locator('[data-schema="sales"]').getByRole('button').first().click();
    await expect(tree.getByRole('button', { name: 'invoices', exact: true })).toBeVisible();
    await dismissToasts(page);
    await screenshot(page, 'no-tabs');

    await tree.getByRole('button', { name: 'orders', exact: true }).click({ button: 'right' });
    await expect(page.getByTestId('object-menu')).toBeVisible();
    await screenshot(page, 'tree-menu');
    await page.keyboard.press('Escape');
  });

  test('a role behind a password opens the prompt and connects with the typed password', async ({ page, boot, backend }) => {
    const db = freshDatabase();
    await callBackend(backend, 'create_connection', { config: connectionConfig(pg!, 'Secret', db, { username: pg!.secretUser }) });
    await boot();
    await row(page, 'Secret').click();
    const prompt = page.getByRole('dialog', { name: 'Authentication Required' });
    await expect(prompt).toBeVisible();
    await expect(prompt.getByRole('textbox', { name: 'Database password' })).toBeFocused();
    await expect(prompt.getByRole('button', { name: 'Connect' })).toBeDisabled();
    await prompt.getByRole('textbox', { name: 'Database password' }).fill(pg!.secretPassword);
    await screenshot(page, 'password-prompt');
    await prompt.getByRole('button', { name: 'Connect' }).click();
    await expect(page.getByTestId('toast').filter({ hasText: 'Connected to Secret' })).toBeVisible();
    await expect(row(page, 'Secret', 'session active')).toBeVisible();
    await expect(page.getByTestId('structure-tree').locator('[data-schema="public"]')).toBeVisible();
  });

  test('Test tests what the fields show when clicked; in Edit Connection an empty password field tests the stored one', async ({ page, boot, backend }) => {
    const db = freshDatabase();
    await callBackend(backend, 'create_connection', { config: connectionConfig(pg!, 'Secret', db, { username: pg!.secretUser, password: pg!.secretPassword }) });
    await boot();

    // A URL typed over one already parsed, and Test pressed at once: the new URL is the one tested.
    await sidebar(page).getByRole('button', { name: 'New Connection' }).click();
    const dialog = page.getByTestId('connection-dialog');
    await dialog.getByRole('region', { name: 'Relational' }).getByRole('button', { name: /PostgreSQL/ }).click();
    const url = dialog.getByRole('textbox', { name: 'Connection URL' });
    await url.fill(postgresUrl(pg!, db, pg!.user, 1));
    await expect(dialog.getByTestId('url-summary')).toContainText(`${pg!.host}:1`);
    await url.fill(postgresUrl(pg!, db));
    await dialog.getByRole('button', { name: 'Test' }).click();
    await expect(dialog.getByTestId('test-result')).toHaveText('✓ Connection successful!');
    await expect(dialog.getByTestId('url-summary')).toContainText(`${pg!.host}:${pg!.port}`);
    await page.waitForTimeout(1000); // past the delayed parse of the same text: the message stays
    await expect(dialog.getByTestId('test-result')).toHaveText('✓ Connection successful!');
    await dialog.getByRole('button', { name: 'Cancel' }).click();

    await row(page, 'Secret').click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Edit' }).click();
    await expect(dialog.getByText('Edit Connection')).toBeVisible();
    await expect(dialog.getByPlaceholder('••••••••')).toHaveValue('');
    await dialog.getByRole('button', { name: 'Test' }).click();
    await expect(dialog.getByTestId('test-result')).toHaveText('✓ Connection successful!');
    // A typed password is tested as typed.
    await dialog.getByPlaceholder('••••••••').fill('wrong');
    await dialog.getByRole('button', { name: 'Test' }).click();
    await expect(dialog.getByTestId('test-result')).toContainText('password authentication failed');
  });

  test('without a file dialog (the served page) Browse puts the caret in the path field', async ({ page, boot }) => {
    await boot();
    await sidebar(page).getByRole('button', { name: 'New Connection' }).click();
    const dialog = page.getByTestId('connection-dialog');
    await dialog.getByRole('button', { name: /SQLite/ }).click();
    await dialog.getByRole('button', { name: 'Browse for file' }).click();
    const field = dialog.getByRole('textbox', { name: 'Database File' });
    await expect(field).toBeFocused();
    await expect(dialog.getByRole('status')).toHaveText("No file dialog is available here: type the file's path in the field above.");
    await page.keyboard.type('/tmp/typed.db');
    await expect(field).toHaveValue('/tmp/typed.db');
  });

  test('a SQLite file chosen in the file dialog lists "main"', async ({ page, boot, tap }) => {
    const file = createSqliteFile();
    await tap.install(page);
    tap.answer(/^plugin:dialog\|open$/, (call, t) => t.reply(call, file));
    await boot();
    await sidebar(page).getByRole('button', { name: 'New Connection' }).click();
    const dialog = page.getByTestId('connection-dialog');
    await dialog.getByRole('button', { name: /SQLite/ }).click();
    await dialog.getByRole('button', { name: 'Browse for file' }).click();
    await expect(dialog.getByRole('textbox', { name: 'Database File' })).toHaveValue(file);
    await expect(dialog.getByRole('textbox', { name: 'Name' })).toHaveValue('inventory.db');
    expect(tap.callsOf('plugin:dialog|open')[0].args).toMatchObject({ options: { title: 'Select SQLite database file', multiple: false } });
    await expect(dialog.getByTestId('keyring-note')).toHaveCount(0);
    await dialog.getByRole('button', { name: 'Create' }).click();
    await row(page, 'inventory.db').click();
    const tree = page.getByTestId('structure-tree');
    await expect(tree.locator('[data-schema="main"]')).toBeVisible();
    await tree.locator('[data-schema="main"]').getByRole('button').first().click();
    await expect(tree.getByRole('button', { name: 'products', exact: true })).toBeVisible();
  });
});

interface StoredConnection {
  id: string;
  name: string;
  folderId?: string | null;
  sortOrder: number;
}

/** A pointer drag by the row's handle; the target is measured once the drag has started (strips may shift the rows). */
async function dragTo(page: Page, handleName: string, target: () => Promise<{ x: number; y: number }>, hold?: (page: Page) => Promise<void>) {
  const handleRow = sidebar(page).getByRole('button', { name: handleName, exact: true });
  await handleRow.locator('xpath=..').hover();
  const box = (await handleRow.boundingBox())!;
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  for (let i = 1; i <= 5; i++) await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2 + i * 3);
  const point = await target();
  await page.mouse.move(point.x, point.y, { steps: 12 });
  if (hold) await hold(page);
  await page.mouse.up();
}

async function centre(page: Page, testId: string, attr: string, value: string) {
  const box = (await sidebar(page).locator(`[data-testid="${testId}"][${attr}="${value}"]`).boundingBox())!;
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

test.describe('folders', () => {
  test('connections dragged into folders by pointer and keyboard stay there after a restart; same-folder drops only reorder', async ({ page, tap }) => {
    const root = (await import('node:fs')).mkdtempSync((await import('node:path')).join((await import('node:os')).tmpdir(), 'zentrova-e2e-keep-'));
    let backend = await startBackend({ root });
    try {
      const db = freshDatabase();
      const shop = await callBackend<StoredConnection>(backend, 'create_connection', { config: connectionConfig(pg!, 'Shop', db) });
      const other = await callBackend<StoredConnection>(backend, 'create_connection', { config: connectionConfig(pg!, 'Other', db, { color: '#3fb950' }) });
      await callBackend<StoredConnection>(backend, 'create_connection', { config: connectionConfig(pg!, 'Billing', db, { color: '#db61a2' }) });
      const prod = await callBackend<{ id: string }>(backend, 'create_folder', { config: { name: 'Prod' } });
      const archive = await callBackend<{ id: string }>(backend, 'create_folder', { config: { name: 'Archive' } });
      await tap.install(page);
      await page.goto(backend.url);
      await expect(row(page, 'Shop')).toBeVisible();

      // Pointer: Shop onto the Prod folder, with a look at the list while dragging.
      await dragTo(page, 'Drag Shop', () => centre(page, 'folder-row', 'data-folder-id', prod.id), async (p) => {
        await expect(sidebar(p).getByText('Drop here')).toBeVisible();
        await screenshot(p, 'sidebar-dragging');
      });
      await expect.poll(async () => (await callBackend<StoredConnection[]>(backend, 'get_connections')).find((c) => c.id === shop.id)?.folderId).toBe(prod.id);
      await expect(sidebar(page).locator(`[data-connection-id="${shop.id}"]`)).toHaveClass(/pl-6/);

      // Keyboard: Other's handle, Space, down onto the Archive folder, Space.
      await sidebar(page).getByRole('button', { name: 'Drag Other', exact: true }).focus();
      await page.keyboard.press('Space');
      for (let i = 0; i < 8; i++) {
        await page.keyboard.press('ArrowDown');
        // The highlight follows the drag a frame or two later.
        const reached = await expect(sidebar(page).locator(`[data-folder-id="${archive.id}"]`))
          .toHaveAttribute('data-drop-target', 'true', { timeout: 400 })
          .then(() => true)
          .catch(() => false);
        if (reached) break;
      }
      await page.keyboard.press('Space');
      await expect.poll(async () => (await callBackend<StoredConnection[]>(backend, 'get_connections')).find((c) => c.id === other.id)?.folderId).toBe(archive.id);

      // A failed move puts the row back where it was.
      tap.answer(/^move_connection$/, (call, t) => t.fail(call, { message: 'database is locked' }));
      const billingBefore = await sidebar(page).locator('[data-testid="connection-row"]').evaluateAll((rows) => rows.map((r) => r.getAttribute('data-connection-id')));
      await dragTo(page, 'Drag Billing', () => centre(page, 'folder-row', 'data-folder-id', prod.id));
      await expect.poll(() => tap.callsOf('move_connection').length).toBe(3);
      await expect
        .poll(() => sidebar(page).locator('[data-testid="connection-row"]').evaluateAll((rows) => rows.map((r) => r.getAttribute('data-connection-id'))))
        .toEqual(billingBefore);
      await dismissToasts(page);
      await page.waitForTimeout(1000);
      await screenshot(page, 'sidebar-folders');

      // Restart on the same data: the folders hold their connections.
      await backend.stop();
      backend = await startBackend({ root });
      await page.goto(backend.url);
      await expect(sidebar(page).locator(`[data-connection-id="${shop.id}"]`)).toHaveClass(/pl-6/);
      const stored = await callBackend<StoredConnection[]>(backend, 'get_connections');
      expect(stored.find((c) => c.id === shop.id)?.folderId).toBe(prod.id);
      expect(stored.find((c) => c.id === other.id)?.folderId).toBe(archive.id);
      expect(stored.find((c) => c.name === 'Billing')?.folderId ?? null).toBeNull();
    } finally {
      await backend.stop();
      (await import('node:fs')).rmSync(root, { recursive: true, force: true });
    }
  });

  test('a drop on a connection of the same folder calls only reorder_connections; folders reorder at once', async ({ page, boot, backend, tap }) => {
    const db = freshDatabase();
    const prod = await callBackend<{ id: string }>(backend, 'create_folder', { config: { name: 'Prod' } });
    const staging = await callBackend<{ id: string }>(backend, 'create_folder', { config: { name: 'Staging' } });
    for (const name of ['Alpha', 'Beta', 'Gamma']) {
      const c = await callBackend<StoredConnection>(backend, 'create_connection', { config: connectionConfig(pg!, name, db) });
      await callBackend(backend, 'move_connection', { request: { connectionId: c.id, folderId: prod.id } });
    }
    await tap.install(page);
    await boot();
    await expect(row(page, 'Gamma')).toBeVisible();
    const names = () => sidebar(page).locator('[data-testid="connection-row"] > [role="button"]').evaluateAll((els) => els.map((e) => e.getAttribute('aria-label')?.split(',')[0]));
    expect(await names()).toEqual(['Alpha', 'Beta', 'Gamma']);
    await dragTo(page, 'Drag Alpha', async () => {
      await expect(sidebar(page).getByText('Remove from folder')).toBeVisible();
      const gamma = (await sidebar(page).getByRole('button', { name: 'Gamma, not connected' }).boundingBox())!;
      return { x: gamma.x + gamma.width / 2, y: gamma.y + gamma.height / 2 };
    });
    await expect.poll(names).toEqual(['Beta', 'Gamma', 'Alpha']);
    expect(tap.callsOf('reorder_connections')).toHaveLength(1);
    expect(tap.callsOf('move_connection')).toHaveLength(0);

    // Folders: Staging dragged onto Prod moves above it in the list at once.
    const folderNames = () => sidebar(page).locator('[data-testid="folder-row"]').evaluateAll((els) => els.map((e) => e.textContent?.trim().split(/\d/)[0]));
    expect(await folderNames()).toEqual(['Prod', 'Staging']);
    await dragTo(page, 'Drag folder Staging', () => centre(page, 'folder-row', 'data-folder-id', prod.id));
    await expect.poll(folderNames).toEqual(['Staging', 'Prod']);
    expect(tap.callsOf('reorder_folders')[0].args).toEqual({ request: { folderIds: [staging.id, prod.id] } });
    await page.reload();
    await expect.poll(folderNames).toEqual(['Staging', 'Prod']);
  });
});

async function connectAndOpen(page: Page, name: string, tables: string[]) {
  await row(page, name).click();
  await expect(row(page, name, 'session active')).toBeVisible();
  const tree = page.getByTestId('structure-tree');
  const publicNode = tree.locator('[data-schema="public"]');
  await expect(publicNode).toBeVisible();
  if ((await publicNode.getByRole('button').first().getAttribute('aria-expanded')) !== 'true') await publicNode.getByRole('button').first().click();
  for (const table of tables) await tree.getByRole('button', { name: table, exact: true }).click();
}

const layer = (page: Page, tabId: string) => page.locator(`[data-testid="tab-layer"][data-tab-id="${tabId}"]`);
const tabIdOf = (page: Page, label: string) => page.getByRole('tab', { name: label, exact: true }).getAttribute('data-tab-id');
const mark = (page: Page, tabId: string) =>
  page.evaluate((id) => {
    (document.querySelector(`[data-testid="tab-layer"][data-tab-id="${id}"]`) as HTMLElement & { __mark?: boolean }).__mark = true;
  }, tabId);
const marked = (page: Page, tabId: string) =>
  page.evaluate((id) => (document.querySelector(`[data-testid="tab-layer"][data-tab-id="${id}"]`) as (HTMLElement & { __mark?: boolean }) | null)?.__mark === true, tabId);

test.describe('tabs, workspaces, quick open and keys', () => {
  test('views survive tab and workspace switches, are new after the empty state; hidden layers are inert', async ({ page, boot, backend }) => {
    const db = freshDatabase();
    await callBackend(backend, 'create_connection', { config: connectionConfig(pg!, 'Shop', db) });
    await callBackend(backend, 'create_connection', { config: connectionConfig(pg!, 'Depot', db, { color: '#d29922' }) });
    await boot();
    await connectAndOpen(page, 'Shop', ['orders', 'customers']);
    await expect(page.getByRole('tablist', { name: 'Open tabs' }).getByRole('tab')).toHaveCount(2);
    await expect(page.getByRole('navigation', { name: 'Connection workspaces' })).toHaveCount(0);
    const orders = (await tabIdOf(page, 'public / orders'))!;
    const customers = (await tabIdOf(page, 'public / customers'))!;
    await expect(layer(page, customers).getByTestId('table-viewer')).toBeVisible();
    await page.getByRole('tab', { name: 'public / orders' }).click();

    // Depot connects without tabs first: that empty state removes the views, then its tab brings them back.
    await connectAndOpen(page, 'Depot', ['order_items']);
    await mark(page, orders);
    await mark(page, customers);
    const workspaces = page.getByRole('navigation', { name: 'Connection workspaces' });
    await expect(workspaces.getByTestId('workspace-button')).toHaveCount(2);
    const items = (await tabIdOf(page, 'public / order_items'))!;
    for (const id of [orders, customers]) {
      await expect(layer(page, id)).toHaveAttribute('inert', '');
      await expect(layer(page, id)).toHaveAttribute('aria-hidden', 'true');
    }
    await expect(layer(page, items)).not.toHaveAttribute('inert', '');
    await dismissToasts(page);
    await page.mouse.move(700, 400);
    await screenshot(page, 'two-workspaces');

    // Keyboard: Control+1 is the first workspace, Control+Tab walks its tabs.
    await page.keyboard.press('Control+1');
    await expect(page.getByRole('tab', { name: 'public / orders' })).toHaveAttribute('aria-selected', 'true');
    await page.keyboard.press('Control+Tab');
    await expect(page.getByRole('tab', { name: 'public / customers' })).toHaveAttribute('aria-selected', 'true');
    await page.keyboard.press('Control+Tab');
    await expect(page.getByRole('tab', { name: 'public / orders' })).toHaveAttribute('aria-selected', 'true');
    await workspaces.getByTestId('workspace-button').nth(1).click();
    await expect(page.getByRole('tab', { name: 'public / order_items' })).toHaveAttribute('aria-selected', 'true');
    expect(await marked(page, orders)).toBe(true);
    expect(await marked(page, customers)).toBe(true);

    // Ctrl+W closes the active tab; Shop's workspace takes over with its views alive.
    await page.keyboard.press('Control+w');
    await expect(page.getByRole('tab', { name: 'public / customers' })).toHaveAttribute('aria-selected', 'true');
    expect(await marked(page, orders)).toBe(true);
    // Depot, connected and without tabs, shows its empty state: every view goes.
    await row(page, 'Depot', 'session active').click();
    await expect(page.getByTestId('no-tabs')).toBeVisible();
    await expect(page.getByTestId('tab-layer')).toHaveCount(0);
    await page.getByTestId('structure-tree').getByRole('button', { name: 'order_items', exact: true }).click();
    await expect(page.getByRole('tab', { name: 'public / order_items' })).toHaveAttribute('aria-selected', 'true');
    // Every tab shown before gets a fresh view at once.
    await expect(layer(page, orders)).toHaveCount(1);
    expect(await marked(page, orders)).toBe(false);
    expect(await marked(page, customers)).toBe(false);
  });

  test('Ctrl+T, "orders", Enter opens "public / orders"; Ctrl+W in the text box keeps the tab; Ctrl+B and Ctrl+K', async ({ page, boot, backend }) => {
    const db = freshDatabase();
    await callBackend(backend, 'create_connection', { config: connectionConfig(pg!, 'Shop', db) });
    await boot();
    await connectAndOpen(page, 'Shop', ['customers']);
    await page.keyboard.press('Control+t');
    const palette = page.getByRole('dialog', { name: 'Quick open: connections, tabs, actions, and catalog' });
    const box = palette.getByRole('textbox', { name: 'Quick open search' });
    await expect(box).toBeFocused();
    await expect(palette.getByRole('group', { name: 'Quick actions' })).toBeVisible();
    await dismissToasts(page);
    await screenshot(page, 'quick-open');
    await box.pressSequentially('ord');
    await expect(palette.getByRole('group', { name: 'Tables' }).getByRole('option').filter({ hasText: /^orders/ })).toHaveCount(1);
    await screenshot(page, 'quick-open-filtered');
    await page.keyboard.press('Control+w');
    await expect(page.getByRole('tab', { name: 'public / customers' })).toBeVisible();
    await box.fill('orders');
    await page.keyboard.press('Enter');
    await expect(palette).toHaveCount(0);
    await expect(page.getByRole('tab', { name: 'public / orders' })).toHaveAttribute('aria-selected', 'true');

    // A function opens a query tab that selects from it.
    await page.keyboard.press('Control+t');
    await page.getByRole('textbox', { name: 'Quick open search' }).fill('calc_total');
    await page.keyboard.press('Enter');
    await expect(page.getByRole('tab', { name: 'calc_total' })).toHaveAttribute('aria-selected', 'true');
    await expect(page.getByTestId('tab-layer').filter({ has: page.getByTestId('query-editor') })).toHaveCount(1);

    // Escape closes the palette before anything else sees it.
    await page.keyboard.press('Control+t');
    await page.keyboard.press('Escape');
    await expect(page.getByTestId('quick-open')).toHaveCount(0);

    await page.keyboard.press('Control+b');
    await expect(page.getByRole('button', { name: 'Expand sidebar (Ctrl+B)' })).toBeVisible();
    await page.keyboard.press('Control+b');
    await page.keyboard.press('Control+k');
    await expect(page.getByTestId('ai-panel')).toBeVisible();
    await page.keyboard.press('Control+k');
    await expect(page.getByTestId('ai-panel')).toHaveCount(0);
    await page.getByRole('button', { name: 'Docker (Ctrl+D)' }).click();
    await expect(page.getByTestId('docker-panel')).toBeVisible();
    await page.getByTestId('docker-panel').getByRole('button', { name: 'Close', exact: true }).click();
    await expect(page.getByTestId('docker-panel')).toHaveCount(0);
  });

  test('keychain failures and a missing password raise the notices verbatim, in the sidebar and in quick open', async ({ page, boot, backend, tap }) => {
    const db = freshDatabase();
    await callBackend(backend, 'create_connection', { config: connectionConfig(pg!, 'Vault', db) });
    await callBackend(backend, 'create_connection', { config: connectionConfig(pg!, 'Secret', db, { username: pg!.secretUser }) });
    await tap.install(page);
    let failure = 'KEYCHAIN_DENIED: The user denied access';
    tap.answer(/^connect_to_database$/, (call, t) => {
      if ((call.args as { id: string }).id && failure) t.fail(call, { message: failure });
    });
    await boot();
    const toast = page.getByTestId('toast');

    await row(page, 'Vault').click();
    await expect(toast.filter({ hasText: 'Credential access denied' })).toContainText('The system denied access to the stored password for "Vault".');
    await expect(toast.filter({ hasText: 'Credential access denied' })).toContainText('Grant access when prompted, or re-enter your password in the connection settings');
    await screenshot(page, 'keychain-toast');
    await dismissToasts(page);

    failure = 'KEYCHAIN_CORRUPTED: bad item';
    await page.keyboard.press('Control+t');
    await page.getByRole('textbox', { name: 'Quick open search' }).fill('vault');
    await page.keyboard.press('Enter');
    await expect(toast.filter({ hasText: 'Stored credential corrupted' })).toContainText('The saved password for "Vault" is corrupted.');
    await expect(page.getByTestId('quick-open')).toBeVisible();
    await page.keyboard.press('Escape');
    await dismissToasts(page);

    // The real server's refusal for the password-only role.
    tap.clear();
    await page.keyboard.press('Control+t');
    await page.getByRole('textbox', { name: 'Quick open search' }).fill('secret');
    await page.keyboard.press('Enter');
    const required = toast.filter({ hasText: 'Password required' });
    await expect(required).toContainText('Use the sidebar to connect to "Secret" and enter your password when prompted.');
    await expect(required).toContainText('Ctrl+B to open the sidebar, then click this connection');
  });

  test('without a session bus the keychain is unavailable, and the sidebar says so', async ({ page }) => {
    const db = freshDatabase();
    const root = (await import('node:fs')).mkdtempSync((await import('node:path')).join((await import('node:os')).tmpdir(), 'zentrova-e2e-keep-'));
    let backend = await startBackend({ root });
    try {
      await callBackend(backend, 'create_connection', { config: connectionConfig(pg!, 'Secret', db, { username: pg!.secretUser, password: pg!.secretPassword }) });
      await backend.stop();
      backend = await startBackend({ root, env: { DBUS_SESSION_BUS_ADDRESS: `unix:path=${root}/no-bus` } });
      await page.goto(backend.url);
      await row(page, 'Secret').click();
      const toast = page.getByTestId('toast').filter({ hasText: 'Credential store unavailable' });
      await expect(toast).toContainText('Cannot access the system credential store to retrieve the password for "Secret".');
      await expect(toast).toContainText('Ensure your system keychain or credential manager is running, then try again');
    } finally {
      await backend.stop();
      (await import('node:fs')).rmSync(root, { recursive: true, force: true });
    }
  });
});

// The code editor of a new query tab loads a while after the tab opens: quick open, opened in
// that while, must keep the keyboard once the editor is there behind it.
test('quick open keeps the keyboard when the query editor opened just before it finishes loading', async ({ page, boot, backend }) => {
  const config = { name: 'Local', driver: 'sqlite', host: '', port: 0, username: '', database: createSqliteFile(), sslMode: 'disable', useSrv: false };
  await callBackend(backend, 'create_connection', { config });
  await boot();
  await row(page, 'Local').click();
  await expect(row(page, 'Local', 'session active')).toBeVisible();
  await page.getByTestId('no-tabs').getByRole('button', { name: 'New query' }).click();
  await page.keyboard.press('Control+t');
  const palette = page.getByTestId('quick-open');
  const box = palette.getByRole('textbox', { name: 'Quick open search' });
  await expect(box).toBeFocused();
  await expect(page.locator('.monaco-editor')).toBeVisible({ timeout: 30_000 });
  await expect(box).toBeFocused();
  await page.keyboard.type('products');
  await expect(box).toHaveValue('products');
  await page.keyboard.press('Enter');
  await expect(palette).toBeHidden();
  await expect(page.getByTestId('tab').filter({ hasText: 'products' })).toBeVisible();
});

// The header's buttons and the connection list are drawn with the first screen and get their
// tooltips and context menu a moment later: a press begun before then must not be lost when
// they come, nor the element pressed replaced.
for (const [what, chunk, name] of [
  ['a header button', 'Tooltip', 'New Connection'],
  ["the empty list's Add Connection", 'ConnectionListMenu', 'Add Connection'],
] as const) {
  test(`${what} keeps a press begun while its ${chunk === 'Tooltip' ? 'tooltip' : 'menu'} loads`, async ({ page, boot }) => {
    let release: () => void = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    const script = new RegExp(`/assets/${chunk}-[^/]*\\.js$`);
    await page.route(script, async (route) => {
      await held;
      await route.continue();
    });
    await boot();
    const button = sidebar(page).getByRole('button', { name, exact: true });
    const first = await button.elementHandle();
    const box = (await button.boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    const loaded = page.waitForResponse(script);
    release();
    await loaded;
    // React shows what a loaded module suspended a moment after it comes (its reveal is throttled).
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 500))));
    await page.mouse.up();
    await expect(page.getByTestId('connection-dialog').getByText('Choose a database to connect')).toBeVisible();
    expect(await first!.evaluate((element) => element.isConnected)).toBe(true);
    await page.keyboard.press('Escape');
    await expect(page.getByTestId('connection-dialog')).toBeHidden();
    if (chunk === 'Tooltip') {
      // The tooltip did come, on the same button.
      await page.mouse.move(box.x + box.width / 2 + 1, box.y + box.height / 2 + 1);
      await expect(page.getByRole('tooltip')).toHaveText(name);
    } else {
      await page.mouse.click(box.x + box.width / 2, box.y + box.height + 30, { button: 'right' });
      await expect(page.getByTestId('sidebar-context-menu')).toBeVisible();
    }
    expect(await first!.evaluate((element) => element.isConnected)).toBe(true);
  });
}

test('a very long connection name wraps inside the delete dialog and inside its notice', async ({ page, boot, backend }) => {
  const name = 'L'.repeat(300);
  await callBackend(backend, 'create_connection', { config: { name, driver: 'sqlite', host: '', port: 0, username: '', database: createSqliteFile(), sslMode: 'disable', useSrv: false } });
  await boot();
  const row = sidebar(page).getByRole('button', { name: `${name}, not connected` });
  await row.hover();
  await row.getByRole('button', { name: 'Delete' }).click();
  const dialog = page.getByRole('alertdialog');
  const question = dialog.getByText(`"${name}"`);
  await expect(question).toBeVisible();
  expect(await question.evaluate((node) => {
    const card = node.closest('[role="alertdialog"]')!.getBoundingClientRect();
    const text = node.getBoundingClientRect();
    return [text.left >= card.left, text.right <= card.right];
  })).toEqual([true, true]);
  await dialog.getByRole('button', { name: 'Delete' }).click();
  const toast = page.getByTestId('toast').filter({ hasText: 'Deleted' });
  await expect(toast).toBeVisible();
  expect(await toast.getByText(`Deleted "${name}"`).evaluate((node) => {
    const card = node.closest('[data-testid="toast"]')!.getBoundingClientRect();
    const text = node.getBoundingClientRect();
    return [text.right <= card.right, node.scrollWidth <= node.clientWidth + 1];
  })).toEqual([true, true]);
});

test('the light theme: folders, a connected tree and open tabs', async ({ page, boot, backend }) => {
  const db = freshDatabase();
  const prod = await callBackend<{ id: string }>(backend, 'create_folder', { config: { name: 'Production' } });
  await callBackend<{ id: string }>(backend, 'create_folder', { config: { name: 'Archive' } });
  const shop = await callBackend<StoredConnection>(backend, 'create_connection', { config: connectionConfig(pg!, 'Shop', db) });
  await callBackend(backend, 'move_connection', { request: { connectionId: shop.id, folderId: prod.id } });
  await callBackend(backend, 'create_connection', { config: connectionConfig(pg!, 'Analytics', db, { color: '#a371f7' }) });
  await boot({ storage: { 'zentrova-theme': 'light' } });
  await connectAndOpen(page, 'Shop', ['orders', 'customers']);
  await dismissToasts(page);
  await page.mouse.move(700, 400);
  await screenshot(page, 'workspace-light');
  await page.keyboard.press('Control+t');
  await page.getByRole('textbox', { name: 'Quick open search' }).pressSequentially('pub ord');
  await expect(page.getByTestId('quick-open').getByRole('option').first()).toBeVisible();
  await screenshot(page, 'quick-open-light');
});
