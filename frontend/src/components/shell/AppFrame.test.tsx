import { describe, expect, it, vi } from 'vitest';
import { render, screen } from '@testing-library/react';

const invoke = vi.fn();
vi.mock('../../platform/bridge', async (original) => {
  const real = await original<typeof import('../../platform/bridge')>();
  return {
    ...real,
    invoke: (...a: unknown[]) => invoke(...a),
    analytics: { trackEvent: (...a: unknown[]) => invoke('plugin:analytics|track_event', ...a) },
    updater: { check: () => invoke('plugin:updater|check') },
  };
});
vi.mock('../../updater/updateSchedule', () => ({ startUpdateChecks: vi.fn(() => () => {}) }));

const { AppFrame } = await import('./AppFrame');
// Fetched after the first paint in the page; here up front, so that waits are for the state only.
await import('./AppFrameLater');
const { startUpdateChecks } = await import('../../updater/updateSchedule');
const { useSettingsStore } = await import('../../stores/settingsStore');

describe('AppFrame', () => {
  it('on mount, once: initialize, the update schedule and "app_started"; the shell loads connections', async () => {
    invoke.mockImplementation(async (cmd: string) => (cmd === 'get_connections' || cmd === 'get_folders' ? [] : null));
    const initialize = vi.spyOn(useSettingsStore.getState(), 'initialize');
    const first = render(<AppFrame />);
    first.unmount();
    render(<AppFrame />);
    expect(initialize).toHaveBeenCalledTimes(1);
    expect(startUpdateChecks).toHaveBeenCalledTimes(1);
    expect(invoke.mock.calls.filter((c) => c[0] === 'plugin:analytics|track_event')).toEqual([['plugin:analytics|track_event', 'app_started', undefined]]);
    expect(await screen.findByText('No connections')).toBeInTheDocument();
    expect(screen.getByText('Welcome to Zentrova')).toBeInTheDocument();
  });

  it('a failed connection list becomes an error notification, and the list never claims "No connections"', async () => {
    invoke.mockImplementation(async (cmd: string) => {
      if (cmd === 'get_connections') throw { message: 'get_connections is not available yet in this build' };
      return [];
    });
    render(<AppFrame />);
    expect(await screen.findByTestId('toast')).toHaveTextContent('Failed to load connections');
    expect(screen.getByText('get_connections is not available yet in this build')).toBeInTheDocument();
    expect(screen.getByTestId('load-failed')).toHaveTextContent('Failed to load connections');
    expect(screen.queryByText('No connections')).toBeNull();
  });
});
