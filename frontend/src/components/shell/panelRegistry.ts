// The frame's on-demand panels, each a lazily loaded module. The assistant and the local
// database panel point at their placeholders until their modules land.

import { lazy } from 'react';

export const AiAssistantPanel = lazy(() => import('./PanelPlaceholder').then((m) => ({ default: m.AiAssistantPlaceholder })));
export const DockerPanel = lazy(() => import('./PanelPlaceholder').then((m) => ({ default: m.DockerPanelPlaceholder })));
export const ConnectionDialog = lazy(() => import('../connection-dialog/ConnectionDialog').then((m) => ({ default: m.ConnectionDialog })));
