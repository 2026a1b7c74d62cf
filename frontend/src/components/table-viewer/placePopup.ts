// Where a popup opens beside its anchor: below or above when there is room for its preferred
// height, else the roomier of the two when it has the minimum height, else at a side that has
// room for its width. Pure: the caller measures and applies.

export interface AnchorRect {
  top: number;
  bottom: number;
  left: number;
  right: number;
}

export interface PlacePopupInput {
  anchor: AnchorRect;
  windowWidth: number;
  windowHeight: number;
  width: number;
  preferredHeight: number;
  minHeight: number;
  padding?: number;
  gap?: number;
}

export type Placement = 'below' | 'above' | 'right' | 'left';

export interface PopupPosition {
  placement: Placement;
  left: number;
  top?: number;
  bottom?: number;
  maxHeight: number;
}

export const POPUP_PADDING = 12;
export const POPUP_GAP = 8;

const clamp = (v: number, low: number, high: number): number => (high < low ? low : Math.min(high, Math.max(low, v)));

export function placePopup({ anchor, windowWidth, windowHeight, width, preferredHeight, minHeight, padding = POPUP_PADDING, gap = POPUP_GAP }: PlacePopupInput): PopupPosition {
  const below = windowHeight - anchor.bottom - gap - padding;
  const above = anchor.top - gap - padding;
  const right = windowWidth - anchor.right - gap - padding;
  const left = anchor.left - gap - padding;

  let placement: Placement;
  if (below >= preferredHeight) placement = 'below';
  else if (above >= preferredHeight) placement = 'above';
  else if (Math.max(below, above) >= minHeight) placement = below >= above ? 'below' : 'above';
  else if (right >= width) placement = 'right';
  else if (left >= width) placement = 'left';
  else placement = below >= above ? 'below' : 'above';

  const limit = (room: number) => clamp(room, minHeight, preferredHeight);
  const x = clamp(anchor.left, padding, Math.max(padding, windowWidth - width - padding));
  switch (placement) {
    case 'below':
      return { placement, left: x, top: anchor.bottom + gap, maxHeight: limit(below) };
    case 'above':
      return { placement, left: x, bottom: Math.max(padding, windowHeight - anchor.top + gap), maxHeight: limit(above) };
    default: {
      const maxHeight = limit(windowHeight - 2 * padding);
      const centre = (anchor.top + anchor.bottom) / 2;
      const top = clamp(centre - maxHeight / 2, padding, Math.max(padding, windowHeight - maxHeight - padding));
      const sideLeft = placement === 'right' ? anchor.right + gap : Math.max(padding, anchor.left - gap - width);
      return { placement, left: sideLeft, top, maxHeight };
    }
  }
}
