// The font faces the first screen draws its text with. The document preloads their files and
// asks for them as soon as its style sheet is in, and the first screen is rendered once they
// are ready: its first layout then uses them directly. Text laid out before a face is ready
// is laid out in a system font (every size and weight of which costs the renderer a round trip
// to the browser for its settings) and laid out again when the face arrives.

export interface FirstScreenFace {
  family: string;
  weight: number;
  /** The start of the face's file name among the built assets (its latin subset). */
  file: string;
}

export const FIRST_SCREEN_FACES: readonly FirstScreenFace[] = [
  { family: 'DM Sans', weight: 400, file: 'dm-sans-latin-400-normal' },
  { family: 'DM Sans', weight: 500, file: 'dm-sans-latin-500-normal' },
  { family: 'DM Sans', weight: 600, file: 'dm-sans-latin-600-normal' },
  { family: 'JetBrains Mono', weight: 400, file: 'jetbrains-mono-latin-400-normal' },
];

/** The CSS font shorthand `document.fonts.load` takes for a face. */
export const faceQuery = (face: FirstScreenFace) => `${face.weight} 1em "${face.family}"`;

/**
 * Settles once every first-screen face is loaded, or failed to, or after `boundMs`: a face that
 * cannot load (or hangs) must not keep the first screen from being drawn.
 */
export function firstScreenFontsReady(boundMs: number): Promise<void> {
  if (typeof document === 'undefined' || !document.fonts) return Promise.resolve();
  const loads = Promise.all(FIRST_SCREEN_FACES.map((face) => document.fonts.load(faceQuery(face)))).then(
    () => undefined,
    () => undefined,
  );
  return Promise.race([loads, new Promise<void>((resolve) => setTimeout(resolve, boundMs))]);
}
