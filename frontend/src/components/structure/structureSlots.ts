// Bodies of the structure tree for connections that are not browsed as schemas: the Redis key
// browser and the MongoDB tree plug in here when they land.

import type { ComponentType } from 'react';

export interface KeyBrowserBodyProps {
  connectionId: string;
  schemas: import('../../types').SchemaInfo[];
  refreshCounter: number;
  /** Told after the body created a key; the tree then bumps `refreshCounter`. */
  onNewKey: () => void;
}

export interface MongoTreeBodyProps {
  connectionId: string;
  schemas: import('../../types').SchemaInfo[];
  onRefresh: () => void;
}

export const structureSlots: {
  keyBrowser: ComponentType<KeyBrowserBodyProps> | null;
  mongoTree: ComponentType<MongoTreeBodyProps> | null;
} = { keyBrowser: null, mongoTree: null };
