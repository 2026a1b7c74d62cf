// The frame's on-demand panels, each a lazily loaded module. The assistant points at its
// placeholder until its module lands.

import { lazy } from 'react';

export const AiAssistantPanel = lazy(() => import('./PanelPlaceholder').then((m) => ({ default: m.AiAssistantPlaceholder })));
export const DockerPanel = lazy(() => import('../docker/DockerPanel').then((m) => ({ default: m.DockerPanel })));
export const ConnectionDialog = lazy(() => import('../connection-dialog/ConnectionDialog').then((m) => ({ default: m.ConnectionDialog })));
