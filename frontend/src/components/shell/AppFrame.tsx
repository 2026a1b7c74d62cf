// The root of the page: sidebar and main area, the dock, the global shortcuts, and the error
// boundary around all of it. Notifications and the panels that load on demand come with the
// rest of the page, right after the first screen is painted.

import { useEffect } from 'react';
import { AnalyticsEvents, trackEvent } from '../../analytics/analytics';
import { AfterFirstPaint, firstScreenCommitted, lazyAfterFirstPaint, loadEverythingLater } from '../../lib/afterFirstPaint';
import { useSettingsStore } from '../../stores/settingsStore';
import { startUpdateChecks } from '../../updater/updateSchedule';
import { FloatingDock } from '../dock/FloatingDock';
import { Sidebar } from '../sidebar/Sidebar';
import { ErrorBoundary } from './ErrorBoundary';
import { MainArea } from './MainArea';
import { loadQuickOpen } from './quickOpenLoader';
import { useGlobalShortcuts } from './useGlobalShortcuts';

const AppFrameLater = lazyAfterFirstPaint(() => import('./AppFrameLater').then((m) => m.AppFrameLater));

// A second after start-up, when the first screen has long been drawn, in the next idle moment.
const afterFirstScreen = (run: () => void) =>
  setTimeout(() => {
    if (typeof requestIdleCallback === 'function') requestIdleCallback(run, { timeout: 2000 });
    else run();
  }, 1000);

let started = false;

/** Once per page: appearance, the update schedule, the rest of the page's code, quick open's catalog kept prepared, and the "app_started" event. */
function startOnce(): void {
  if (started) return;
  started = true;
  useSettingsStore.getState().initialize();
  startUpdateChecks();
  firstScreenCommitted();
  loadEverythingLater();
  afterFirstScreen(() => {
    void loadQuickOpen();
    void import('../quickopen/quickOpenWarmup').then((m) => m.startQuickOpenWarmup());
  });
  trackEvent(AnalyticsEvents.AppStarted);
}

export function AppFrame() {
  useEffect(startOnce, []);
  useGlobalShortcuts();
  return (
    <ErrorBoundary>
      <div className="flex h-full w-full overflow-hidden bg-bg-primary text-text-primary">
        <Sidebar />
        <main className="relative min-w-0 flex-1">
          <MainArea />
        </main>
      </div>
      <FloatingDock />
      <AfterFirstPaint>
        <AppFrameLater />
      </AfterFirstPaint>
    </ErrorBoundary>
  );
}
