// Arrows that never pass through a table they do not connect. An arrow drawn across a third
// box reads as a foreign key of that box (it seems to enter one of its rows and leave from
// another), so an arrow whose plain route crosses another box is routed around every box:
// the shortest orthogonal path, with few bends, over the lines that run a clearance away
// from each box's edges. Only the boxes near an arrow's two tables are looked at, through a
// bucket index, so a diagram of many thousands of tables routes in time near-linear in its
// arrows; the search widens its window only when the near boxes wall the arrow in.

import type { ERRelationship } from '../../types';
import { plainRoutePoints, roundedPath, sameBox, type Point, type Rect, type Route, type Side } from './erGeometry';

/** The distance an arrow keeps from every box it passes. */
export const CLEARANCE = 16;
/** A bend costs as much as this much length, so that of two paths nearly as long the straighter wins. */
const BEND_COST = 40;
/** The first search window reaches this far past the two tables; it doubles while no way is found there. */
const WINDOW_PAD = 120;
const WINDOW_TRIES = 5;
const BUCKET = 512;

/** The boxes of a diagram by area, for the boxes near an arrow. */
export class BoxIndex {
  private readonly buckets = new Map<string, Rect[]>();

  constructor(rects: Iterable<Rect>) {
    for (const r of rects) {
      for (let bx = Math.floor(r.x / BUCKET); bx <= Math.floor((r.x + r.width) / BUCKET); bx++)
        for (let by = Math.floor(r.y / BUCKET); by <= Math.floor((r.y + r.height) / BUCKET); by++) {
          const key = `${bx},${by}`;
          const list = this.buckets.get(key);
          if (list) list.push(r);
          else this.buckets.set(key, [r]);
        }
    }
  }

  /** Every box that overlaps the area, each once, in a stable order. */
  within(area: Rect): Rect[] {
    const seen = new Set<Rect>();
    const out: Rect[] = [];
    for (let bx = Math.floor(area.x / BUCKET); bx <= Math.floor((area.x + area.width) / BUCKET); bx++)
      for (let by = Math.floor(area.y / BUCKET); by <= Math.floor((area.y + area.height) / BUCKET); by++) {
        for (const r of this.buckets.get(`${bx},${by}`) ?? []) {
          if (seen.has(r) || !overlaps(r, area)) continue;
          seen.add(r);
          out.push(r);
        }
      }
    return out;
  }
}

const overlaps = (r: Rect, area: Rect) => r.x < area.x + area.width && area.x < r.x + r.width && r.y < area.y + area.height && area.y < r.y + r.height;

/** Whether an axis-parallel segment runs through the inside of the box (touching its outline is not). */
export function segmentCrosses(p: Point, q: Point, r: Rect): boolean {
  const minX = Math.min(p.x, q.x);
  const maxX = Math.max(p.x, q.x);
  const minY = Math.min(p.y, q.y);
  const maxY = Math.max(p.y, q.y);
  return maxX > r.x && minX < r.x + r.width && maxY > r.y && minY < r.y + r.height;
}

/** Whether the polyline runs through any of the boxes. */
export function pathCrosses(points: Point[], boxes: Rect[]): boolean {
  for (let i = 1; i < points.length; i++) for (const r of boxes) if (segmentCrosses(points[i - 1], points[i], r)) return true;
  return false;
}

export function windowAround(a: Rect, b: Rect, pad: number): Rect {
  const x = Math.min(a.x, b.x) - pad;
  const y = Math.min(a.y, b.y) - pad;
  return { x, y, width: Math.max(a.x + a.width, b.x + b.width) + pad - x, height: Math.max(a.y + a.height, b.y + b.height) + pad - y };
}

// Directions: 0 right, 1 down, 2 left, 3 up.
const DX = [1, 0, -1, 0];
const DY = [0, 1, 0, -1];
const SIDES: Side[] = ['right', 'bottom', 'left', 'top'];

interface Port {
  side: Side;
  /** On the box's outline. */
  at: Point;
  /** A clearance out from it, where the search starts or ends. */
  stub: Point;
  /** The outward direction. */
  dir: number;
}

function ports(r: Rect): Port[] {
  const cx = r.x + r.width / 2;
  const cy = r.y + r.height / 2;
  const at: Point[] = [
    { x: r.x + r.width, y: cy },
    { x: cx, y: r.y + r.height },
    { x: r.x, y: cy },
    { x: cx, y: r.y },
  ];
  return at.map((p, dir) => ({ side: SIDES[dir], at: p, stub: { x: p.x + DX[dir] * CLEARANCE, y: p.y + DY[dir] * CLEARANCE }, dir }));
}

function sortedUnique(values: number[]): number[] {
  values.sort((p, q) => p - q);
  const out: number[] = [];
  for (const v of values) if (out.length === 0 || v - out[out.length - 1] > 1e-6) out.push(v);
  return out;
}

/** First index whose value is ≥ v (values sorted). */
function lowerBound(values: number[], v: number): number {
  let lo = 0;
  let hi = values.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (values[mid] < v - 1e-6) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/** A binary heap of state numbers by cost. */
class Heap {
  private readonly items: number[] = [];
  private readonly costs: number[] = [];
  get size() {
    return this.items.length;
  }
  push(item: number, cost: number) {
    const items = this.items;
    const costs = this.costs;
    let i = items.length;
    items.push(item);
    costs.push(cost);
    while (i > 0) {
      const parent = (i - 1) >> 1;
      if (costs[parent] <= cost) break;
      items[i] = items[parent];
      costs[i] = costs[parent];
      i = parent;
    }
    items[i] = item;
    costs[i] = cost;
  }
  pop(): number {
    const items = this.items;
    const costs = this.costs;
    const top = items[0];
    const lastItem = items.pop()!;
    const lastCost = costs.pop()!;
    if (items.length > 0) {
      let i = 0;
      for (;;) {
        let child = 2 * i + 1;
        if (child >= items.length) break;
        if (child + 1 < items.length && costs[child + 1] < costs[child]) child++;
        if (costs[child] >= lastCost) break;
        items[i] = items[child];
        costs[i] = costs[child];
        i = child;
      }
      items[i] = lastItem;
      costs[i] = lastCost;
    }
    return top;
  }
}

/**
 * The orthogonal path from a port of `a` to a port of `b` that keeps the clearance from every
 * box of `boxes` (which holds `a` and `b`), inside `area`; null when there is none there.
 */
function searchPath(a: Rect, b: Rect, boxes: Rect[], area: Rect): { from: Port; to: Port; points: Point[] } | null {
  const fromPorts = ports(a);
  const toPorts = ports(b);
  const xs: number[] = [area.x, area.x + area.width];
  const ys: number[] = [area.y, area.y + area.height];
  for (const r of boxes) {
    xs.push(r.x - CLEARANCE, r.x + r.width + CLEARANCE);
    ys.push(r.y - CLEARANCE, r.y + r.height + CLEARANCE);
  }
  for (const p of [...fromPorts, ...toPorts]) {
    xs.push(p.stub.x);
    ys.push(p.stub.y);
  }
  const gx = sortedUnique(xs.filter((x) => x >= area.x && x <= area.x + area.width));
  const gy = sortedUnique(ys.filter((y) => y >= area.y && y <= area.y + area.height));
  const nx = gx.length;
  const ny = gy.length;
  // Every inflated box's outline lies on grid lines, so a node or a step between neighbours is
  // either wholly inside such a box or wholly outside it.
  const nodeBlocked = new Uint8Array(nx * ny);
  const stepRightBlocked = new Uint8Array(nx * ny);
  const stepDownBlocked = new Uint8Array(nx * ny);
  for (const r of boxes) {
    const left = r.x - CLEARANCE;
    const right = r.x + r.width + CLEARANCE;
    const top = r.y - CLEARANCE;
    const bottom = r.y + r.height + CLEARANCE;
    const i0 = lowerBound(gx, left);
    const j0 = lowerBound(gy, top);
    for (let j = j0; j < ny && gy[j] <= bottom + 1e-6; j++) {
      const rowInside = gy[j] > top + 1e-6 && gy[j] < bottom - 1e-6;
      for (let i = i0; i < nx && gx[i] <= right + 1e-6; i++) {
        const colInside = gx[i] > left + 1e-6 && gx[i] < right - 1e-6;
        const k = j * nx + i;
        if (rowInside && colInside) nodeBlocked[k] = 1;
        if (rowInside && i + 1 < nx && gx[i + 1] <= right + 1e-6) stepRightBlocked[k] = 1;
        if (colInside && j + 1 < ny && gy[j + 1] <= bottom + 1e-6) stepDownBlocked[k] = 1;
      }
    }
  }
  const nodeOf = (p: Point): number => {
    const i = lowerBound(gx, p.x);
    const j = lowerBound(gy, p.y);
    if (i >= nx || j >= ny || Math.abs(gx[i] - p.x) > 1e-6 || Math.abs(gy[j] - p.y) > 1e-6) return -1;
    const k = j * nx + i;
    return nodeBlocked[k] ? -1 : k;
  };

  const toStubs = toPorts.map((p) => p.stub);
  const estimateStart = (p: Point) => Math.min(...toStubs.map((g) => Math.abs(g.x - p.x) + Math.abs(g.y - p.y))) + CLEARANCE;
  const states = nx * ny * 4;
  const cost = new Float64Array(states).fill(Infinity);
  const previous = new Int32Array(states).fill(-1);
  const heap = new Heap();
  const startPort = new Int8Array(states).fill(-1);
  for (const port of fromPorts) {
    const k = nodeOf(port.stub);
    if (k < 0) continue;
    const s = k * 4 + port.dir;
    if (CLEARANCE < cost[s]) {
      cost[s] = CLEARANCE;
      startPort[s] = port.dir;
      heap.push(s, CLEARANCE + estimateStart(port.stub));
    }
  }
  // Arriving at b's stub of side d means moving against d's outward direction.
  const goal = new Map<number, Port>();
  for (const port of toPorts) {
    const k = nodeOf(port.stub);
    if (k >= 0) goal.set(k, port);
  }
  if (goal.size === 0 || heap.size === 0) return null;
  // The length still to go at least (to the nearest end, straight): the search goes towards b first.
  const goals = [...goal.values()].map((p) => p.stub);
  const estimate = (k: number) => {
    const i = k % nx;
    const x = gx[i];
    const y = gy[(k - i) / nx];
    let least = Infinity;
    for (const g of goals) least = Math.min(least, Math.abs(g.x - x) + Math.abs(g.y - y));
    return least + CLEARANCE;
  };

  let best = Infinity;
  let bestState = -1;
  let bestPort: Port | null = null;
  const done = new Uint8Array(states);
  while (heap.size > 0) {
    const s = heap.pop();
    if (done[s]) continue;
    done[s] = 1;
    const c = cost[s];
    if (c + estimate(s >> 2) >= best) break;
    const k = s >> 2;
    const dir = s & 3;
    const target = goal.get(k);
    if (target) {
      const inward = (target.dir + 2) & 3;
      const total = c + CLEARANCE + (dir === inward ? 0 : BEND_COST);
      if (total < best) {
        best = total;
        bestState = s;
        bestPort = target;
      }
    }
    const i = k % nx;
    const j = (k - i) / nx;
    for (let d = 0; d < 4; d++) {
      if (d === ((dir + 2) & 3)) continue;  // no turning back
      const ni = i + DX[d];
      const nj = j + DY[d];
      if (ni < 0 || nj < 0 || ni >= nx || nj >= ny) continue;
      const nk = nj * nx + ni;
      if (nodeBlocked[nk]) continue;
      if (d === 0 && stepRightBlocked[k]) continue;
      if (d === 2 && stepRightBlocked[nk]) continue;
      if (d === 1 && stepDownBlocked[k]) continue;
      if (d === 3 && stepDownBlocked[nk]) continue;
      const length = Math.abs(gx[ni] - gx[i]) + Math.abs(gy[nj] - gy[j]);
      const next = c + length + (d === dir ? 0 : BEND_COST);
      const ns = nk * 4 + d;
      if (next < cost[ns]) {
        cost[ns] = next;
        previous[ns] = s;
        startPort[ns] = startPort[s];
        heap.push(ns, next + estimate(nk));
      }
    }
  }
  if (bestState < 0 || !bestPort) return null;

  const corners: Point[] = [];
  for (let s = bestState; s >= 0; s = previous[s]) {
    const k = s >> 2;
    const i = k % nx;
    corners.push({ x: gx[i], y: gy[(k - i) / nx] });
  }
  corners.reverse();
  const from = fromPorts[startPort[bestState]];
  return { from, to: bestPort, points: withoutStraightCorners([from.at, ...corners, bestPort.at]) };
}

function withoutStraightCorners(points: Point[]): Point[] {
  const out: Point[] = [];
  for (const p of points) {
    if (out.length > 0 && Math.abs(out[out.length - 1].x - p.x) < 1e-6 && Math.abs(out[out.length - 1].y - p.y) < 1e-6) continue;
    if (out.length >= 2) {
      const a = out[out.length - 2];
      const b = out[out.length - 1];
      const straight = (Math.abs(a.x - b.x) < 1e-6 && Math.abs(b.x - p.x) < 1e-6) || (Math.abs(a.y - b.y) < 1e-6 && Math.abs(b.y - p.y) < 1e-6);
      if (straight) out.pop();
    }
    out.push(p);
  }
  return out;
}

export interface AvoidingRoute {
  route: Route;
  /** The corners the route runs through, ends included (before rounding). */
  points: Point[];
  /** The boxes the route was made around; while none of them changes, neither does the route. */
  inputs: Rect[];
  /** Where they were looked for: a box landing there may change the route. */
  window: Rect;
}

const asRoute = (from: Side, to: Side, points: Point[]): Route => ({ from, to, start: points[0], end: points[points.length - 1], d: roundedPath(points) });

/**
 * The arrow from box `a` to box `b`: the plain route when it crosses no other box near them,
 * else the shortest way around them; the plain route again only when the boxes leave no way
 * at all (one box inside another's clearance on every side).
 */
export function routeAvoiding(a: Rect, b: Rect, index: BoxIndex): AvoidingRoute {
  const plain = plainRoutePoints(a, b);
  const first = windowAround(a, b, WINDOW_PAD);
  const near = index.within(first);
  const others = near.filter((r) => r !== a && r !== b);
  // A loop of a table into itself stays beside its box: there is no way around to search for.
  if (sameBox(a, b) || !pathCrosses(plain.points, others)) return { route: asRoute(plain.from, plain.to, plain.points), points: plain.points, inputs: near, window: first };
  let boxes = near;
  let area = first;
  for (let attempt = 0, pad = WINDOW_PAD; attempt < WINDOW_TRIES; attempt++, pad *= 2) {
    area = windowAround(a, b, pad);
    if (attempt > 0) boxes = index.within(area);
    const withEnds = boxes.includes(a) && boxes.includes(b) ? boxes : [...boxes, a, b];
    const found = searchPath(a, b, withEnds, area);
    if (found) return { route: asRoute(found.from.side, found.to.side, found.points), points: found.points, inputs: boxes, window: area };
  }
  return { route: asRoute(plain.from, plain.to, plain.points), points: plain.points, inputs: boxes, window: area };
}

export interface RoutedRelationship {
  relationship: ERRelationship;
  route: Route;
}

/** One route per relationship whose two tables are both drawn, around every other box. */
export function routeAll(rects: Map<string, Rect>, relationships: ERRelationship[]): RoutedRelationship[] {
  const index = new BoxIndex(rects.values());
  const out: RoutedRelationship[] = [];
  for (const relationship of relationships) {
    const a = rects.get(relationship.fromTable);
    const b = rects.get(relationship.toTable);
    if (a && b) out.push({ relationship, route: routeAvoiding(a, b, index).route });
  }
  return out;
}
