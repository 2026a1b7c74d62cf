// Screenshots of the settings dialog in both themes, against the real served page
// (docs/screenshots/settings-dark.png and settings-light.png at the repository root).
import path from 'node:path';
import { test, expect } from './support/fixtures';
import { frontendDir } from './support/backend';
import { dismissToasts } from './support/shell';

const out = path.resolve(frontendDir, '..', 'docs', 'screenshots');

for (const theme of ['dark', 'light'] as const) {
  test(`settings dialog screenshot (${theme})`, async ({ page, boot }) => {
    await page.setViewportSize({ width: 1100, height: 720 });
    await boot({ storage: { 'zentrova-theme': theme } });
    // The subject is the dialog: close any notification the current back end raised first.
    await dismissToasts(page);
    await expect(page.getByTestId('toast')).toHaveCount(0);
    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'Zentrova' });
    await expect(dialog).toBeVisible();
    await page.evaluate(() => document.fonts.ready);
    await page.mouse.move(0, 0);
    await page.waitForTimeout(400); // the dialog's entry animation
    await page.screenshot({ path: path.join(out, `settings-${theme}.png`) });
  });
}
