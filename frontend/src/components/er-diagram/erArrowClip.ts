// Arrows cut to the part of the diagram around the view. A dashed line costs the painter work
// along its whole length, wherever it is clipped, so in a large diagram every tile of the
// screen used to pay for hundreds of arrows tens of thousands of units long. What lies outside
// the area is not drawn; the dashes of what is left keep the phase they had on the whole line,
// so moving the area shifts no dash that stays on screen.

import { roundedPath, type Point, type Rect } from './erGeometry';

export interface ArrowPiece {
  /** The SVG path text. */
  d: string;
  /** How far along the whole line the piece starts: its dash offset. */
  offset: number;
}

export interface ClippedArrow {
  pieces: ArrowPiece[];
  /** Whether the line's end, where its arrowhead goes, is drawn. */
  endShown: boolean;
}

const inside = (p: Point, r: Rect) => p.x >= r.x && p.x <= r.x + r.width && p.y >= r.y && p.y <= r.y + r.height;

/** The part of the segment p-q inside the rectangle, as fractions of its length; null when none. */
function clipSegment(p: Point, q: Point, r: Rect): [number, number] | null {
  let t0 = 0;
  let t1 = 1;
  const dx = q.x - p.x;
  const dy = q.y - p.y;
  const edges: [number, number][] = [
    [-dx, p.x - r.x],
    [dx, r.x + r.width - p.x],
    [-dy, p.y - r.y],
    [dy, r.y + r.height - p.y],
  ];
  for (const [step, room] of edges) {
    if (step === 0) {
      if (room < 0) return null;
      continue;
    }
    const t = room / step;
    if (step < 0) t0 = Math.max(t0, t);
    else t1 = Math.min(t1, t);
  }
  return t0 <= t1 ? [t0, t1] : null;
}

/** What a rounded corner takes off the length of the line through it. */
function cornerSaving(prev: Point, corner: Point, next: Point): number {
  const r = Math.min(8, Math.hypot(corner.x - prev.x, corner.y - prev.y) / 2, Math.hypot(next.x - corner.x, next.y - corner.y) / 2);
  return r < 2 ? 0 : (2 - Math.PI / 2) * r;
}

/**
 * The polyline through `points` (drawn rounded), cut to `clip`: null when it lies wholly
 * inside (draw it as it is), else the pieces inside it, none when it misses the area.
 */
export function clipArrow(points: Point[], clip: Rect): ClippedArrow | null {
  if (points.every((p) => inside(p, clip))) return null;
  const pieces: ArrowPiece[] = [];
  let current: Point[] = [];
  let currentOffset = 0;
  let along = 0;
  const close = () => {
    if (current.length >= 2) pieces.push({ d: roundedPath(current), offset: currentOffset });
    current = [];
  };
  for (let i = 1; i < points.length; i++) {
    const p = points[i - 1];
    const q = points[i];
    const length = Math.hypot(q.x - p.x, q.y - p.y);
    const part = clipSegment(p, q, clip);
    if (part) {
      const [t0, t1] = part;
      const from = { x: p.x + (q.x - p.x) * t0, y: p.y + (q.y - p.y) * t0 };
      const to = { x: p.x + (q.x - p.x) * t1, y: p.y + (q.y - p.y) * t1 };
      if (current.length === 0 || t0 > 0) {
        close();
        current = [from];
        currentOffset = along + length * t0;
      }
      current.push(to);
      if (t1 < 1) close();
    } else close();
    along += length;
    if (i + 1 < points.length) along -= cornerSaving(p, q, points[i + 1]);
  }
  close();
  return { pieces, endShown: inside(points[points.length - 1], clip) };
}
