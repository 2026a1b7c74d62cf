// The update store: check, download and install through the updater plugin, then
// relaunch through the process plugin. The guards below are the only protection against
// overlapping requests; the scheduler and every button go through them.

import { create } from 'zustand';
import { processPlugin, updater, type DownloadEvent, type UpdateHandle } from '../platform/bridge';
import { toError } from '../lib/errors';
import { logger } from '../lib/logger';

export interface UpdaterState {
  isChecking: boolean;
  isDownloading: boolean;
  isInstalling: boolean;
  updateAvailable: UpdateHandle | null;
  downloadProgress: number;
  downloadedBytes: number;
  totalBytes: number;
  error: string | null;
  notificationDismissed: boolean;
  checkForUpdates(): Promise<void>;
  downloadAndInstall(): Promise<void>;
  dismissNotification(): void;
  clearError(): void;
}

export const RELAUNCH_FAILED_NOTE = 'Update installed successfully. Please close and reopen the app to apply it.';

const progressReset = { downloadProgress: 0, downloadedBytes: 0, totalBytes: 0 };

export const useUpdaterStore = create<UpdaterState>()((set, get) => ({
  isChecking: false,
  isDownloading: false,
  isInstalling: false,
  updateAvailable: null,
  ...progressReset,
  error: null,
  notificationDismissed: false,

  async checkForUpdates() {
    const s = get();
    if (s.isChecking || s.isDownloading) return;
    set({ isChecking: true, error: null });
    logger.info('Checking for updates');
    try {
      const update = await updater.check();
      set({ updateAvailable: update ?? null, isChecking: false });
      logger.info(update ? `Update available: ${update.version}` : 'Up to date');
    } catch (failure) {
      const message = failure === undefined || failure === null ? '' : toError(failure);
      logger.error('Update check failed', failure);
      set({ error: message || 'Failed to check for updates', isChecking: false });
    }
  },

  async downloadAndInstall() {
    const s = get();
    const update = s.updateAvailable;
    if (!update || s.isDownloading || s.isInstalling) return;
    set({ isDownloading: true, error: null, ...progressReset });
    logger.info(`Downloading update ${update.version}`);
    try {
      await update.downloadAndInstall((event: DownloadEvent) => {
        switch (event.event) {
          case 'Started':
            set({ totalBytes: Number(event.data?.contentLength ?? 0) || 0 });
            break;
          case 'Progress': {
            const downloadedBytes = get().downloadedBytes + (Number(event.data?.chunkLength) || 0);
            const total = get().totalBytes;
            set({ downloadedBytes, downloadProgress: total > 0 ? Math.min((downloadedBytes / total) * 100, 100) : 0 });
            break;
          }
          case 'Finished':
            set({ downloadProgress: 100, isDownloading: false, isInstalling: true });
            break;
        }
      });
    } catch (failure) {
      const message = failure === undefined || failure === null ? '' : toError(failure);
      logger.error('Update install failed', failure);
      set({ error: message || 'Failed to install update', isDownloading: false, isInstalling: false, ...progressReset });
      return;
    }
    set({ isInstalling: false, isDownloading: false, updateAvailable: null, ...progressReset });
    logger.info('Update installed; relaunching');
    try {
      await processPlugin.relaunch();
    } catch (failure) {
      logger.error('Relaunch failed', failure);
      set({ error: RELAUNCH_FAILED_NOTE });
    }
  },

  dismissNotification: () => set({ notificationDismissed: true }),
  clearError: () => set({ error: null }),
}));
