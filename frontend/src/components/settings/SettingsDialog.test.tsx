import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/react';
import { SettingsDialog } from './SettingsDialog';
import { readStoredSettings, useSettingsStore } from '../../stores/settingsStore';
import { useUpdaterStore } from '../../stores/updaterStore';

const initialUpdater = useUpdaterStore.getState();

beforeEach(() => {
  useSettingsStore.setState(readStoredSettings());
  useUpdaterStore.setState({ ...initialUpdater }, true);
});

function open(onClose = vi.fn()) {
  render(<SettingsDialog isOpen onClose={onClose} />);
  return onClose;
}

describe('SettingsDialog', () => {
  it('renders nothing while closed', () => {
    render(<SettingsDialog isOpen={false} onClose={() => {}} />);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('is a modal labelled by its title, in a layer on the body, with the version', () => {
    open();
    const dialog = screen.getByRole('dialog', { name: 'Zentrova' });
    expect(dialog).toHaveAttribute('aria-modal', 'true');
    expect(dialog.parentElement?.parentElement).toBe(document.body);
    expect(screen.getByText('v0.0.77')).toBeInTheDocument();
    expect(screen.getByAltText('Zentrova')).toBeInTheDocument();
  });

  it('Escape and a backdrop click close it; a click inside the card does not', () => {
    const onClose = open();
    fireEvent.click(screen.getByRole('dialog'));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByTestId('settings-backdrop'));
    expect(onClose).toHaveBeenCalledTimes(2);
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(onClose).toHaveBeenCalledTimes(3);
  });

  it('theme buttons: the stored one is raised; "system" stays raised whatever the OS says', () => {
    useSettingsStore.setState({ theme: 'system' });
    open();
    expect(screen.getByRole('button', { name: 'System' })).toHaveAttribute('aria-pressed', 'true');
    fireEvent.click(screen.getByRole('button', { name: 'Light' }));
    expect(useSettingsStore.getState().theme).toBe('light');
    expect(localStorage.getItem('zentrova-theme')).toBe('light');
    expect(screen.getByRole('button', { name: 'Light' })).toHaveAttribute('aria-pressed', 'true');
  });

  it('an unknown theme or scale marks nothing as selected', () => {
    useSettingsStore.setState({ theme: 'sepia' as never, fontSize: 'huge' as never });
    open();
    for (const name of ['Light', 'Dark', 'System', '90%', '100%', '110%', '120%'])
      expect(screen.getByRole('button', { name })).toHaveAttribute('aria-pressed', 'false');
    expect(screen.getByTestId('settings-dialog').style.zoom).toBe('1');
  });

  it('scale buttons in order, labelled by percent; at "large" the card is drawn at zoom 1.2', () => {
    open();
    const labels = screen.getAllByRole('button').map((b) => b.textContent).filter((t) => t?.endsWith('%'));
    expect(labels).toEqual(['90%', '100%', '110%', '120%']);
    fireEvent.click(screen.getByRole('button', { name: '120%' }));
    expect(useSettingsStore.getState().fontSize).toBe('large');
    expect(screen.getByTestId('settings-dialog').style.zoom).toBe('1.2');
  });

  it('the analytics switch flips and persists', () => {
    open();
    const sw = screen.getByRole('switch');
    expect(sw).toHaveAttribute('aria-checked', 'true');
    fireEvent.click(sw);
    expect(sw).toHaveAttribute('aria-checked', 'false');
    expect(localStorage.getItem('zentrova-analytics-enabled')).toBe('false');
  });

  it('after a failed check: the error row, "Up to date" and "Check now"', () => {
    useUpdaterStore.setState({ error: 'Could not reach the release server' });
    open();
    expect(screen.getByTestId('settings-update-error')).toHaveTextContent('Could not reach the release server');
    expect(screen.getByText('Up to date')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Check now' })).toBeEnabled();
    fireEvent.click(screen.getByRole('button', { name: 'Clear error' }));
    expect(useUpdaterStore.getState().error).toBeNull();
  });

  it('checking disables the button; an update shows the version button; a download shows progress', () => {
    useUpdaterStore.setState({ isChecking: true });
    const { rerender } = render(<SettingsDialog isOpen onClose={() => {}} />);
    expect(screen.getByText('Checking...')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Check now' })).toBeDisabled();
    const downloadAndInstall = vi.fn(async () => {});
    useUpdaterStore.setState({ isChecking: false, updateAvailable: { rid: 1, version: '0.0.90' } as never, downloadAndInstall });
    rerender(<SettingsDialog isOpen onClose={() => {}} />);
    fireEvent.click(screen.getByRole('button', { name: /v0\.0\.90 available/ }));
    expect(downloadAndInstall).toHaveBeenCalled();
    useUpdaterStore.setState({ isDownloading: true, downloadProgress: 40 });
    rerender(<SettingsDialog isOpen onClose={() => {}} />);
    expect(screen.getByText('Downloading update...')).toBeInTheDocument();
    expect(screen.getByRole('progressbar')).toHaveAttribute('aria-valuenow', '40');
    useUpdaterStore.setState({ isDownloading: false, isInstalling: true });
    rerender(<SettingsDialog isOpen onClose={() => {}} />);
    expect(screen.getByRole('button', { name: /v0\.0\.90 available/ })).toBeInTheDocument();
  });

  it('the footer link opens a new browsing context without opener or referrer', () => {
    open();
    const link = screen.getByRole('link', { name: /GitHub/ });
    expect(link).toHaveAttribute('target', '_blank');
    expect(link).toHaveAttribute('rel', 'noopener noreferrer');
    expect(screen.getByText('Made with ♥')).toBeInTheDocument();
  });
});
