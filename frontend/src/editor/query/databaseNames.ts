// The database names the MongoDB picker offers: loaded once per connection for the life of the
// page, and filtered by a fuzzy match, best first.

import { schemaService } from '../../services/schemaService';
import { subsequenceScore } from '../../lib/fuzzyMatch';

const cache = new Map<string, Promise<string[]>>();

export function loadDatabaseNames(connectionId: string, load = (id: string) => schemaService.getSchemas(id)): Promise<string[]> {
  let names = cache.get(connectionId);
  if (!names) {
    names = load(connectionId).then((schemas) => schemas.map((s) => s.name));
    cache.set(connectionId, names);
    // A failure is not kept: "Retry" and the next opening ask again.
    names.catch(() => cache.delete(connectionId));
  }
  return names;
}

export function forgetDatabaseNames(connectionId: string): void {
  cache.delete(connectionId);
}

export function filterDatabaseNames(names: readonly string[], filter: string): string[] {
  const query = filter.trim().toLowerCase();
  if (!query) return [...names];
  return names
    .map((name, order) => ({ name, order, score: subsequenceScore(query, name.toLowerCase()) }))
    .filter((entry) => entry.score > 0)
    .sort((a, b) => b.score - a.score || a.order - b.order)
    .map((entry) => entry.name);
}
