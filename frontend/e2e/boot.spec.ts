import { test, expect } from './support/fixtures';

test.describe('boot and appearance', () => {
  test('compact scale is in place at first paint, before the application script runs', async ({ page, backend }) => {
    await page.addInitScript(() => localStorage.setItem('zentrova-font-size', 'compact'));
    // Hold back every script module: what we see is the entry document's boot script alone.
    await page.route('**/assets/*.js', () => {});
    await page.goto(backend.url, { waitUntil: 'commit' });
    await page.waitForSelector('#zentrova-ui-scale', { state: 'attached' });
    const probe = await page.evaluate(() => {
      const root = document.getElementById('root') as HTMLElement;
      const style = getComputedStyle(root);
      const rect = root.getBoundingClientRect();
      return {
        rule: document.getElementById('zentrova-ui-scale')?.textContent,
        zoom: style.zoom,
        position: style.position,
        rect: { w: rect.width, h: rect.height, x: rect.left, y: rect.top, cw: root.clientWidth, ow: root.offsetWidth },
        window: { w: window.innerWidth, h: window.innerHeight },
        appStarted: document.getElementById('root')?.childElementCount,
      };
    });
    expect(probe.rule).toBe('html #root{position:fixed;top:0;left:0;width:111.11111111111111vw;height:111.11111111111111vh;zoom:0.9}');
    expect(probe.zoom).toBe('0.9');
    expect(probe.position).toBe('fixed');
    expect(probe.appStarted).toBe(0);
    // The root is 111.11…vw wide in its own pixels, and the zoomed root exactly covers the window.
    expect(Math.abs(probe.rect.ow - probe.window.w / 0.9)).toBeLessThanOrEqual(1);
    expect(Math.abs(probe.rect.w - probe.window.w)).toBeLessThanOrEqual(1);
    expect(Math.abs(probe.rect.h - probe.window.h)).toBeLessThanOrEqual(1);
    expect(probe.rect.x).toBe(0);
    expect(probe.rect.y).toBe(0);
  });

  test('with theme "system" the page follows the operating system at once; with "dark" it does not', async ({ page, boot }) => {
    await page.emulateMedia({ colorScheme: 'dark' });
    await boot({ storage: { 'zentrova-theme': 'system' } });
    const html = page.locator('html');
    await expect(html).toHaveAttribute('data-theme', 'dark');
    await page.emulateMedia({ colorScheme: 'light' });
    await expect(html).toHaveAttribute('data-theme', 'light');
    await page.emulateMedia({ colorScheme: 'dark' });
    await expect(html).toHaveAttribute('data-theme', 'dark');

    await page.evaluate(() => localStorage.setItem('zentrova-theme', 'dark'));
    await page.reload();
    await page.emulateMedia({ colorScheme: 'light' });
    await page.waitForTimeout(100);
    await expect(html).toHaveAttribute('data-theme', 'dark');
    await expect.poll(() => page.evaluate(() => getComputedStyle(document.body).backgroundColor)).toBe('rgb(17, 17, 19)');
  });

  test('a full boot loads nothing from outside the page origin, and the bundled fonts are used', async ({ page, backend, boot }) => {
    const requests: string[] = [];
    page.on('request', (r) => requests.push(r.url()));
    page.on('websocket', (ws) => requests.push(ws.url()));
    await page.clock.install();
    await boot();
    await page.clock.fastForward(6000); // past the first update check
    await page.evaluate(() => document.fonts.ready);
    await page.waitForLoadState('networkidle');
    const host = new URL(backend.origin).host;
    const outside = requests.filter((u) => {
      const url = new URL(u);
      if (url.protocol === 'data:') return false;
      return url.host !== host;
    });
    expect(outside).toEqual([]);
    expect(requests.some((u) => u.startsWith(`ws://${host}/ipc?token=`))).toBe(true);
    expect(requests.some((u) => u.endsWith('.woff2'))).toBe(true);
    const fonts = await page.evaluate(() => ({
      sans: document.fonts.check('16px "DM Sans"'),
      mono: document.fonts.check('16px "JetBrains Mono"'),
      body: getComputedStyle(document.body).fontFamily,
      loaded: [...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.family),
    }));
    expect(fonts.body.startsWith('"DM Sans"')).toBe(true);
    expect(fonts.loaded).toContain('DM Sans');
    expect(fonts.sans).toBe(true);
  });

  test('a context menu opens at the pointer at 120 % scale', async ({ page, boot }) => {
    await boot({ storage: { 'zentrova-font-size': 'large' } });
    expect(await page.evaluate(() => getComputedStyle(document.getElementById('root')!).zoom)).toBe('1.2');
    const list = page.getByTestId('connection-list');
    // boundingBox does not wait, and the list is drawn again once the code of its rows comes.
    let measured: Awaited<ReturnType<typeof list.boundingBox>> = null;
    await expect.poll(async () => (measured = await list.boundingBox())).not.toBeNull();
    const box = measured!;
    const points = [
      { x: box.x + box.width - 6, y: box.y + 40 },
      { x: box.x + 10, y: box.y + box.height / 2 },
    ];
    for (const point of points) {
      await page.mouse.click(point.x, point.y, { button: 'right' });
      const menu = page.getByTestId('sidebar-context-menu');
      await expect(menu).toBeVisible();
      await expect(menu.getByRole('menuitem', { name: 'New Connection' })).toBeVisible();
      const m = (await menu.boundingBox())!;
      expect(Math.abs(m.x - point.x)).toBeLessThanOrEqual(2);
      expect(Math.abs(m.y - point.y)).toBeLessThanOrEqual(2);
      await page.keyboard.press('Escape');
      await expect(menu).toBeHidden();
    }
  });

  test('the shell drives the real back end; a rejected plugin call finds no update', async ({ page, boot, tap }) => {
    await tap.install(page);
    await page.clock.install();
    await boot();
    // The real back end answers the sidebar's connection list: a list, or a failure shown as a notification.
    await expect.poll(() => tap.callsOf('get_connections').length).toBe(1);
    await expect(page.getByText('No connections').or(page.getByText('Failed to load connections')).first()).toBeVisible();
    await page.clock.fastForward(5000);
    await expect.poll(() => tap.callsOf('plugin:updater|check').length).toBe(1);
    await expect(page.getByTestId('update-toast')).toHaveCount(0);
  });
});
