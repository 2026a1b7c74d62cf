import { test, expect, type BridgeTap, type Envelope } from './support/fixtures';
import type { Page } from '@playwright/test';

/** A loopback updater: answers the updater and process plugin calls in place of the native side. */
function fakeUpdater(tap: BridgeTap, options: { version?: string | null; total?: number | null; failDownload?: unknown; failRestart?: boolean } = {}) {
  const { version = '0.0.78', total = 1000, failRestart = false } = options;
  let failDownload = options.failDownload;
  let release: () => void = () => {};
  const gate = new Promise<void>((resolve) => (release = resolve));
  tap.answer(/^plugin:updater\|check$/, (call, t) => t.reply(call, version === null ? null : { rid: 1, version, currentVersion: '0.0.77' }));
  tap.answer(/^plugin:updater\|download_and_install$/, async (call: Envelope, t) => {
    const channel = call.args.onEvent as string;
    t.emit(channel, { event: 'Started', data: total === null ? {} : { contentLength: total } });
    t.emit(channel, { event: 'Progress', data: { chunkLength: 500 } });
    await gate; // the test looks at the progress, then lets the download finish
    if (failDownload !== undefined) {
      const failure = failDownload;
      failDownload = undefined;
      t.fail(call, failure);
      return;
    }
    t.emit(channel, { event: 'Progress', data: { chunkLength: 500 } });
    t.emit(channel, { event: 'Finished' });
    t.reply(call, null);
  });
  tap.answer(/^plugin:process\|restart$/, (call, t) => (failRestart ? t.fail(call, 'Command plugin:process|restart not found') : t.reply(call, null)));
  return { release: () => release() };
}

async function bootWithClock(page: Page, tap: BridgeTap, boot: () => Promise<void>) {
  await tap.install(page);
  await page.clock.install();
  await boot();
  await expect(page.getByTestId('update-toast')).toHaveCount(0);
  await page.clock.fastForward(5000); // the first check runs 5 s after start
}

test.describe('update toast against a loopback updater', () => {
  test('found update: progress, install and relaunch', async ({ page, tap, boot }) => {
    const updater = fakeUpdater(tap);
    await bootWithClock(page, tap, boot);
    const toast = page.getByTestId('update-toast');
    await expect(toast).toContainText('Update available');
    await expect(toast).toContainText('Zentrova v0.0.78 ready to install');
    await expect(page.getByTestId('update-dot')).toBeVisible();
    await expect(page.getByRole('button', { name: 'Settings — update available' })).toBeVisible();

    await toast.getByRole('button', { name: 'Update' }).click();
    await expect(toast.getByText('Downloading…')).toBeVisible();
    await expect(toast.getByRole('progressbar')).toHaveAttribute('aria-valuenow', '50');
    await expect(toast.getByRole('button', { name: 'Dismiss' })).toHaveCount(0);
    updater.release();
    await expect.poll(() => tap.callsOf('plugin:process|restart').length).toBe(1);
    await page.clock.fastForward(300);
    await expect(toast).toHaveCount(0);
    expect(tap.callsOf('plugin:updater|download_and_install')[0].args).toMatchObject({ rid: 1 });
  });

  test('a failed download shows the message and Retry; the relaunch failing says "Update installed"', async ({ page, tap, boot }) => {
    const updater = fakeUpdater(tap, { failDownload: { message: 'Signature verification failed' }, failRestart: true });
    await bootWithClock(page, tap, boot);
    const toast = page.getByTestId('update-toast');
    await toast.getByRole('button', { name: 'Update' }).click();
    updater.release();
    await expect(page.getByTestId('update-toast-error')).toHaveText('Signature verification failed');
    await expect(toast.getByRole('progressbar')).toHaveCount(0);
    await toast.getByRole('button', { name: 'Retry' }).click();
    await expect(toast.getByText('Update installed')).toBeVisible();
    await expect(toast.getByText('Restart Zentrova to finish applying it.')).toBeVisible();
    await toast.getByRole('button', { name: 'Got it' }).click();
    await page.clock.fastForward(300);
    await expect(toast).toHaveCount(0);
  });

  test('a download without a content length shows 0 % until it finishes', async ({ page, tap, boot }) => {
    const updater = fakeUpdater(tap, { total: null, failRestart: true });
    await bootWithClock(page, tap, boot);
    const toast = page.getByTestId('update-toast');
    await toast.getByRole('button', { name: 'Update' }).click();
    await expect(toast.getByRole('progressbar')).toHaveAttribute('aria-valuenow', '0');
    updater.release();
    await expect(toast.getByText('Update installed')).toBeVisible();
  });

  test('"Later" hides the toast for the rest of the page; the settings dialog and the dot still show the update', async ({ page, tap, boot }) => {
    fakeUpdater(tap);
    await bootWithClock(page, tap, boot);
    const toast = page.getByTestId('update-toast');
    await toast.getByRole('button', { name: 'Later' }).click();
    await page.clock.fastForward(300);
    await expect(toast).toHaveCount(0);
    await page.clock.fastForward('06:00:00'); // the next check finds the release again
    await expect.poll(() => tap.callsOf('plugin:updater|check').length).toBe(2);
    await expect(toast).toHaveCount(0);
    await page.getByRole('button', { name: 'Settings — update available' }).click();
    await expect(page.getByRole('dialog', { name: 'Zentrova' }).getByRole('button', { name: /v0\.0\.78 available/ })).toBeVisible();
  });

  test('no newer release: no toast, "Up to date"', async ({ page, tap, boot }) => {
    fakeUpdater(tap, { version: null });
    await bootWithClock(page, tap, boot);
    await expect.poll(() => tap.callsOf('plugin:updater|check').length).toBe(1);
    await expect(page.getByTestId('update-toast')).toHaveCount(0);
    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    await expect(page.getByRole('dialog', { name: 'Zentrova' }).getByText('Up to date')).toBeVisible();
  });
});
