import { test, expect } from './support/fixtures';

test.describe('settings dialog', () => {
  test('theme, scale and analytics switch take effect at once and persist; Escape closes', async ({ page, boot }) => {
    await boot();
    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'Zentrova' });
    await expect(dialog).toBeVisible();
    await expect(dialog.getByText('v0.0.77')).toBeVisible();

    // theme
    await expect(dialog.getByRole('button', { name: 'Dark' })).toHaveAttribute('aria-pressed', 'true');
    await dialog.getByRole('button', { name: 'Light' }).click();
    await expect(page.locator('html')).toHaveAttribute('data-theme', 'light');
    await expect.poll(() => page.evaluate(() => getComputedStyle(document.body).backgroundColor)).toBe('rgb(247, 248, 250)');

    // scale: the root is zoomed, and so is the dialog although it is outside the root
    await dialog.getByRole('button', { name: '120%' }).click();
    const zooms = await page.evaluate(() => ({
      root: getComputedStyle(document.getElementById('root')!).zoom,
      dialog: getComputedStyle(document.querySelector('[data-testid="settings-dialog"]')!).zoom,
      inRoot: document.getElementById('root')!.contains(document.querySelector('[data-testid="settings-dialog"]')),
    }));
    expect(zooms).toEqual({ root: '1.2', dialog: '1.2', inRoot: false });

    // analytics
    const sw = dialog.getByRole('switch', { name: /Anonymous usage analytics/ });
    await expect(sw).toHaveAttribute('aria-checked', 'true');
    await sw.click();
    await expect(sw).toHaveAttribute('aria-checked', 'false');

    // Escape closes; a click inside the card does not, a click on the backdrop does
    await page.keyboard.press('Escape');
    await expect(dialog).toBeHidden();
    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    await dialog.getByText('Interface Scale').click();
    await expect(dialog).toBeVisible();
    await page.mouse.click(5, 5);
    await expect(dialog).toBeHidden();

    // everything survives a reload
    await page.reload();
    await expect(page.locator('html')).toHaveAttribute('data-theme', 'light');
    expect(await page.evaluate(() => getComputedStyle(document.getElementById('root')!).zoom)).toBe('1.2');
    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    await expect(dialog.getByRole('switch')).toHaveAttribute('aria-checked', 'false');
    await expect(dialog.getByRole('button', { name: '120%' })).toHaveAttribute('aria-pressed', 'true');
  });

  test('with analytics off the next start sends no event; with it on, "app_started" once', async ({ page, boot, tap }) => {
    tap.answer(/^plugin:analytics\|/, (call, t) => t.reply(call, null));
    await tap.install(page);
    await boot();
    await expect.poll(() => tap.callsOf('plugin:analytics|track_event').map((c) => c.args)).toEqual([{ name: 'app_started' }]);
    await page.evaluate(() => localStorage.setItem('zentrova-analytics-enabled', 'false'));
    await page.reload();
    await expect(page.getByTestId('sidebar')).toBeVisible();
    await page.waitForTimeout(300);
    expect(tap.callsOf('plugin:analytics|track_event')).toHaveLength(1);
  });

  test('"System" stays raised whatever the OS appearance; a failed check shows its message with "Check now"', async ({ page, boot }) => {
    await page.emulateMedia({ colorScheme: 'light' });
    await boot({ storage: { 'zentrova-theme': 'system' } });
    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'Zentrova' });
    await expect(dialog.getByRole('button', { name: 'System' })).toHaveAttribute('aria-pressed', 'true');
    await page.emulateMedia({ colorScheme: 'dark' });
    await expect(dialog.getByRole('button', { name: 'System' })).toHaveAttribute('aria-pressed', 'true');
    // The real back end has no updater yet: the check is rejected and reported here.
    await dialog.getByRole('button', { name: 'Check now' }).click();
    await expect(page.getByTestId('settings-update-error')).toBeVisible();
    await expect(dialog.getByText('Up to date')).toBeVisible();
    await expect(dialog.getByRole('button', { name: 'Check now' })).toBeEnabled();
  });
});
