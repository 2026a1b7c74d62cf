// The root of the page: sidebar and main area, notifications, the dock, the panels that load on
// demand, the global shortcuts, and the error boundary around all of it.

import { Suspense, lazy, useEffect, useState } from 'react';
import { AnalyticsEvents, trackEvent } from '../../analytics/analytics';
import { useAiStore } from '../../stores/aiStore';
import { useAppStore } from '../../stores/appStore';
import { useDockerStore } from '../../stores/dockerStore';
import { useSettingsStore } from '../../stores/settingsStore';
import { startUpdateChecks } from '../../updater/updateSchedule';
import { FloatingDock } from '../dock/FloatingDock';
import { DiscardQuestionDialog } from '../tabs/DiscardQuestionDialog';
import { CopyPill } from '../notifications/CopyPill';
import { ToastStack } from '../notifications/ToastStack';
import { Sidebar } from '../sidebar/Sidebar';
import { TooltipProvider } from '../ui/Tooltip';
import { UpdateToast } from '../updates/UpdateToast';
import { ErrorBoundary } from './ErrorBoundary';
import { MainArea } from './MainArea';
import { AiAssistantPanel, ConnectionDialog, DockerPanel } from './panelRegistry';
import { useGlobalShortcuts } from './useGlobalShortcuts';

// Quick open is not on the first screen: its code comes after the first paint, while the
// page is idle, together with the warm-up of its catalog, and is there before Ctrl+T.
const loadQuickOpen = () => import('../quickopen/QuickOpen');
const QuickOpen = lazy(() => loadQuickOpen().then((m) => ({ default: m.QuickOpen })));

// A second after start-up, when the first screen has long been drawn, in the next idle moment.
const afterFirstScreen = (run: () => void) =>
  setTimeout(() => {
    if (typeof requestIdleCallback === 'function') requestIdleCallback(run, { timeout: 2000 });
    else run();
  }, 1000);

let started = false;

/** Once per page: appearance, the update schedule, quick open's catalog kept prepared, and the "app_started" event. */
function startOnce(): void {
  if (started) return;
  started = true;
  useSettingsStore.getState().initialize();
  startUpdateChecks();
  afterFirstScreen(() => {
    void loadQuickOpen();
    void import('../quickopen/quickOpenWarmup').then((m) => m.startQuickOpenWarmup());
  });
  trackEvent(AnalyticsEvents.AppStarted);
}

/** True from the first time the flag is true, for the life of the frame. */
function useOnceTrue(flag: boolean): boolean {
  const [seen, setSeen] = useState(flag);
  useEffect(() => {
    if (flag && !seen) setSeen(true);
  }, [flag, seen]);
  return seen || flag;
}

function OnDemandPanels() {
  const dialogOpen = useAppStore((s) => s.isConnectionDialogOpen);
  const quickOpenVisible = useAppStore((s) => s.isQuickOpenVisible);
  const aiOpen = useAiStore((s) => s.isOpen);
  const dockerOpen = useDockerStore((s) => s.isPanelOpen);
  const mountDialog = useOnceTrue(dialogOpen);
  const mountAi = useOnceTrue(aiOpen);
  const mountDocker = useOnceTrue(dockerOpen);
  return (
    <>
      <Suspense fallback={null}>
        {mountDialog && <ConnectionDialog />}
        {mountAi && <AiAssistantPanel />}
        {mountDocker && <DockerPanel />}
      </Suspense>
      <Suspense fallback={null}>{quickOpenVisible && <QuickOpen open onOpenChange={(open) => useAppStore.getState().setQuickOpenVisible(open)} />}</Suspense>
    </>
  );
}

export function AppFrame() {
  useEffect(startOnce, []);
  useGlobalShortcuts();
  return (
    <ErrorBoundary>
      <TooltipProvider delayDuration={200}>
        <div className="flex h-full w-full overflow-hidden bg-bg-primary text-text-primary">
          <Sidebar />
          <main className="relative min-w-0 flex-1">
            <MainArea />
          </main>
        </div>
        <ToastStack />
        <CopyPill />
        <UpdateToast />
        <FloatingDock />
        <DiscardQuestionDialog />
        <OnDemandPanels />
      </TooltipProvider>
    </ErrorBoundary>
  );
}
