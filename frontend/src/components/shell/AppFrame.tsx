import { useEffect } from 'react';
import { AnalyticsEvents, trackEvent } from '../../analytics/analytics';
import { useSettingsStore } from '../../stores/settingsStore';
import { startUpdateChecks } from '../../updater/updateSchedule';
import { CopyPill } from '../notifications/CopyPill';
import { ToastStack } from '../notifications/ToastStack';
import { TooltipProvider } from '../ui/Tooltip';
import { UpdateToast } from '../updates/UpdateToast';
import { ErrorBoundary } from './ErrorBoundary';
import { MainArea } from './MainArea';
import { SidebarShell } from './SidebarShell';

let started = false;

/** Once per page: appearance, the update schedule and the "app_started" event. */
function startOnce(): void {
  if (started) return;
  started = true;
  useSettingsStore.getState().initialize();
  startUpdateChecks();
  trackEvent(AnalyticsEvents.AppStarted);
}

export function AppFrame() {
  useEffect(startOnce, []);
  return (
    <ErrorBoundary>
      <TooltipProvider delayDuration={200}>
        <div className="flex h-full w-full overflow-hidden bg-bg-primary text-text-primary">
          <SidebarShell />
          <main className="min-w-0 flex-1">
            <MainArea />
          </main>
        </div>
        <ToastStack />
        <CopyPill />
        <UpdateToast />
      </TooltipProvider>
    </ErrorBoundary>
  );
}
