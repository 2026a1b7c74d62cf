// The frame's parts that are not on the first screen: notifications, the update notice, the
// discard question and the panels opened on demand. Loaded right after the first paint.

import { Suspense, lazy, useEffect, useState } from 'react';
import { useAiStore } from '../../stores/aiStore';
import { useAppStore } from '../../stores/appStore';
import { useDockerStore } from '../../stores/dockerStore';
import { DiscardQuestionDialog } from '../tabs/DiscardQuestionDialog';
import { CopyPill } from '../notifications/CopyPill';
import { ToastStack } from '../notifications/ToastStack';
import { UpdateToast } from '../updates/UpdateToast';
import { loadQuickOpen } from './quickOpenLoader';
import { AiAssistantPanel, ConnectionDialog, DockerPanel } from './panelRegistry';

const QuickOpen = lazy(() => loadQuickOpen().then((m) => ({ default: m.QuickOpen })));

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

export function AppFrameLater() {
  return (
    <>
      <ToastStack />
      <CopyPill />
      <UpdateToast />
      <DiscardQuestionDialog />
      <OnDemandPanels />
    </>
  );
}
