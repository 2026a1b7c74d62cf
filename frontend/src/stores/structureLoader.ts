// One slot for the structure tree's loader, so that views outside the sidebar (quick open) can ask
// for a connection's structure without holding the tree. Empty while no tree is on screen.

export type StructureLoader = (connectionId?: string) => Promise<void>;

let slot: StructureLoader | null = null;

export function setStructureLoader(loader: StructureLoader | null): void {
  slot = loader;
}

/** Loads through the tree when one exists; finishes at once otherwise. */
export async function loadStructure(connectionId: string): Promise<void> {
  if (slot) await slot(connectionId);
}
