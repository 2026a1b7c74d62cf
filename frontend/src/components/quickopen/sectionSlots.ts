// Which element slot each drawn section of quick open takes. A section's rows are keyed by
// their place in it, so a section drawn in the slot of one drawn before updates that one's rows
// in place instead of removing them and building new ones: a keystroke that replaces the
// connections at the top of the list by tables redraws texts and symbols, not rows.

export interface SectionSlot {
  id: string;
  slot: number;
}

/** "Sample" is mostly tables: it and "Tables" are the same section for the slots. */
const slotIdOf = (id: string) => (id === 'sample' ? 'catalog-Tables' : id);

/**
 * The slots of sections `ids`, given those of the sections drawn before: a section drawn before
 * keeps its slot; the others take, in order, the slots of sections no longer drawn, then new ones.
 */
export function assignSlots(previous: readonly SectionSlot[], ids: readonly string[]): SectionSlot[] {
  const kept = ids.map((id) => previous.find((p) => p.id === slotIdOf(id)));
  const free = previous.filter((p) => !kept.includes(p)).map((p) => p.slot);
  let next = previous.reduce((highest, p) => Math.max(highest, p.slot + 1), 0);
  return ids.map((id, k) => ({ id: slotIdOf(id), slot: kept[k]?.slot ?? free.shift() ?? next++ }));
}
