// Plugs the MongoDB tree into the structure panel's slot; imported once by the entry point so
// that the shell itself never depends on the MongoDB views.

import { structureSlots } from '../structure/structureSlots';
import { MongoTree } from './MongoTree';

structureSlots.mongoTree = MongoTree;
