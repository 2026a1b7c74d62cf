import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import type { DownloadEvent } from '../platform/bridge';

const check = vi.fn();
const relaunch = vi.fn();
const trackEventCall = vi.fn();
vi.mock('../platform/bridge', () => ({
  updater: { check: () => check() },
  processPlugin: { relaunch: () => relaunch() },
  analytics: { trackEvent: (...a: unknown[]) => trackEventCall(...a) },
}));

const { useUpdaterStore, RELAUNCH_FAILED_NOTE } = await import('./updaterStore');
const { startUpdateChecks, FIRST_CHECK_DELAY_MS, CHECK_INTERVAL_MS } = await import('../updater/updateSchedule');
const { trackEvent, AnalyticsEvents } = await import('../analytics/analytics');
const { useSettingsStore } = await import('./settingsStore');
const { UpdateToast } = await import('../components/updates/UpdateToast');

const initial = useUpdaterStore.getState();
const st = () => useUpdaterStore.getState();

/** An update handle whose download is driven by the test. */
function fakeUpdate(version = '0.0.78') {
  let emit: (e: DownloadEvent) => void = () => {};
  let finish: () => void = () => {};
  let fail: (e: unknown) => void = () => {};
  const handle = {
    rid: 1,
    version,
    downloadAndInstall: vi.fn(
      (onEvent?: (e: DownloadEvent) => void) =>
        new Promise<void>((resolve, reject) => {
          emit = (e) => onEvent?.(e);
          finish = resolve;
          fail = reject;
        }),
    ),
  };
  return { handle, emit: (e: DownloadEvent) => emit(e), finish: () => finish(), fail: (e: unknown) => fail(e) };
}

beforeEach(() => {
  useUpdaterStore.setState({ ...initial }, true);
  check.mockReset();
  relaunch.mockReset();
  trackEventCall.mockReset();
  trackEventCall.mockResolvedValue(undefined);
});

describe('checkForUpdates', () => {
  it('stores the update, or null when up to date', async () => {
    const { handle } = fakeUpdate();
    check.mockResolvedValueOnce(handle);
    await st().checkForUpdates();
    expect(st().updateAvailable).toBe(handle);
    check.mockResolvedValueOnce(null);
    await st().checkForUpdates();
    expect(st().updateAvailable).toBeNull();
    expect(st().isChecking).toBe(false);
  });

  it('keeps the handle and stores the message on failure; empty message gets the default', async () => {
    const { handle } = fakeUpdate();
    useUpdaterStore.setState({ updateAvailable: handle as never });
    check.mockRejectedValueOnce('unknown command plugin:updater|check');
    await st().checkForUpdates();
    expect(st().error).toBe('unknown command plugin:updater|check');
    expect(st().updateAvailable).toBe(handle);
    check.mockRejectedValueOnce('');
    await st().checkForUpdates();
    expect(st().error).toBe('Failed to check for updates');
  });

  it('does nothing while checking or downloading', async () => {
    useUpdaterStore.setState({ isChecking: true });
    await st().checkForUpdates();
    useUpdaterStore.setState({ isChecking: false, isDownloading: true });
    await st().checkForUpdates();
    expect(check).not.toHaveBeenCalled();
  });
});

describe('downloadAndInstall', () => {
  it('follows Started, Progress and Finished, then relaunches', async () => {
    const u = fakeUpdate();
    useUpdaterStore.setState({ updateAvailable: u.handle as never, error: 'old' });
    relaunch.mockResolvedValue(undefined);
    const done = st().downloadAndInstall();
    expect(st()).toMatchObject({ isDownloading: true, error: null, downloadProgress: 0 });
    u.emit({ event: 'Started', data: { contentLength: 200 } });
    u.emit({ event: 'Progress', data: { chunkLength: 50 } });
    expect(st()).toMatchObject({ totalBytes: 200, downloadedBytes: 50, downloadProgress: 25 });
    u.emit({ event: 'Progress', data: { chunkLength: 250 } });
    expect(st().downloadProgress).toBe(100); // a total smaller than the bytes received: at most 100
    u.emit({ event: 'Finished' });
    expect(st()).toMatchObject({ isDownloading: false, isInstalling: true, downloadProgress: 100 });
    await st().downloadAndInstall(); // refused while installing
    expect(u.handle.downloadAndInstall).toHaveBeenCalledTimes(1);
    u.finish();
    await done;
    expect(st()).toMatchObject({ isInstalling: false, updateAvailable: null, downloadProgress: 0, totalBytes: 0, downloadedBytes: 0, error: null });
    expect(relaunch).toHaveBeenCalledOnce();
  });

  it('without a content length shows 0 % until Finished', async () => {
    const u = fakeUpdate();
    useUpdaterStore.setState({ updateAvailable: u.handle as never });
    const done = st().downloadAndInstall();
    u.emit({ event: 'Started', data: {} });
    u.emit({ event: 'Progress', data: { chunkLength: 500 } });
    expect(st().downloadProgress).toBe(0);
    u.emit({ event: 'Finished' });
    expect(st().downloadProgress).toBe(100);
    relaunch.mockRejectedValueOnce('no process plugin');
    u.finish();
    await done;
    expect(st().error).toBe(RELAUNCH_FAILED_NOTE);
  });

  it('a failed download keeps the handle for a retry', async () => {
    const u = fakeUpdate();
    useUpdaterStore.setState({ updateAvailable: u.handle as never });
    const done = st().downloadAndInstall();
    u.emit({ event: 'Started', data: { contentLength: 10 } });
    u.emit({ event: 'Progress', data: { chunkLength: 5 } });
    u.fail({ message: 'signature mismatch' });
    await done;
    expect(st()).toMatchObject({ error: 'signature mismatch', isDownloading: false, isInstalling: false, downloadProgress: 0, updateAvailable: u.handle });
    const again = fakeUpdate();
    useUpdaterStore.setState({ updateAvailable: again.handle as never });
    const d2 = st().downloadAndInstall();
    again.fail('');
    await d2;
    expect(st().error).toBe('Failed to install update');
  });

  it('does nothing without an update', async () => {
    await st().downloadAndInstall();
    expect(st().isDownloading).toBe(false);
  });
});

describe('startUpdateChecks', () => {
  afterEach(() => vi.useRealTimers());

  it('checks 5 s after start, then every 6 h, and schedules once however often it is called', async () => {
    vi.useFakeTimers();
    check.mockResolvedValue(null);
    const stop = startUpdateChecks();
    expect(startUpdateChecks()).toBe(stop);
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_DELAY_MS - 1);
    expect(check).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(check).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS - FIRST_CHECK_DELAY_MS - 1);
    expect(check).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(check).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS);
    expect(check).toHaveBeenCalledTimes(3);
    stop();
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS * 2);
    expect(check).toHaveBeenCalledTimes(3);
    const again = startUpdateChecks();
    expect(again).not.toBe(stop);
    again();
  });
});

describe('trackEvent', () => {
  it('sends the name, converts booleans, and nothing while switched off', () => {
    useSettingsStore.setState({ analyticsEnabled: true });
    trackEvent(AnalyticsEvents.AppStarted);
    expect(trackEventCall).toHaveBeenLastCalledWith('app_started', undefined);
    trackEvent('x', { a: true, b: 2, c: 'y' });
    expect(trackEventCall).toHaveBeenLastCalledWith('x', { a: 'true', b: 2, c: 'y' });
    useSettingsStore.setState({ analyticsEnabled: false });
    trackEvent(AnalyticsEvents.AppStarted);
    expect(trackEventCall).toHaveBeenCalledTimes(2);
  });

  it('swallows failures', async () => {
    useSettingsStore.setState({ analyticsEnabled: true });
    trackEventCall.mockRejectedValueOnce('no analytics plugin');
    expect(() => trackEvent('app_started')).not.toThrow();
    await Promise.resolve();
  });
});

describe('UpdateToast', () => {
  afterEach(() => vi.useRealTimers());

  it('a failed check shows no toast and leaves the error for the settings dialog', async () => {
    vi.useFakeTimers();
    render(<UpdateToast />);
    act(() => useUpdaterStore.setState({ error: 'Command plugin:updater|check not found' }));
    act(() => vi.advanceTimersByTime(1000));
    expect(screen.queryByTestId('update-toast')).toBeNull();
    expect(st().error).toBe('Command plugin:updater|check not found');
  });

  it('appears for an update; Later hides it for good, even for a newer release', async () => {
    vi.useFakeTimers();
    render(<UpdateToast />);
    expect(screen.queryByTestId('update-toast')).toBeNull();
    act(() => useUpdaterStore.setState({ updateAvailable: fakeUpdate('0.0.80').handle as never }));
    expect(screen.getByTestId('update-toast')).toHaveTextContent('Zentrova v0.0.80 ready to install');
    expect(screen.getByRole('button', { name: 'Dismiss' })).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Later' }));
    act(() => vi.advanceTimersByTime(200));
    expect(screen.queryByTestId('update-toast')).toBeNull();
    act(() => useUpdaterStore.setState({ updateAvailable: fakeUpdate('0.0.81').handle as never }));
    expect(screen.queryByTestId('update-toast')).toBeNull();
  });

  it('shows progress while downloading, Retry after a failure, and "Update installed" when the relaunch fails', async () => {
    const u = fakeUpdate();
    render(<UpdateToast />);
    act(() => useUpdaterStore.setState({ updateAvailable: u.handle as never }));
    let done: Promise<void> = Promise.resolve();
    act(() => {
      done = st().downloadAndInstall();
    });
    act(() => u.emit({ event: 'Started', data: { contentLength: 4 } }));
    act(() => u.emit({ event: 'Progress', data: { chunkLength: 1 } }));
    expect(screen.getByText('Downloading…')).toBeInTheDocument();
    expect(screen.getByRole('progressbar')).toHaveAttribute('aria-valuenow', '25');
    expect(screen.queryByRole('button', { name: 'Dismiss' })).toBeNull();
    act(() => u.emit({ event: 'Finished' }));
    expect(screen.getByText('Installing…')).toBeInTheDocument();
    relaunch.mockRejectedValueOnce('restart unavailable');
    await act(async () => {
      u.finish();
      await done;
    });
    expect(screen.getByText('Update installed')).toBeInTheDocument();
    expect(screen.getByText('Restart Zentrova to finish applying it.')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Got it' }));
    await act(async () => {
      await new Promise((r) => setTimeout(r, 250));
    });
    expect(screen.queryByTestId('update-toast')).toBeNull();
    expect(st().error).toBeNull(); // cleared when the toast went away
  });

  it('after a failed download shows the error with Retry and Dismiss error', async () => {
    const u = fakeUpdate();
    render(<UpdateToast />);
    act(() => useUpdaterStore.setState({ updateAvailable: u.handle as never }));
    let done: Promise<void> = Promise.resolve();
    act(() => {
      done = st().downloadAndInstall();
    });
    await act(async () => {
      u.fail('Signature verification failed');
      await done;
    });
    expect(screen.getByTestId('update-toast-error')).toHaveTextContent('Signature verification failed');
    expect(screen.getByRole('button', { name: 'Retry' })).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss error' }));
    expect(screen.getByRole('button', { name: 'Update' })).toBeInTheDocument();
  });
});
