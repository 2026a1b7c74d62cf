// The catalog's texts joined into one string per kind of text, for queries that most objects
// match. Scoring object by object touches every object's strings; searching one long string
// for the query finds only the places that score, and a place maps back to its object through
// the offsets. The scores made here equal the terms of `objectScorer` exactly (same
// expressions, same order), so the ranking does not change; what they cannot give (characters
// found apart) is left to the caller's full scorer.

import { queryWords } from '../../lib/fuzzyMatch';
import type { ObjectEntry } from './quickOpenModel';

// Never in a query (it is typed text), so no match runs from one object's text into the next.
const JOIN = '\u0000';
// The full scorer looks at the first five places of the query in a text.
const OCCURRENCES_SEEN = 5;
const SEPARATOR_CODES = new Set(['.', '_', '-', '/', ' '].map((c) => c.charCodeAt(0)));

/** `boundaryBonus` of the place `place` in the text that starts at `start`. */
const bonusAt = (text: string, place: number, start: number): number => (place === start ? 22 : SEPARATOR_CODES.has(text.charCodeAt(place - 1)) ? 16 : 0);

interface Column {
  text: string;
  /** Where object i's text starts; starts[n] is one past the end (each text is followed by JOIN). */
  starts: Int32Array;
}

export interface TextColumns {
  objects: ObjectEntry[];
  name: Column;
  qualified: Column;
  haystack: Column;
  comment: Column;
  initials: Column;
  /** A slot per object for the scores of one query, reused from query to query. */
  scores: Float64Array;
}

function columnOf(objects: ObjectEntry[], textOf: (o: ObjectEntry) => string): Column {
  const starts = new Int32Array(objects.length + 1);
  const parts: string[] = new Array(objects.length);
  let at = 0;
  for (let i = 0; i < objects.length; i++) {
    starts[i] = at;
    const text = textOf(objects[i]);
    parts[i] = text;
    at += text.length + 1;
  }
  starts[objects.length] = at;
  return { text: parts.join(JOIN) + JOIN, starts };
}

export function buildTextColumns(objects: ObjectEntry[]): TextColumns {
  return {
    objects,
    name: columnOf(objects, (o) => o.name),
    qualified: columnOf(objects, (o) => o.qualified),
    haystack: columnOf(objects, (o) => o.haystack),
    comment: columnOf(objects, (o) => o.comment ?? ''),
    initials: columnOf(objects, (o) => o.initials),
    scores: new Float64Array(objects.length),
  };
}

/** Whether these columns can score `q`: anything typed, as long as it cannot cross a join. */
export const columnsCanScore = (q: string): boolean => q.length > 0 && !q.includes(JOIN);

/**
 * Per object, the best score `objectScorer(q)` gives from the query's places in the texts:
 * the name equal to it or starting with it, the qualified name ending with "." and it, the query
 * as a substring of each text, and the words in order. 0 for an object where none holds; such an
 * object can still score by characters found apart, which these columns do not measure.
 * `best` must hold one zeroed slot per object.
 */
export function scorePlaces(columns: TextColumns, q: string, best: Float64Array): void {
  const n = q.length;
  substringScores(columns.name, q, best, 278 + Math.min(28, 3 * n), 0);
  const qualified = columns.qualified;
  substringScores(qualified, q, best, 0, 262 + Math.min(22, 2 * n));
  substringScores(columns.haystack, q, best, 0, 0);
  substringScores(columns.comment, q, best, 0, 0);
  substringScores(columns.initials, q, best, 0, 0);
  const words = queryWords(q);
  if (words) {
    wordScores(qualified, words, best);
    wordScores(columns.haystack, words, best);
  }
  for (let i = 0; i < best.length; i++) if (best[i] === Infinity) best[i] = 330;
}

/**
 * `substringScore(q, text)` for every object's text in `column`, raised into `best`. With
 * `prefix`, the score of a text that starts with the query, and 330 (as Infinity, which nothing
 * else reaches) for one equal to it; with `suffix`, the score of a text ending with "." and the query.
 */
function substringScores(column: Column, q: string, best: Float64Array, prefix: number, suffix: number): void {
  const { text, starts } = column;
  const n = q.length;
  let object = -1;
  let start = 0;
  let length = 0;
  let seen = 0;
  let score = 0;
  // One search per place, overlapping places too; the full scorer sees the first five of each text.
  for (let place = text.indexOf(q); place >= 0; place = text.indexOf(q, place + 1)) {
    if (place >= start + length) {
      if (object >= 0 && score > best[object]) best[object] = score;
      while (starts[object + 1] <= place) object++;
      start = starts[object];
      length = starts[object + 1] - 1 - start;
      seen = 0;
      score = 0;
      const end = start + length;
      if (prefix > 0 && place === start) score = length === n ? Infinity : prefix;
      // Only the last place can be the suffix, and it may lie past the first five.
      if (suffix > 0 && length >= n + 2 && text.charCodeAt(end - n - 1) === 46 && text.startsWith(q, end - n) && suffix > score) score = suffix;
    } else if (seen === OCCURRENCES_SEEN) {
      place = start + length;
      continue;
    }
    const at = place - start;
    const s = 100 + 50 * (n / length) + (at === 0 ? 20 : 0) + bonusAt(text, place, start);
    if (s > score) score = s;
    seen++;
  }
  if (object >= 0 && score > best[object]) best[object] = score;
}

/** `multiWordScoreOf(words, text)` for every object's text in `column`, raised into `best`. */
function wordScores(column: Column, words: string[], best: Float64Array): void {
  const { text, starts } = column;
  // Per word, the last place found and where that search began: a later search from a position
  // in between would find the same place, so each word's searches move forward through the text.
  const found = new Array<number>(words.length).fill(-1);
  const from = new Array<number>(words.length).fill(Infinity);
  const placeOf = (w: number, position: number): number => {
    const last = found[w];
    if (from[w] <= position && (last < 0 || last >= position)) return last;
    from[w] = position;
    return (found[w] = text.indexOf(words[w], position));
  };
  let object = 0;
  for (let first = placeOf(0, 0); first >= 0; first = placeOf(0, starts[object + 1])) {
    while (starts[object + 1] <= first) object++;
    const start = starts[object];
    const end = starts[object + 1] - 1;
    let score = 95;
    let position = start;
    let matched = true;
    for (let w = 0; w < words.length; w++) {
      const at = w === 0 ? first : placeOf(w, position);
      if (at < 0 || at + words[w].length > end) {
        matched = false;
        break;
      }
      score += 18 + bonusAt(text, at, start) + Math.min(24, 3 * words[w].length);
      position = at + words[w].length;
    }
    if (matched && score > best[object]) best[object] = score;
  }
}
