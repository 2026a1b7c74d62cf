// The catalog's single-letter scores from precomputed bit sets. The first letter typed into an
// empty box has no earlier matches to narrow from, so every object is scored; with tens of
// thousands of objects the full text scorer takes longer than a frame. A one-letter query's
// score only depends, per text, on whether the letter occurs, whether it is the first
// character, whether one of its first five occurrences follows a separator, and the text's
// length, so those are gathered once per prepared list (while the box is empty) and a letter
// is then scored with a few bit tests per object. The result equals `objectScorer` exactly.

import type { ObjectEntry } from './quickOpenModel';

/** Texts an object is scored on, in the order of `objectScorer`. */
const TEXTS = 5;
// The full scorer looks at the first five places of the query in a text.
const OCCURRENCES_SEEN = 5;
const SEPARATOR_CODES = new Set(['.', '_', '-', '/', ' '].map((c) => c.charCodeAt(0)));

export interface LetterIndex {
  objects: ObjectEntry[];
  /** Per object and text: letters present, the first letter, letters after a separator. */
  present: Int32Array;
  first: Int32Array;
  afterSeparator: Int32Array;
  lengths: Int32Array;
}

const letterBit = (code: number) => (code >= 97 && code <= 122 ? 1 << (code - 97) : 0);

const textsOf = (o: ObjectEntry): (string | null)[] => [o.name, o.qualified, o.haystack, o.comment, o.initials];

export function buildLetterIndex(objects: ObjectEntry[]): LetterIndex {
  const n = objects.length;
  const present = new Int32Array(n * TEXTS);
  const first = new Int32Array(n * TEXTS);
  const afterSeparator = new Int32Array(n * TEXTS);
  const lengths = new Int32Array(n * TEXTS);
  const seen = new Uint8Array(26);
  for (let i = 0; i < n; i++) {
    const texts = textsOf(objects[i]);
    for (let t = 0; t < TEXTS; t++) {
      const text = texts[t];
      if (!text) continue;
      const slot = i * TEXTS + t;
      seen.fill(0);
      let has = 0;
      let after = 0;
      for (let at = 0; at < text.length; at++) {
        const code = text.charCodeAt(at);
        const bit = letterBit(code);
        if (bit === 0) continue;
        has |= bit;
        const letter = code - 97;
        if (seen[letter] < OCCURRENCES_SEEN) {
          seen[letter] += 1;
          if (at > 0 && SEPARATOR_CODES.has(text.charCodeAt(at - 1))) after |= bit;
        }
      }
      present[slot] = has;
      first[slot] = letterBit(text.charCodeAt(0));
      afterSeparator[slot] = after;
      lengths[slot] = text.length;
    }
  }
  return { objects, present, first, afterSeparator, lengths };
}

/** Whether `q` is a query this index scores: one letter a-z. */
export const isIndexedLetter = (q: string): boolean => q.length === 1 && letterBit(q.charCodeAt(0)) !== 0;

/** `objectScorer(q)(objects[i])` for a one-letter query. */
export function letterScore(index: LetterIndex, i: number, q: string): number {
  const code = q.charCodeAt(0);
  const bit = letterBit(code);
  const o = index.objects[i];
  if (o.name === q) return 330;
  let best = 0;
  const base = i * TEXTS;
  // The name starts with the letter: the prefix score for a query of length one.
  if ((index.first[base] & bit) !== 0) best = 281;
  const qualified = o.qualified;
  if (qualified.length >= 3 && qualified.charCodeAt(qualified.length - 1) === code && qualified.charCodeAt(qualified.length - 2) === 46) best = Math.max(best, 264);
  for (let t = 0; t < TEXTS; t++) {
    const slot = base + t;
    if ((index.present[slot] & bit) === 0) continue;
    // The same terms in the same order as the substring score, so equal scores stay equal.
    const atStart = (index.first[slot] & bit) !== 0;
    const score = 100 + 50 * (1 / index.lengths[slot]) + (atStart ? 20 : 0) + (atStart ? 22 : (index.afterSeparator[slot] & bit) !== 0 ? 16 : 0);
    if (score > best) best = score;
  }
  return best;
}
