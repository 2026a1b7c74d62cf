// jsdom lays nothing out: for the tests of a file, every element gets a viewport-sized box
// (1000 × 600), so a virtualised list has a window of rows to draw.
import { afterAll, beforeAll } from 'vitest';

const boxes = ['offsetHeight', 'offsetWidth', 'clientHeight', 'clientWidth'] as const;

export function useViewportBoxes(): void {
  const saved = boxes.map((k) => Object.getOwnPropertyDescriptor(HTMLElement.prototype, k));
  beforeAll(() => {
    for (const k of boxes) Object.defineProperty(HTMLElement.prototype, k, { configurable: true, get: () => (k.endsWith('Height') ? 600 : 1000) });
  });
  afterAll(() => {
    boxes.forEach((k, i) => saved[i] && Object.defineProperty(HTMLElement.prototype, k, saved[i]!));
  });
}
