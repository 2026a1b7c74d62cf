// The order in which the grid draws its rows: the page's rows in the host's sorted order (when
// it sorts them itself), then the new rows. Copies of rows follow it, so what lands on the
// clipboard is in the order the user sees.

/** The row index drawn at each place, for `total` rows of which the first `existing` may be sorted. */
export function rowsInDisplayOrder(total: number, existing: number, sortedIndices?: readonly number[] | null): number[] {
  return Array.from({ length: total }, (_, g) => (g < existing && sortedIndices ? (sortedIndices[g] ?? g) : g));
}

/** The given row indices, ordered by the place the grid draws each one. */
export function inDisplayOrder(indices: Iterable<number>, existing: number, sortedIndices?: readonly number[] | null): number[] {
  const place = new Map<number, number>();
  if (sortedIndices) sortedIndices.forEach((rowIndex, g) => place.set(rowIndex, g));
  const placeOf = (i: number) => (i < existing ? (place.get(i) ?? i) : i);
  return [...indices].sort((a, b) => placeOf(a) - placeOf(b));
}
