import { describe, expect, it } from 'vitest';
import type { ERRelationship, ERTableNode } from '../../types';
import { boxRect, routeBetween, type Point, type Rect } from './erGeometry';
import { buildErSvg } from './erExport';
import { BoxIndex, pathCrosses, routeAll, routeAvoiding } from './erRouting';

const box = (x: number, y: number, height = 160): Rect => ({ x, y, width: 220, height });
const rel = (id: string, fromTable: string, toTable: string): ERRelationship => ({ id, name: id, fromTable, fromColumns: [], toTable, toColumns: [], onDelete: null });

/** The corners of a path text (line ends and arc ends), in order: what the arrow passes through. */
function pathPoints(d: string): Point[] {
  const points: Point[] = [];
  const tokens = d.trim().split(/\s+/);
  for (let i = 0; i < tokens.length; ) {
    const op = tokens[i];
    if (op === 'M' || op === 'L') {
      points.push({ x: Number(tokens[i + 1]), y: Number(tokens[i + 2]) });
      i += 3;
    } else if (op === 'A') {
      points.push({ x: Number(tokens[i + 6]), y: Number(tokens[i + 7]) });
      i += 8;
    } else throw new Error(`unexpected path command ${op}`);
  }
  return points;
}

const crossesAny = (d: string, boxes: Rect[]) => pathCrosses(pathPoints(d), boxes);

describe('arrows go around the tables they do not connect', () => {
  it.each([
    // tellers → branches with accounts in between on the same row: the reported fault.
    ['a box between the two on one row', [box(0, 0), box(800, 0)], [box(400, 0, 300)]],
    ['a box between the two in one column', [box(0, 0), box(0, 900)], [box(0, 420)]],
    // The plain route's middle leg would run through the box at the corner.
    ['a box where the plain route bends', [box(0, 0), box(700, 600)], [box(300, 0, 700)]],
    ['a wall of boxes across the way', [box(0, 300), box(1200, 300)], [box(560, 0, 200), box(560, 200, 200), box(560, 400, 200), box(560, 600, 200)]],
  ])('%s', (_label, [a, b], between) => {
    expect(crossesAny(routeBetween(a, b).d, between)).toBe(true);  // the plain route would cross
    const { route } = routeAvoiding(a, b, new BoxIndex([a, b, ...between]));
    expect(crossesAny(route.d, between)).toBe(false);
    // Neither does it run through its own two tables: it leaves and enters at their outlines.
    const inner = pathPoints(route.d).slice(1, -1);
    expect(pathCrosses(inner, [a, b])).toBe(false);
    const [start, end] = [pathPoints(route.d)[0], pathPoints(route.d).at(-1)!];
    expect(start).toEqual(route.start);
    expect(end).toEqual(route.end);
  });

  it('a key of a table into itself loops beside its box instead of running through it', () => {
    const a = box(0, 0);
    const neighbour = box(360, 0);
    for (const route of [routeBetween(a, { ...a }), routeAvoiding(a, a, new BoxIndex([a, neighbour])).route]) {
      const points = pathPoints(route.d);
      expect(route.start).toEqual({ x: 220, y: 30 });
      expect(route.end).toEqual({ x: 220, y: 70 });
      // It leaves and comes back at the right side and goes nowhere inside the box or its neighbour.
      expect(pathCrosses(points.slice(1, -1), [a, neighbour])).toBe(false);
      expect(Math.max(...points.map((p) => p.x))).toBeGreaterThan(220);
    }
  });

  it('keeps the plain route when nothing is in its way, and when the boxes leave no way around', () => {
    const a = box(0, 0);
    const b = box(400, 200);
    expect(routeAvoiding(a, b, new BoxIndex([a, b, box(2000, 2000)])).route).toEqual(routeBetween(a, b));
    // The far end sits inside a box that covers it on every side: nothing to route around to.
    const hidden = box(1000, 0, 160);
    const cover = { x: 960, y: -40, width: 300, height: 240 };
    expect(routeAvoiding(a, hidden, new BoxIndex([a, hidden, cover])).route).toEqual(routeBetween(a, hidden));
  });

  it('no arrow of a crowded diagram crosses a box it does not connect, in the view nor in the export', () => {
    // Twelve columns of eight tables, foreign keys between tables far apart, drawn from a fixed seed.
    let seed = 7;
    const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
    const nodes: ERTableNode[] = [];
    for (let c = 0; c < 12; c++)
      for (let r = 0; r < 8; r++)
        nodes.push({ name: `t${c}_${r}`, primaryKey: [], position: { x: c * 300, y: r * 300 }, columns: Array.from({ length: 1 + Math.floor(random() * 8) }, (_, i) => ({ name: `c${i}`, dataType: 'int', isNullable: true, isPrimaryKey: false, isForeignKey: false })) });
    const relationships = Array.from({ length: 60 }, (_, i) => rel(`fk${i}`, nodes[Math.floor(random() * nodes.length)].name, nodes[Math.floor(random() * nodes.length)].name)).filter((r) => r.fromTable !== r.toTable);
    const rects = new Map(nodes.map((n) => [n.name, boxRect(n)]));
    for (const { relationship, route } of routeAll(rects, relationships)) {
      const others = [...rects].filter(([name]) => name !== relationship.fromTable && name !== relationship.toTable).map(([, r]) => r);
      expect(crossesAny(route.d, others), relationship.id).toBe(false);
    }

    // The export draws the same arrows, shifted with the boxes onto its page.
    const svg = buildErSvg(nodes, relationships).svg;
    const boxesOnPage = [...svg.matchAll(/<g transform="translate\(([-\d.]+), ([-\d.]+)\)">\s*<rect class="table-node" width="220" height="(\d+)"/g)].map((m) => ({ x: Number(m[1]), y: Number(m[2]), width: 220, height: Number(m[3]) }));
    expect(boxesOnPage).toHaveLength(nodes.length);
    const paths = [...svg.matchAll(/<path class="relationship" d="([^"]+)"/g)].map((m) => m[1]);
    expect(paths).toHaveLength(relationships.length);
    paths.forEach((d, i) => {
      const points = pathPoints(d);
      const ends = [points[0], points.at(-1)!];
      // The two boxes it connects are those whose outline holds its ends.
      const touches = (r: Rect, p: Point) => p.x >= r.x - 0.01 && p.x <= r.x + r.width + 0.01 && p.y >= r.y - 0.01 && p.y <= r.y + r.height + 0.01;
      const others = boxesOnPage.filter((r) => !ends.some((p) => touches(r, p)));
      expect(pathCrosses(points, others), relationships[i].id).toBe(false);
    });
  });
});
