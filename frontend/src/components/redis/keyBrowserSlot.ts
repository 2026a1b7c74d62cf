// Plugs the Redis key browser into the structure tree's slot; imported once by the entry
// point so that the shell itself never depends on the Redis views.

import { structureSlots } from '../structure/structureSlots';
import { RedisStructureBody } from './RedisStructureBody';

structureSlots.keyBrowser = RedisStructureBody;
