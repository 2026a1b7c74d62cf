// The ER diagram as a file: the SVG document (always the dark palette, whatever the page's theme)
// built from the boxes as they are now, and its PNG rendering at twice its size, or at the largest
// scale the web view's canvas allows for a very large diagram.

import type { ERRelationship, ERTableNode } from '../../types';
import { BOX_WIDTH, HEADER_HEIGHT, LINE_HEIGHT, MAX_SHOWN_COLUMNS, boundsOf, boxHeight, boxRect, type Rect } from './erGeometry';
import { routeAll } from './erRouting';

const MARGIN = 40;
const FONT = 'system-ui, -apple-system, sans-serif';

/**
 * Characters XML 1.0 cannot carry in any form (C0 controls but tab, line feed and carriage
 * return; lone surrogates; U+FFFE and U+FFFF). A name may hold them, and one of them in the file
 * makes it no image at all, so the drawing shows a replacement mark in their place.
 */
const NOT_XML = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\ufffe\uffff]|[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g;

export function escapeXml(text: string): string {
  return text.replace(NOT_XML, '\ufffd').replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;').replace(/'/g, '&apos;');
}

function n(value: number): string {
  return String(Math.round(value * 100) / 100);
}

export interface SvgDocument {
  svg: string;
  width: number;
  height: number;
}

export function buildErSvg(nodes: ERTableNode[], relationships: ERRelationship[]): SvgDocument {
  const rects = new Map<string, Rect>();
  for (const node of nodes) rects.set(node.name, boxRect(node));
  const b = boundsOf([...rects.values()]) ?? { minX: 0, minY: 0, maxX: 0, maxY: 0 };
  const width = b.maxX - b.minX + 2 * MARGIN;
  const height = b.maxY - b.minY + 2 * MARGIN;
  const sx = MARGIN - b.minX;
  const sy = MARGIN - b.minY;
  const shifted = new Map<string, Rect>();
  for (const [name, r] of rects) shifted.set(name, { ...r, x: r.x + sx, y: r.y + sy });

  const out: string[] = [];
  out.push(`<svg xmlns="http://www.w3.org/2000/svg" width="${n(width)}" height="${n(height)}" viewBox="0 0 ${n(width)} ${n(height)}">`);
  out.push('<defs>');
  out.push('<marker id="arrow" markerWidth="10" markerHeight="8" refX="9" refY="4" orient="auto"><polygon points="0 0, 10 4, 0 8" fill="#3b82f6"/></marker>');
  out.push('<style>');
  out.push(`text { font-family: ${FONT}; }`);
  out.push('.relationship-glow { fill: none; stroke: #1e40af; stroke-width: 4; opacity: 0.2; stroke-linecap: round; }');
  out.push('.relationship { fill: none; stroke: #3b82f6; stroke-width: 1.5; stroke-linecap: round; }');
  out.push('.table-node { fill: #1a1a2e; stroke: #3b82f6; stroke-width: 2; }');
  out.push('.table-header { fill: #252542; }');
  out.push('.table-name { fill: #ffffff; font-size: 13px; font-weight: 600; }');
  out.push('.column-name { fill: #e0e0e0; font-size: 11px; }');
  out.push('.column-type { fill: #888888; font-size: 10px; }');
  out.push('.pk-icon { fill: #f59e0b; font-size: 10px; }');
  out.push('.fk-icon { fill: #3b82f6; font-size: 10px; }');
  out.push('</style>');
  out.push('</defs>');
  out.push(`<rect x="0" y="0" width="${n(width)}" height="${n(height)}" fill="#0f0f1a"/>`);

  for (const { relationship, route } of routeAll(shifted, relationships)) {
    const dash = relationship.onDelete === 'CASCADE' ? '' : ' stroke-dasharray="4,4"';
    out.push(`<path class="relationship-glow" d="${route.d}"/>`);
    out.push(`<path class="relationship" d="${route.d}"${dash} marker-end="url(#arrow)"/>`);
  }

  for (const node of nodes) {
    const r = shifted.get(node.name)!;
    const h = boxHeight(node.columns.length);
    const pk = new Set(node.primaryKey);
    out.push(`<g transform="translate(${n(r.x)}, ${n(r.y)})">`);
    out.push(`<rect class="table-node" width="${BOX_WIDTH}" height="${h}" rx="8"/>`);
    out.push(`<rect class="table-header" width="${BOX_WIDTH}" height="${HEADER_HEIGHT}" rx="8"/>`);
    out.push(`<rect class="table-header" y="${HEADER_HEIGHT - 8}" width="${BOX_WIDTH}" height="8"/>`);
    out.push(`<text class="table-name" x="12" y="26">${escapeXml(node.name)}</text>`);
    node.columns.slice(0, MAX_SHOWN_COLUMNS).forEach((column, i) => {
      const y = HEADER_HEIGHT + 8 + LINE_HEIGHT * i + 12;
      const isPk = pk.has(column.name);
      const isFk = column.isForeignKey === true;
      if (isPk) out.push(`<text class="pk-icon" x="12" y="${y}">🔑</text>`);
      if (isFk) out.push(`<text class="fk-icon" x="${isPk ? 26 : 12}" y="${y}">🔗</text>`);
      const x = isPk && isFk ? 40 : isPk || isFk ? 28 : 12;
      out.push(`<text class="column-name" x="${x}" y="${y}">${escapeXml(column.name)}</text>`);
      out.push(`<text class="column-type" x="212" y="${y}" text-anchor="end">${escapeXml(column.dataType)}</text>`);
    });
    if (node.columns.length > MAX_SHOWN_COLUMNS) {
      out.push(`<text class="column-type" x="12" y="${h - 8}" font-style="italic">+${node.columns.length - MAX_SHOWN_COLUMNS} more...</text>`);
    }
    out.push('</g>');
  }
  out.push('</svg>');
  return { svg: out.join('\n'), width, height };
}

/** Canvas limits shared by Chromium and WebKit: 32,767 pixels a side and 268,435,456 pixels in all. */
export const CANVAS_MAX_SIDE = 32_767;
export const CANVAS_MAX_AREA = 268_435_456;

/** Scale 2, or the largest scale under 2 at which a width × height drawing still fits a canvas. */
export function pngScale(width: number, height: number): number {
  if (width <= 0 || height <= 0) return 2;
  const scale = Math.min(2, CANVAS_MAX_SIDE / width, CANVAS_MAX_SIDE / height, Math.sqrt(CANVAS_MAX_AREA / (width * height)));
  // Floor to a hundredth so that rounding the pixel sizes never crosses a limit.
  return Math.floor(scale * 100) / 100;
}

export class ExportError extends Error {}

/** Draws the SVG text on a canvas at `pngScale` and gives the PNG bytes. */
export async function renderSvgToPng(doc: SvgDocument): Promise<Uint8Array> {
  const url = URL.createObjectURL(new Blob([doc.svg], { type: 'image/svg+xml;charset=utf-8' }));
  try {
    const image = await new Promise<HTMLImageElement>((resolve, reject) => {
      const img = new Image();
      img.onload = () => resolve(img);
      img.onerror = () => reject(new ExportError('Could not render diagram image'));
      img.src = url;
    });
    const scale = pngScale(doc.width, doc.height);
    const canvas = document.createElement('canvas');
    canvas.width = Math.floor(doc.width * scale);
    canvas.height = Math.floor(doc.height * scale);
    const context = canvas.getContext('2d');
    if (!context) throw new ExportError('Could not create canvas context');
    context.scale(scale, scale);
    context.drawImage(image, 0, 0, doc.width, doc.height);
    const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/png'));
    if (!blob || blob.size === 0) throw new ExportError('Could not generate PNG');
    return new Uint8Array(await blob.arrayBuffer());
  } finally {
    URL.revokeObjectURL(url);
  }
}
