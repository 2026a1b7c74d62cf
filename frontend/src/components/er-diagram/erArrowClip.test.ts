import { describe, expect, it } from 'vitest';
import { clipArrow } from './erArrowClip';
import { roundedPath } from './erGeometry';

const clip = { x: 0, y: 0, width: 1000, height: 1000 };

describe('arrows cut to the drawn area', () => {
  it('leaves an arrow inside the area as it is', () => {
    expect(clipArrow([{ x: 10, y: 10 }, { x: 10, y: 500 }, { x: 900, y: 500 }], clip)).toBeNull();
  });

  it('keeps the part inside, with the dash phase it has on the whole line', () => {
    // Down from far above, then right: the first 4000 units are outside.
    const cut = clipArrow([{ x: 100, y: -4000 }, { x: 100, y: 300 }, { x: 600, y: 300 }], clip)!;
    expect(cut.endShown).toBe(true);
    expect(cut.pieces).toEqual([{ d: roundedPath([{ x: 100, y: 0 }, { x: 100, y: 300 }, { x: 600, y: 300 }]), offset: 4000 }]);
  });

  it.each([
    ['ends outside: no arrowhead', [{ x: 100, y: 100 }, { x: 100, y: 9000 }], 1, false],
    ['leaves the area and comes back: two pieces', [{ x: 100, y: 100 }, { x: 100, y: 3000 }, { x: 500, y: 3000 }, { x: 500, y: 200 }], 2, true],
    ['passes beside the area: nothing', [{ x: 2000, y: -500 }, { x: 2000, y: 5000 }], 0, false],
  ])('%s', (_label, points, pieces, endShown) => {
    const cut = clipArrow(points, clip)!;
    expect(cut.pieces).toHaveLength(pieces);
    expect(cut.endShown).toBe(endShown);
  });

  it('a second piece starts its dashes where the line comes back, corners taken off', () => {
    const cut = clipArrow([{ x: 100, y: 100 }, { x: 100, y: 3000 }, { x: 500, y: 3000 }, { x: 500, y: 200 }], clip)!;
    // 900 + 2000 down, 400 across, 2000 back up to the area's edge, less two rounded corners of radius 8.
    expect(cut.pieces[1].offset).toBeCloseTo(2900 + 400 + 2000 - 2 * (2 - Math.PI / 2) * 8, 6);
    expect(cut.pieces[1].d).toBe(roundedPath([{ x: 500, y: 1000 }, { x: 500, y: 200 }]));
  });
});
