// The frame's on-demand panels, each a lazily loaded module.

import { lazy } from 'react';

export const AiAssistantPanel = lazy(() => import('../ai/AiAssistantPanel').then((m) => ({ default: m.AiAssistantPanel })));
export const DockerPanel = lazy(() => import('../docker/DockerPanel').then((m) => ({ default: m.DockerPanel })));
export const ConnectionDialog = lazy(() => import('../connection-dialog/ConnectionDialog').then((m) => ({ default: m.ConnectionDialog })));
