// The routes of a diagram's arrows, kept per relationship between renders. Going around the
// boxes costs up to tens of milliseconds for a long arrow, so it is never done for every arrow
// at once: an arrow gets its plain route the moment its boxes are known, and its way around
// the boxes later, a slice of work at a time, while the page stays responsive. A route is made
// again only when one of its own boxes moved or a moved box now stands on it; a pan or zoom
// changes none of them.

import type { ERRelationship } from '../../types';
import { plainRoutePoints, roundedPath, type Point, type Rect, type Route } from './erGeometry';
import { BoxIndex, pathCrosses, routeAvoiding, windowAround } from './erRouting';

export interface RoutedArrow {
  relationship: ERRelationship;
  route: Route;
  /** The corners the route runs through, ends included. */
  points: Point[];
}

interface Entry {
  a: Rect;
  b: Rect;
  arrow: RoutedArrow;
  /** Around the boxes: what every arrow in the routed area ends up with. */
  avoiding: boolean;
}

/** How far beyond the routed area boxes are indexed: an arrow's search window reaches past its two tables. */
const REACH = 4096;

const meets = (r: Rect, area: Rect) => r.x < area.x + area.width && area.x < r.x + r.width && r.y < area.y + area.height && area.y < r.y + r.height;

function boundsOfPoints(points: Point[]): Rect {
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  for (const p of points) {
    minX = Math.min(minX, p.x);
    minY = Math.min(minY, p.y);
    maxX = Math.max(maxX, p.x);
    maxY = Math.max(maxY, p.y);
  }
  // Closed on both sides, so that a straight route (no width) still meets the boxes on it.
  return { x: minX - 1, y: minY - 1, width: maxX - minX + 2, height: maxY - minY + 2 };
}

function plainEntry(relationship: ERRelationship, a: Rect, b: Rect): Entry {
  const { from, to, points } = plainRoutePoints(a, b);
  return { a, b, avoiding: false, arrow: { relationship, points, route: { from, to, start: points[0], end: points[points.length - 1], d: roundedPath(points) } } };
}

export class ArrowRoutes {
  private entries = new Map<ERRelationship, Entry>();
  private relationships: ERRelationship[] = [];
  private boxes = new Set<Rect>();
  private rects = new Map<string, Rect>();
  private area: Rect | null = null;
  private index: BoxIndex | null = null;
  private queue: ERRelationship[] = [];
  private head = 0;
  private queued = new Set<ERRelationship>();
  private list: RoutedArrow[] = [];
  private listStale = true;

  /**
   * Brings the routes up to these boxes and relationships. An arrow whose box moved (a new
   * rectangle object) gets its plain route now; every arrow that meets `area` (all of them when
   * it is null) and does not yet go around the boxes, or that a moved box now stands on, is
   * queued for routing.
   */
  update(rects: Map<string, Rect>, relationships: ERRelationship[], area: Rect | null): void {
    const moved: Rect[] = [];
    const current = new Set<Rect>();
    for (const r of rects.values()) {
      current.add(r);
      if (!this.boxes.has(r)) moved.push(r);
    }
    if (rects !== this.rects || area !== this.area) this.index = null;
    // Only worth indexing when some routes are kept: on a new diagram every box is new.
    const landed = moved.length > 0 && moved.length < current.size ? new BoxIndex(moved) : null;
    this.boxes = current;
    this.rects = rects;
    this.area = area;
    if (relationships !== this.relationships) this.listStale = true;
    this.relationships = relationships;

    const next = new Map<ERRelationship, Entry>();
    for (const relationship of relationships) {
      const a = rects.get(relationship.fromTable);
      const b = rects.get(relationship.toTable);
      if (!a || !b) continue;
      let entry = this.entries.get(relationship);
      let stale = false;
      if (!entry || entry.a !== a || entry.b !== b) {
        entry = plainEntry(relationship, a, b);
        this.listStale = true;
        stale = true;
      } else if (entry.avoiding) {
        const points = entry.arrow.points;
        stale = landed !== null && landed.within(boundsOfPoints(points)).some((r) => r !== a && r !== b && pathCrosses(points, [r]));
      } else {
        stale = true;
      }
      next.set(relationship, entry);
      if (stale && (area === null || meets(windowAround(a, b, 0), area)) && !this.queued.has(relationship)) {
        this.queued.add(relationship);
        this.queue.push(relationship);
      }
    }
    this.entries = next;
  }

  /** Routes queued arrows around the boxes until `budgetMs` has passed (at least one); whether any route changed. */
  routeFor(budgetMs: number): boolean {
    const deadline = performance.now() + budgetMs;
    let changed = false;
    while (this.head < this.queue.length) {
      const relationship = this.queue[this.head++];
      this.queued.delete(relationship);
      const entry = this.entries.get(relationship);
      if (!entry) continue;
      const routed = routeAvoiding(entry.a, entry.b, this.boxIndex());
      this.entries.set(relationship, { a: entry.a, b: entry.b, avoiding: true, arrow: { relationship, route: routed.route, points: routed.points } });
      changed = true;
      if (performance.now() >= deadline) break;
    }
    if (this.head >= this.queue.length) {
      this.queue = [];
      this.head = 0;
    }
    if (changed) this.listStale = true;
    return changed;
  }

  /** Whether every arrow that should go around the boxes does. */
  get done(): boolean {
    return this.head >= this.queue.length;
  }

  /** One arrow per drawn relationship, in their order; the same array while nothing changed. */
  arrows(): RoutedArrow[] {
    if (this.listStale) {
      this.list = [];
      for (const relationship of this.relationships) {
        const entry = this.entries.get(relationship);
        if (entry) this.list.push(entry.arrow);
      }
      this.listStale = false;
    }
    return this.list;
  }

  /** The boxes an arrow of the area can meet: a drag in a diagram of tens of thousands of tables indexes what is near the view. */
  private boxIndex(): BoxIndex {
    if (!this.index) {
      const area = this.area;
      if (area === null) this.index = new BoxIndex(this.rects.values());
      else {
        const reach = { x: area.x - REACH, y: area.y - REACH, width: area.width + 2 * REACH, height: area.height + 2 * REACH };
        this.index = new BoxIndex([...this.rects.values()].filter((r) => meets(r, reach)));
      }
    }
    return this.index;
  }
}
