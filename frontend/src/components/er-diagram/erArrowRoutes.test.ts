import { describe, expect, it } from 'vitest';
import type { ERRelationship } from '../../types';
import { ArrowRoutes } from './erArrowRoutes';
import type { Rect } from './erGeometry';
import { pathCrosses } from './erRouting';

const box = (x: number, y: number): Rect => ({ x, y, width: 220, height: 160 });
const rel = (id: string, fromTable: string, toTable: string): ERRelationship => ({ id, name: id, fromTable, fromColumns: [], toTable, toColumns: [], onDelete: null });
const area = { x: -2048, y: -2048, width: 8192, height: 8192 };

function routeAll(routes: ArrowRoutes) {
  while (!routes.done) routes.routeFor(50);
}

describe('arrow routes kept between renders', () => {
  it('routes a dropped box’s arrows and those it lands on again, and keeps every other route', () => {
    const rects = new Map([
      ['a', box(0, 0)],
      ['b', box(800, 0)],
      ['c', box(0, 600)],
      ['d', box(800, 600)],
      ['e', box(400, 1200)],
    ]);
    const relationships = [rel('ab', 'a', 'b'), rel('cd', 'c', 'd'), rel('ce', 'c', 'e')];
    const routes = new ArrowRoutes();
    routes.update(rects, relationships, area);
    expect(routes.arrows()).toHaveLength(3);
    routeAll(routes);
    const [ab, cd, ce] = routes.arrows();

    // e is dropped between c and d, on the arrow cd.
    const moved = new Map(rects);
    moved.set('e', box(400, 600));
    routes.update(moved, relationships, area);
    expect(routes.done).toBe(false);
    routeAll(routes);
    const [ab2, cd2, ce2] = routes.arrows();
    expect(ab2).toBe(ab);
    expect(cd2).not.toBe(cd);
    expect(ce2).not.toBe(ce);
    expect(pathCrosses(cd.points, [moved.get('e')!])).toBe(true);
    expect(pathCrosses(cd2.points, [moved.get('e')!])).toBe(false);
    for (const { relationship, points } of routes.arrows()) {
      const others = [...moved].filter(([name]) => name !== relationship.fromTable && name !== relationship.toTable).map(([, r]) => r);
      expect(pathCrosses(points, others), relationship.id).toBe(false);
    }

    // The same boxes in another area that still holds every arrow: nothing is routed again.
    routes.update(moved, relationships, { ...area, x: -4096 });
    expect(routes.done).toBe(true);
    expect(routes.arrows()[1]).toBe(cd2);
  });

  it('draws an arrow plainly at once and routes it only when it meets the area', () => {
    const rects = new Map([
      ['a', box(0, 0)],
      ['b', box(0, 900)],
      ['between', box(0, 420)],
    ]);
    const relationships = [rel('ab', 'a', 'b')];
    const routes = new ArrowRoutes();
    routes.update(rects, relationships, { x: 10_000, y: 10_000, width: 2048, height: 2048 });
    expect(routes.done).toBe(true);
    expect(pathCrosses(routes.arrows()[0].points, [rects.get('between')!])).toBe(true);
    routes.update(rects, relationships, area);
    routeAll(routes);
    expect(pathCrosses(routes.arrows()[0].points, [rects.get('between')!])).toBe(false);
  });
});
