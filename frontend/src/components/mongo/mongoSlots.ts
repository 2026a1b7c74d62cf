// Plugs the MongoDB tree into the structure panel's slot; imported once by the entry point so
// that the shell itself never depends on the MongoDB views.

import { structureSlots } from '../structure/structureSlots';
import { lazy } from 'react';

// Loaded when a connection first shows it: not part of the first screen.
structureSlots.mongoTree = lazy(() => import('./MongoTree').then((m) => ({ default: m.MongoTree })));
