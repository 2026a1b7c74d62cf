// React keys for a result's columns. A result may hold several columns of one name (two "id"s
// of a join, PostgreSQL's "?column?"): keyed by name alone, React would keep a column of an
// earlier result among a later one's. Each name keys its first column, as before, and its
// repeats are numbered, so a column keeps its key while others are hidden or shown.

type Named = string | { name: string };

const cache = new WeakMap<readonly Named[], readonly string[]>();

/** One key per column, in order; the columns are names or records with a name. */
export function columnKeys(columns: readonly Named[]): readonly string[] {
  let keys = cache.get(columns);
  if (keys) return keys;
  const seen = new Map<string, number>();
  keys = columns.map((column) => {
    const name = typeof column === 'string' ? column : column.name;
    const repeat = seen.get(name) ?? 0;
    seen.set(name, repeat + 1);
    return repeat === 0 ? name : `${name}\u0000${repeat}`;
  });
  cache.set(columns, keys);
  return keys;
}
