// Plugs the Redis key browser into the structure tree's slot; imported once by the entry
// point so that the shell itself never depends on the Redis views.

import { structureSlots } from '../structure/structureSlots';
import { lazy } from 'react';

// Loaded when a connection first shows it: not part of the first screen.
structureSlots.keyBrowser = lazy(() => import('./RedisStructureBody').then((m) => ({ default: m.RedisStructureBody })));
