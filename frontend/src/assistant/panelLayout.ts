// Where the assistant panel sits and how big it is, kept under one local-storage key between
// starts of the page; a stored place is pulled back into the window.

export const PANEL_LAYOUT_KEY = 'zentrova-ai-panel-layout';
export const BOTTOM_MARGIN = 100;

export interface Point {
  x: number;
  y: number;
}
export interface Size {
  width: number;
  height: number;
}
export interface PanelLayout {
  position: Point;
  size: Size;
}

const isNumber = (v: unknown): v is number => typeof v === 'number';

export function clampPanelPosition(position: Point, size: Size, viewport = { width: window.innerWidth, height: window.innerHeight }): Point {
  return {
    x: Math.min(Math.max(0, position.x), Math.max(0, viewport.width - size.width)),
    y: Math.min(Math.max(0, position.y), Math.max(0, viewport.height - BOTTOM_MARGIN)),
  };
}

export function loadPanelLayout(): PanelLayout | null {
  try {
    const raw = localStorage.getItem(PANEL_LAYOUT_KEY);
    if (raw === null) return null;
    const value = JSON.parse(raw) as { position?: Record<string, unknown>; size?: Record<string, unknown> } | null;
    const p = value?.position;
    const s = value?.size;
    if (!p || !s || !isNumber(p.x) || !isNumber(p.y) || !isNumber(s.width) || !isNumber(s.height)) return null;
    const size = { width: s.width, height: s.height };
    return { position: clampPanelPosition({ x: p.x, y: p.y }, size), size };
  } catch {
    return null;
  }
}

export function savePanelLayout(position: Point, size: Size): void {
  try {
    localStorage.setItem(PANEL_LAYOUT_KEY, JSON.stringify({ position, size }));
  } catch {
    // A full or refused storage only costs the remembered place.
  }
}

export function initialLayout(): PanelLayout {
  return loadPanelLayout() ?? { position: { x: window.innerWidth - 420, y: 80 }, size: { width: 400, height: 500 } };
}
