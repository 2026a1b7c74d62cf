import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import type { ERColumnInfo, ERRelationship, ERTableNode } from '../../types';
import {
  boxHeight,
  centreOn,
  chooseSides,
  fitView,
  minimapModel,
  minimapToDiagram,
  relatedTables,
  routeBetween,
  searchMatches,
  snap,
  wheelZoom,
  type Rect,
} from './erGeometry';
import { buildErSvg, pngScale, CANVAS_MAX_AREA, CANVAS_MAX_SIDE } from './erExport';

const col = (name: string, extra: Partial<ERColumnInfo> = {}): ERColumnInfo => ({ name, dataType: 'integer', isNullable: true, isPrimaryKey: false, isForeignKey: false, ...extra });
const node = (name: string, x: number, y: number, columns: ERColumnInfo[], primaryKey: string[] = []): ERTableNode => ({ name, columns, primaryKey, position: { x, y } });
const rect = (x: number, y: number, height = 100): Rect => ({ x, y, width: 220, height });
const rel = (id: string, fromTable: string, toTable: string, onDelete: string | null = null): ERRelationship => ({ id, name: id, fromTable, fromColumns: [], toTable, toColumns: [], onDelete });

describe('box height is what the box shows', () => {
  it.each([
    [0, 84], // "No columns" takes one line
    [1, 84],
    [15, 40 + 24 * 15 + 20],
    [16, 40 + 24 * 16 + 20], // 15 columns and "+1 more"
    [200, 40 + 24 * 16 + 20],
  ])('%i columns → %i', (columns, height) => expect(boxHeight(columns)).toBe(height));
});

describe('zoom and snapping', () => {
  it('ten wheel-downs from 100 % end at 25 %, and any other wheel event zooms in', () => {
    let z = 1;
    for (let i = 0; i < 10; i++) z = wheelZoom(z, 120);
    expect(z).toBe(0.25);
    expect(wheelZoom(1, 0)).toBe(1.1); // a purely horizontal scroll
    expect(wheelZoom(1.95, -1)).toBe(2);
  });
  it('a drag of 33 from x = 80 lands on 120', () => {
    expect(snap(80 + 33)).toBe(120);
    expect(snap(89)).toBe(80);
    expect(snap(-11)).toBe(-20);
  });
});

describe('arrow routing', () => {
  it.each([
    ['stacked boxes leave the bottom into the top', rect(0, 0), rect(100, 300), ['bottom', 'top']],
    ['a box above leaves its top', rect(0, 300), rect(0, 0), ['top', 'bottom']],
    ['side by side with overlapping rows: right into left', rect(0, 0), rect(400, 50), ['right', 'left']],
    ['to the left: left into right', rect(400, 0), rect(0, 50), ['left', 'right']],
    ['touching extents count as overlapping', rect(0, 0), rect(220, 500), ['bottom', 'top']],
    ['far diagonal, mostly sideways', rect(0, 0), rect(600, 300), ['right', 'left']],
    ['far diagonal, mostly down', rect(0, 0), rect(300, 900), ['bottom', 'top']],
  ] as const)('%s', (_, a, b, sides) => expect(chooseSides(a, b)).toEqual(sides));

  it('ends at the middle of the sides, with two rounded corners on the way', () => {
    const route = routeBetween(rect(0, 0, 100), rect(400, 200, 100));
    expect(route.start).toEqual({ x: 220, y: 50 });
    expect(route.end).toEqual({ x: 400, y: 250 });
    // To the middle x (310), down to 250, then on to the end; corners of radius 8.
    expect(route.d).toBe('M 220 50 L 302 50 A 8 8 0 0 1 310 58 L 310 242 A 8 8 0 0 0 318 250 L 400 250');
  });

  it('is one straight line when the ends are less than 2 apart, and sharp for a tiny bend', () => {
    expect(routeBetween(rect(0, 0), rect(400, 1)).d).toBe('M 220 50 L 400 51');
    // 3 units of vertical travel: the corner radius would be 1.5, under 2, so the corners are sharp.
    expect(routeBetween(rect(0, 0), rect(400, 3)).d).toBe('M 220 50 L 310 50 L 310 53 L 400 53');
  });
});

describe('fit all', () => {
  it('never enlarges beyond 100 % and centres the boxes', () => {
    const fit = fitView([rect(80, 80, 100), rect(440, 80, 100)], { width: 2000, height: 1000 })!;
    expect(fit.zoom).toBe(1);
    // Bounds 80..660 × 80..180, centre (370, 130).
    expect(fit.pan).toEqual({ x: 1000 - 370, y: 500 - 130 });
  });
  it('shrinks a large diagram to 90 % of the tighter side, but not below 25 %', () => {
    const fit = fitView([rect(0, 0, 880)], { width: 1000, height: 500 })!;
    expect(fit.zoom).toBeCloseTo(0.9 * (500 / 1000), 10);
    expect(fitView([rect(0, 0, 100), rect(100_000, 0, 100)], { width: 800, height: 600 })!.zoom).toBe(0.25);
  });
  it('does nothing without boxes or without a canvas size', () => {
    expect(fitView([], { width: 800, height: 600 })).toBeNull();
    expect(fitView([rect(0, 0)], { width: 0, height: 0 })).toBeNull();
  });
});

describe('minimap', () => {
  it('maps a click back to the diagram and centres the canvas on it', () => {
    const model = minimapModel([{ x: 80, y: 80 }, { x: 1520, y: 780 }]);
    // Bounds −20..1840 × −20..1030: 1860 × 1050; scale min(150/1860, 100/1050).
    expect(model.scale).toBeCloseTo(150 / 1860, 10);
    const middle = minimapToDiagram(model, { x: 80, y: 55 });
    expect(middle.x).toBeCloseTo(910, 6);
    expect(middle.y).toBeCloseTo(505, 6);
    expect(centreOn({ x: 910, y: 505 }, { width: 1000, height: 600 }, 0.5)).toEqual({ x: -(910 - 1000), y: -(505 - 600) });
  });
  it('uses 0..1000 × 0..800 without boxes', () => {
    expect(minimapModel([]).scale).toBeCloseTo(Math.min(150 / 1000, 100 / 800), 10);
  });
});

describe('selection and search', () => {
  const nodes = [node('users', 0, 0, [col('id')]), node('orders', 0, 0, [col('user_ID')]), node('notes', 0, 0, [col('body')])];
  it('relates the selected table to both ends of its relationships', () => {
    expect([...relatedTables('orders', [rel('r1', 'orders', 'users')])].sort()).toEqual(['orders', 'users']);
    expect([...relatedTables('notes', [rel('r1', 'orders', 'users')])]).toEqual(['notes']);
  });
  it('matches table and column names ignoring case, untrimmed, and nothing for blank text', () => {
    expect([...searchMatches(nodes, 'ID')].sort()).toEqual(['orders', 'users']);
    expect([...searchMatches(nodes, 'not')]).toEqual(['notes']);
    expect([...searchMatches(nodes, ' id')]).toEqual([]);
    expect(searchMatches(nodes, '   ').size).toBe(0);
  });
});

describe('SVG document', () => {
  const wide = Array.from({ length: 20 }, (_, i) => col(i === 0 ? 'id' : i === 1 ? 'owner_id' : `c${i}`, { isForeignKey: i === 1, dataType: i === 2 ? 'varchar<"&\'>' : 'integer' }));
  const nodes = [node('owners', 80, 80, [col('id', { isPrimaryKey: true }), col('name', { dataType: 'text' })], ['id']), node('things & "stuff"', 80, 430, wide, ['id'])];
  const relationships = [rel('fk1', 'things & "stuff"', 'owners', 'CASCADE'), rel('fk2', 'things & "stuff"', 'missing')];

  it('matches the golden file', () => {
    const golden = readFileSync(path.join(__dirname, '__fixtures__', 'er-diagram.golden.svg'), 'utf8');
    expect(buildErSvg(nodes, relationships).svg + '\n').toBe(golden);
  });

  it('says "+5 more..." for 20 columns, escapes names and sizes the page around the boxes', () => {
    const doc = buildErSvg(nodes, relationships);
    expect(doc.svg).toContain('font-style="italic">+5 more...</text>');
    expect(doc.svg).toContain('things &amp; &quot;stuff&quot;');
    expect(doc.svg).toContain('varchar&lt;&quot;&amp;&apos;&gt;');
    expect(doc.width).toBe(220 + 80);
    expect(doc.height).toBe(430 + boxHeight(20) - 80 + 80);
    // Only the relationship whose two tables are drawn has a path; it is solid (CASCADE).
    expect(doc.svg.match(/class="relationship"/g)).toHaveLength(1);
    expect(doc.svg).not.toContain('stroke-dasharray');
  });
});

describe('SVG document of names XML cannot hold', () => {
  // A quoted identifier may hold any character but NUL; XML 1.0 has no way to write the other
  // control characters, not even as references, so a file holding one is no image at all.
  it('is still a well-formed image, the characters drawn as replacement marks', () => {
    const odd = 'a\u0001b\u001b[31m\u000bc\uffff';
    const doc = buildErSvg([node(odd, 0, 0, [col(`x${odd}`, { dataType: `t${odd}` })])], []);
    const parsed = new DOMParser().parseFromString(doc.svg, 'image/svg+xml');
    expect(parsed.getElementsByTagName('parsererror')).toHaveLength(0);
    const texts = [...parsed.getElementsByTagName('text')].map((t) => t.textContent);
    expect(texts).toEqual(['a\ufffdb\ufffd[31m\ufffdc\ufffd', 'xa\ufffdb\ufffd[31m\ufffdc\ufffd', 'ta\ufffdb\ufffd[31m\ufffdc\ufffd']);
    // Tab, line feed and carriage return are characters XML keeps.
    expect(buildErSvg([node('a\tb', 0, 0, [])], []).svg).toContain('>a\tb</text>');
  });
});

describe('PNG scale', () => {
  it.each([
    [1200, 800, 2],
    [20_000, 1000, 1.63], // the side limit
    [12_000, 12_000, 1.36], // the area limit
  ])('%i × %i → %f', (w, h, scale) => {
    const s = pngScale(w, h);
    expect(s).toBe(scale);
    expect(Math.floor(w * s)).toBeLessThanOrEqual(CANVAS_MAX_SIDE);
    expect(Math.floor(w * s) * Math.floor(h * s)).toBeLessThanOrEqual(CANVAS_MAX_AREA);
  });
});
