// The chips of an index's key document, in the order of its keys: the order is the index's
// own (a compound index on b then 2024 is another index than one on 2024 then b), so the text
// is not read into an object, which would list keys like "2024" first.

import { objectEntriesInOrder } from '../../lib/jsonLayout';

export function indexKeyChips(keys: string): [string, string][] {
  try {
    return objectEntriesInOrder(keys).map(([field, v]) => [field, v === 1 ? 'ASC' : v === -1 ? 'DESC' : String(v)]);
  } catch {
    return [];
  }
}
