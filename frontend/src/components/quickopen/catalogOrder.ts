// The catalog's order (type, connection, name, then place), made a step at a time: sorting tens
// of thousands of objects at once takes longer than a frame, so the page sorts runs of them and
// merges the runs in steps while idle, and a keystroke typed meanwhile waits for one step only.

import type { ObjectEntry } from './quickOpenModel';

/** Objects sorted, or merged, per step. */
const RUN = 10_000;

/** Names in the order of their UTF-16 code units, the catalog's order for names. */
export const codeOrder = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

export class CatalogOrderBuild {
  private readonly steps: Array<() => void> = [];
  private next = 0;
  private ranks: Int32Array | null = null;

  constructor(catalog: ObjectEntry[], run = RUN) {
    const n = catalog.length;
    let byConnection = new Int32Array(0);
    let places = Int32Array.from(catalog, (_, i) => i);
    let spare = new Int32Array(n);
    const compare = (a: number, b: number) => {
      const x = catalog[a];
      const y = catalog[b];
      return x.type.priority - y.type.priority || byConnection[a] - byConnection[b] || codeOrder(x.object.name, y.object.name) || x.order - y.order;
    };
    this.steps.push(() => {
      // Connection names are few, and each connection's objects stand together: the names are
      // compared in locale order once, not once per pair of objects.
      const names: string[] = [];
      for (let i = 0; i < n; i++) {
        const name = catalog[i].connectionName;
        if (name !== names[names.length - 1] && !names.includes(name)) names.push(name);
      }
      const connectionRank = new Map([...names].sort((a, b) => a.localeCompare(b)).map((name, r) => [name, r]));
      byConnection = new Int32Array(n);
      let previous: string | null = null;
      let rank = 0;
      for (let i = 0; i < n; i++) {
        const name = catalog[i].connectionName;
        if (name !== previous) {
          previous = name;
          rank = connectionRank.get(name)!;
        }
        byConnection[i] = rank;
      }
    });
    for (let from = 0; from < n; from += run) this.steps.push(() => places.subarray(from, Math.min(n, from + run)).sort(compare));
    for (let width = run; width < n; width *= 2) {
      // Each pass merges neighbouring sorted runs of `width` into runs twice as long.
      this.steps.push(() => {
        for (let start = 0; start < n; start += 2 * width) {
          const middle = Math.min(n, start + width);
          const end = Math.min(n, start + 2 * width);
          let a = start;
          let b = middle;
          for (let at = start; at < end; at++) spare[at] = b >= end || (a < middle && compare(places[a], places[b]) <= 0) ? places[a++] : places[b++];
        }
        [places, spare] = [spare, places];
      });
    }
    this.steps.push(() => {
      const ranks = new Int32Array(n);
      for (let r = 0; r < n; r++) {
        catalog[places[r]].rank = r;
        ranks[places[r]] = r;
      }
      this.ranks = ranks;
    });
  }

  /** How many steps are left. */
  get remaining(): number {
    return this.steps.length - this.next;
  }

  /** Runs the next step. */
  step(): void {
    if (this.next < this.steps.length) this.steps[this.next++]();
  }

  /** Each object's place in the order, by its place in the list, after running the steps left; every object's `rank` is set. */
  finish(): Int32Array {
    while (this.remaining > 0) this.step();
    return this.ranks!;
  }
}
