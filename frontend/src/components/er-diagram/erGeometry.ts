// The ER diagram's geometry, kept free of React so that the view, the exports and the tests share
// one set of numbers: box sizes, zoom steps, snapping, arrow routing, "fit all" and the minimap.
// Every value is in diagram units (pixels at zoom 1).

import type { ERRelationship, ERTableNode } from '../../types';

export const BOX_WIDTH = 220;
export const HEADER_HEIGHT = 40;
export const LINE_HEIGHT = 24;
export const MAX_SHOWN_COLUMNS = 15;
/** Space above the first column line (8) and below the last one (12). */
export const BODY_PADDING = 20;
export const SNAP = 20;
export const ZOOM_STEP = 0.1;
export const MIN_ZOOM = 0.25;
export const MAX_ZOOM = 2;
export const MINIMAP_WIDTH = 160;
export const MINIMAP_HEIGHT = 110;

export interface Point {
  x: number;
  y: number;
}
export interface Size {
  width: number;
  height: number;
}
export interface Rect extends Point, Size {}

/** The lines a box's body shows: up to 15 columns, then one "+N more" line; "No columns" takes one. */
export function shownLines(columnCount: number): number {
  if (columnCount === 0) return 1;
  return Math.min(columnCount, MAX_SHOWN_COLUMNS) + (columnCount > MAX_SHOWN_COLUMNS ? 1 : 0);
}

/**
 * The one height of a box, on screen, for arrows, "fit all" and the exports: exactly what the box
 * shows, so that arrows meet its edges.
 */
export function boxHeight(columnCount: number): number {
  return HEADER_HEIGHT + LINE_HEIGHT * shownLines(columnCount) + BODY_PADDING;
}

export function boxRect(node: ERTableNode): Rect {
  return { x: node.position.x, y: node.position.y, width: BOX_WIDTH, height: boxHeight(node.columns.length) };
}

export function clampZoom(zoom: number): number {
  return Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, Math.round(zoom * 100) / 100));
}

/** One wheel event: a positive vertical delta zooms out, anything else zooms in. */
export function wheelZoom(zoom: number, deltaY: number): number {
  return clampZoom(zoom + (deltaY > 0 ? -ZOOM_STEP : ZOOM_STEP));
}

export function snap(value: number): number {
  return Math.round(value / SNAP) * SNAP;
}

/** A canvas point (relative to the canvas's top-left corner) in diagram units. */
export function toDiagram(canvasPoint: Point, pan: Point, zoom: number): Point {
  return { x: canvasPoint.x / zoom - pan.x, y: canvasPoint.y / zoom - pan.y };
}

export interface Bounds {
  minX: number;
  minY: number;
  maxX: number;
  maxY: number;
}

export function boundsOf(rects: Rect[]): Bounds | null {
  if (rects.length === 0) return null;
  const b = { minX: Infinity, minY: Infinity, maxX: -Infinity, maxY: -Infinity };
  for (const r of rects) {
    b.minX = Math.min(b.minX, r.x);
    b.minY = Math.min(b.minY, r.y);
    b.maxX = Math.max(b.maxX, r.x + r.width);
    b.maxY = Math.max(b.maxY, r.y + r.height);
  }
  return b;
}

/** Room for every box plus 1000 on the right and below (5000 × 5000 when there are none). */
export function surfaceSize(rects: Rect[]): Size {
  if (rects.length === 0) return { width: 5000, height: 5000 };
  let width = 0;
  let height = 0;
  for (const r of rects) {
    width = Math.max(width, r.x + r.width + 1000);
    height = Math.max(height, r.y + r.height + 1000);
  }
  return { width, height };
}

/** Zoom and pan that show every box centred, never enlarged beyond 100 %; null when there is nothing to fit. */
export function fitView(rects: Rect[], canvas: Size): { zoom: number; pan: Point } | null {
  const b = boundsOf(rects);
  if (!b || canvas.width <= 0 || canvas.height <= 0) return null;
  const w = b.maxX - b.minX;
  const h = b.maxY - b.minY;
  const zoom = Math.max(MIN_ZOOM, Math.min(1, 0.9 * Math.min(canvas.width / (w + 120), canvas.height / (h + 120))));
  const cx = b.minX + w / 2;
  const cy = b.minY + h / 2;
  return { zoom, pan: { x: canvas.width / 2 / zoom - cx, y: canvas.height / 2 / zoom - cy } };
}

// ---- arrows ----

export type Side = 'top' | 'bottom' | 'left' | 'right';

export interface Route {
  from: Side;
  to: Side;
  start: Point;
  end: Point;
  /** The SVG path text. */
  d: string;
}

function sideMiddle(r: Rect, side: Side): Point {
  switch (side) {
    case 'top':
      return { x: r.x + r.width / 2, y: r.y };
    case 'bottom':
      return { x: r.x + r.width / 2, y: r.y + r.height };
    case 'left':
      return { x: r.x, y: r.y + r.height / 2 };
    case 'right':
      return { x: r.x + r.width, y: r.y + r.height / 2 };
  }
}

export function chooseSides(a: Rect, b: Rect): [Side, Side] {
  const dx = b.x + b.width / 2 - (a.x + a.width / 2);
  const dy = b.y + b.height / 2 - (a.y + a.height / 2);
  const vertical = (): [Side, Side] => (dy > 0 ? ['bottom', 'top'] : ['top', 'bottom']);
  const horizontal = (): [Side, Side] => (dx > 0 ? ['right', 'left'] : ['left', 'right']);
  // Extents that only touch count as overlapping.
  if (a.x <= b.x + b.width && b.x <= a.x + a.width) return vertical();
  if (a.y <= b.y + b.height && b.y <= a.y + a.height) return horizontal();
  if (Math.abs(dx) > Math.abs(dy) * 0.5 && Math.abs(dx) > 40) return horizontal();
  return vertical();
}

const isHorizontalSide = (side: Side) => side === 'left' || side === 'right';

function fmt(n: number): string {
  return String(Math.round(n * 100) / 100);
}

/** A polyline with every inner corner rounded by an arc of radius min(8, half of each segment). */
export function roundedPath(points: Point[]): string {
  const [first, ...rest] = points;
  let d = `M ${fmt(first.x)} ${fmt(first.y)}`;
  for (let i = 0; i < rest.length; i++) {
    const p = rest[i];
    const prev = points[i];
    const next = rest[i + 1];
    if (!next) {
      d += ` L ${fmt(p.x)} ${fmt(p.y)}`;
      break;
    }
    const inLen = Math.hypot(p.x - prev.x, p.y - prev.y);
    const outLen = Math.hypot(next.x - p.x, next.y - p.y);
    const r = Math.min(8, inLen / 2, outLen / 2);
    if (r < 2) {
      d += ` L ${fmt(p.x)} ${fmt(p.y)}`;
      continue;
    }
    const inDir = { x: (p.x - prev.x) / inLen, y: (p.y - prev.y) / inLen };
    const outDir = { x: (next.x - p.x) / outLen, y: (next.y - p.y) / outLen };
    const sweep = inDir.x * outDir.y - inDir.y * outDir.x > 0 ? 1 : 0;
    d += ` L ${fmt(p.x - inDir.x * r)} ${fmt(p.y - inDir.y * r)}`;
    d += ` A ${fmt(r)} ${fmt(r)} 0 0 ${sweep} ${fmt(p.x + outDir.x * r)} ${fmt(p.y + outDir.y * r)}`;
  }
  return d;
}

const SELF_LOOP_REACH = 24;

/** Whether both ends are one box: a key of a table into itself. */
export const sameBox = (a: Rect, b: Rect): boolean => a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;

/**
 * The plain route: out of the facing sides, with at most two bends, blind to other boxes. A key
 * of a table into itself has no facing sides (a route between them would run through the box):
 * it loops out of the right side and back in lower down.
 */
export function plainRoutePoints(a: Rect, b: Rect): { from: Side; to: Side; points: Point[] } {
  if (sameBox(a, b)) {
    const x = a.x + a.width;
    const out = a.y + Math.min(a.height / 3, 30);
    const back = a.y + Math.min((a.height * 2) / 3, 70);
    return { from: 'right', to: 'right', points: [{ x, y: out }, { x: x + SELF_LOOP_REACH, y: out }, { x: x + SELF_LOOP_REACH, y: back }, { x, y: back }] };
  }
  const [from, to] = chooseSides(a, b);
  const start = sideMiddle(a, from);
  const end = sideMiddle(b, to);
  let points: Point[];
  if (isHorizontalSide(from) && isHorizontalSide(to)) {
    const mx = (start.x + end.x) / 2;
    points = Math.abs(start.y - end.y) < 2 ? [start, end] : [start, { x: mx, y: start.y }, { x: mx, y: end.y }, end];
  } else if (!isHorizontalSide(from) && !isHorizontalSide(to)) {
    const my = (start.y + end.y) / 2;
    points = Math.abs(start.x - end.x) < 2 ? [start, end] : [start, { x: start.x, y: my }, { x: end.x, y: my }, end];
  } else if (isHorizontalSide(from)) {
    points = [start, { x: end.x, y: start.y }, end];
  } else {
    points = [start, { x: start.x, y: end.y }, end];
  }
  return { from, to, points };
}

export function routeBetween(a: Rect, b: Rect): Route {
  const { from, to, points } = plainRoutePoints(a, b);
  return { from, to, start: points[0], end: points[points.length - 1], d: roundedPath(points) };
}

// ---- minimap ----

export interface MinimapModel {
  bounds: Bounds;
  scale: number;
  /** Where diagram point bounds.min lands inside the panel, so the drawing is centred. */
  offset: Point;
}

export function minimapModel(positions: Point[]): MinimapModel {
  let bounds: Bounds = { minX: 0, minY: 0, maxX: 1000, maxY: 800 };
  if (positions.length > 0) {
    const b = boundsOf(positions.map((p) => ({ x: p.x, y: p.y, width: BOX_WIDTH, height: 150 })))!;
    bounds = { minX: b.minX - 100, minY: b.minY - 100, maxX: b.maxX + 100, maxY: b.maxY + 100 };
  }
  const w = bounds.maxX - bounds.minX;
  const h = bounds.maxY - bounds.minY;
  const scale = Math.min(150 / w, 100 / h);
  return { bounds, scale, offset: { x: (MINIMAP_WIDTH - w * scale) / 2, y: (MINIMAP_HEIGHT - h * scale) / 2 } };
}

export function minimapToDiagram(model: MinimapModel, point: Point): Point {
  return { x: model.bounds.minX + (point.x - model.offset.x) / model.scale, y: model.bounds.minY + (point.y - model.offset.y) / model.scale };
}

export function diagramToMinimap(model: MinimapModel, point: Point): Point {
  return { x: model.offset.x + (point.x - model.bounds.minX) * model.scale, y: model.offset.y + (point.y - model.bounds.minY) * model.scale };
}

/** The pan that puts a diagram point in the middle of the canvas. */
export function centreOn(point: Point, canvas: Size, zoom: number): Point {
  return { x: -(point.x - canvas.width / zoom / 2), y: -(point.y - canvas.height / zoom / 2) };
}

/**
 * The relationships whose arrow may end at a box: a key into table t of another schema is named
 * "other.t", which a table of this schema may be named too, and only its schema tells them apart.
 */
export function drawnRelationships(nodes: ERTableNode[], relationships: ERRelationship[]): ERRelationship[] {
  // A later node of a repeated name is the one drawn, as in the boxes' own lookup.
  const schemaOf = new Map<string, string | null | undefined>();
  for (const n of nodes) schemaOf.set(n.name, n.schema);
  return relationships.filter((r) => r.toSchema == null || !schemaOf.has(r.toTable) || schemaOf.get(r.toTable) === r.toSchema);
}

/** Tables related to the selected one, the selected one included. */
export function relatedTables(selected: string, relationships: ERRelationship[]): Set<string> {
  const related = new Set([selected]);
  for (const r of relationships) {
    if (r.fromTable === selected) related.add(r.toTable);
    if (r.toTable === selected) related.add(r.fromTable);
  }
  return related;
}

/** Tables whose name or a column name contains the text, ignoring case; none for blank text. */
export function searchMatches(nodes: ERTableNode[], text: string): Set<string> {
  const out = new Set<string>();
  if (text.trim() === '') return out;
  const needle = text.toLowerCase();
  for (const n of nodes) {
    if (n.name.toLowerCase().includes(needle) || n.columns.some((c) => c.name.toLowerCase().includes(needle))) out.add(n.name);
  }
  return out;
}
