// The catalog's texts joined into one string per kind of text, for queries that most objects
// match. Scoring object by object touches every object's strings; searching one long string
// for the query finds only the places that score, and a place maps back to its object through
// the offsets. The scores made here equal the terms of `objectScorer` exactly (same
// expressions, same order), so the ranking does not change; what they cannot give (characters
// found apart) is left to the caller's full scorer.

import { multiWordScoreOf, queryWords, scatteredScore } from '../../lib/fuzzyMatch';
import { characterMask, firstBit, leadingMask } from './characterMask';
import type { ObjectEntry } from './quickOpenModel';

// Never in a query (it is typed text), so no match runs from one object's text into the next.
const JOIN = '\u0000';
// The full scorer looks at the first five places of the query in a text.
const OCCURRENCES_SEEN = 5;
// ".", "_", "-", "/" and " ", compared as codes: these loops run over tens of thousands of places.
const isSeparatorCode = (c: number): boolean => c === 46 || c === 95 || c === 45 || c === 47 || c === 32;

/** `boundaryBonus` of the place `place` in the text that starts at `start`. */
const bonusAt = (text: string, place: number, start: number): number => (place === start ? 22 : isSeparatorCode(text.charCodeAt(place - 1)) ? 16 : 0);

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
  /**
   * What comes before the name in each object's qualified name and haystack (schema and ".";
   * connection, schema and spaces), as places in `prefixes`: tens of thousands of objects share
   * a few of them, so a query's words are looked for in each prefix once, and in the names.
   */
  qualifiedPrefix: Int32Array;
  haystackPrefix: Int32Array;
  prefixes: string[];
  /** The prefixes (their places in `prefixes`) of the qualified names, and of the haystacks. */
  qualifiedPrefixesUsed: number[];
  haystackPrefixesUsed: number[];
  /** Where each run of objects of one qualified-name prefix, and of one haystack prefix, starts; the last entry is the number of objects. */
  qualifiedRuns: number[];
  haystackRuns: number[];
  /** Some object's text does not end with its name (its prefix is -1): it is scored whole. */
  unprefixed: boolean;
  /** Per object, which of `connectionNames` its haystack starts with. */
  connectionOf: Int32Array;
  connectionNames: string[];
  /** Each object's `mask`, and the characters of its name and of its initials (see `characterMask`). */
  masks: Int32Array;
  nameMasks: Int32Array;
  initialsMasks: Int32Array;
  /**
   * Per object, over all its texts: the characters that stand first in a text or after a
   * non-word character, and those that stand first (see `leadingMask`): what bounds a score of
   * characters found apart without reading the texts.
   */
  leadMasks: Int32Array;
  firstMasks: Int32Array;
  /**
   * Per object, as bits of a-z: the name's first letter, and the letters whose first place in
   * the name follows a separator: a query's last word of one letter is scored from these.
   */
  nameFirstLetters: Int32Array;
  nameLettersFirstAfterSeparator: Int32Array;
  /** A slot per object for the scores of one query, reused from query to query. */
  scores: Float64Array;
}

/**
 * Numbers the distinct leading parts of texts: `idOf(text, length, previous)` is the number of
 * the text's first `length` characters, the same for equal parts. Neighbours in the catalog
 * mostly share theirs, so the previous text's part is compared in place first, no copy made.
 */
function leadingParts() {
  const parts: string[] = [];
  const known = new Map<string, number>();
  const idOf = (text: string, length: number, previous: number): number => {
    if (previous >= 0 && parts[previous].length === length && text.startsWith(parts[previous])) return previous;
    const part = text.slice(0, length);
    let id = known.get(part);
    if (id === undefined) {
      id = parts.length;
      parts.push(part);
      known.set(part, id);
    }
    return id;
  };
  return { parts, idOf };
}

const letterBit = (c: number): number => (c >= 97 && c <= 122 ? 1 << (c - 97) : 0);

function lettersFirstAfterSeparator(name: string): number {
  let seen = 0;
  let after = 0;
  for (let i = 0; i < name.length; i++) {
    const bit = letterBit(name.charCodeAt(i));
    if (bit === 0 || (seen & bit) !== 0) continue;
    seen |= bit;
    if (i > 0 && isSeparatorCode(name.charCodeAt(i - 1))) after |= bit;
  }
  return after;
}

/** Objects handled per step of a build: a few milliseconds of work. */
const OBJECTS_PER_STEP = 10_000;

/**
 * Builds the columns a step at a time, each going over at most `OBJECTS_PER_STEP` objects for
 * one part (or joining one column's texts), so that the page can build them while idle without
 * holding a keystroke back for long.
 */
export class TextColumnsBuild {
  private readonly steps: Array<() => void> = [];
  private next = 0;
  private made: TextColumns | null = null;

  constructor(objects: ObjectEntry[]) {
    const n = objects.length;
    const ranges = (fill: (from: number, to: number) => void) => {
      for (let from = 0; from < n || (from === 0 && n === 0); from += OBJECTS_PER_STEP) {
        const to = Math.min(n, from + OBJECTS_PER_STEP);
        this.steps.push(() => fill(from, to));
        if (n === 0) break;
      }
    };
    const perObject = (value: (o: ObjectEntry) => number): Int32Array => {
      const out = new Int32Array(n);
      ranges((from, to) => {
        for (let i = from; i < to; i++) out[i] = value(objects[i]);
      });
      return out;
    };
    const { parts: prefixes, idOf } = leadingParts();
    let unprefixed = false;
    const prefixIds = (textOf: (o: ObjectEntry) => string): { ids: Int32Array; used: number[]; runs: number[] } => {
      const ids = new Int32Array(n);
      const used: number[] = [];
      const runs: number[] = [];
      ranges((from, to) => {
        for (let i = from; i < to; i++) {
          const o = objects[i];
          const text = textOf(o);
          // Both texts end with the name; one that did not would be scored whole.
          if (!text.endsWith(o.name)) {
            ids[i] = -1;
            unprefixed = true;
            if (i === 0 || ids[i - 1] !== -1) runs.push(i);
            continue;
          }
          ids[i] = idOf(text, text.length - o.name.length, i > 0 ? ids[i - 1] : -1);
          if (i === 0 || ids[i] !== ids[i - 1]) {
            runs.push(i);
            if (!used.includes(ids[i])) used.push(ids[i]);
          }
        }
        if (to === n) runs.push(n);
      });
      return { ids, used, runs };
    };
    const columnOf = (textOf: (o: ObjectEntry) => string): Column => {
      const starts = new Int32Array(n + 1);
      const parts: string[] = new Array(n);
      const column: Column = { text: '', starts };
      let at = 0;
      ranges((from, to) => {
        for (let i = from; i < to; i++) {
          starts[i] = at;
          const text = textOf(objects[i]);
          parts[i] = text;
          at += text.length + 1;
        }
        if (to === n) starts[n] = at;
      });
      this.steps.push(() => (column.text = parts.join(JOIN) + JOIN));
      return column;
    };
    // The connection part of each haystack: what it holds before the space that ends it, ahead
    // of the qualified name's words (haystack = connection, " ", then the qualified name with
    // its "." as a space, see `objectEntry`).
    const connections = leadingParts();
    const connectionOf = new Int32Array(n);
    ranges((from, to) => {
      for (let i = from; i < to; i++) {
        const o = objects[i];
        connectionOf[i] = connections.idOf(o.haystack, o.haystack.length - o.qualified.length - 1, i > 0 ? connectionOf[i - 1] : -1);
      }
    });
    const qualified = prefixIds((o) => o.qualified);
    const haystack = prefixIds((o) => o.haystack);
    const parts = {
      objects,
      qualifiedPrefix: qualified.ids,
      haystackPrefix: haystack.ids,
      qualifiedPrefixesUsed: qualified.used,
      haystackPrefixesUsed: haystack.used,
      qualifiedRuns: qualified.runs,
      haystackRuns: haystack.runs,
      prefixes,
      connectionOf,
      connectionNames: connections.parts,
      masks: perObject((o) => o.mask),
      nameFirstLetters: perObject((o) => letterBit(o.name.charCodeAt(0))),
      nameLettersFirstAfterSeparator: perObject((o) => lettersFirstAfterSeparator(o.name)),
      nameMasks: perObject((o) => characterMask(o.name)),
      initialsMasks: perObject((o) => characterMask(o.initials)),
      // The name's places are the same in the qualified name and the haystack, after the same characters.
      leadMasks: perObject((o) => leadingMask(o.qualified) | leadingMask(o.haystack) | firstBit(o.initials) | (o.comment ? leadingMask(o.comment) : 0)),
      firstMasks: perObject((o) => firstBit(o.name) | firstBit(o.qualified) | firstBit(o.haystack) | firstBit(o.initials) | (o.comment ? firstBit(o.comment) : 0)),
      name: columnOf((o) => o.name),
      qualified: columnOf((o) => o.qualified),
      haystack: columnOf((o) => o.haystack),
      comment: columnOf((o) => o.comment ?? ''),
      initials: columnOf((o) => o.initials),
      scores: new Float64Array(n),
    };
    this.steps.push(() => (this.made = { ...parts, unprefixed }));
  }

  /** Whether every step has run. */
  get done(): boolean {
    return this.next >= this.steps.length;
  }

  /** How many steps are left. */
  get remaining(): number {
    return this.steps.length - this.next;
  }

  /** Runs the next step. */
  step(): void {
    if (!this.done) this.steps[this.next++]();
  }

  /** The columns, after running the steps left. */
  finish(): TextColumns {
    while (!this.done) this.step();
    return this.made!;
  }
}

export const buildTextColumns = (objects: ObjectEntry[]): TextColumns => new TextColumnsBuild(objects).finish();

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
  const prefixScore = 278 + Math.min(28, 3 * n);
  const suffixScore = 262 + Math.min(22, 2 * n);
  // A place running from a prefix into the name starts with what the prefix ends with.
  const byPrefix = (used: number[]) => !columns.unprefixed && !used.some((id) => endsWithStartOf(columns.prefixes[id], q));
  const qualifiedByPrefix = byPrefix(columns.qualifiedPrefixesUsed);
  const haystackByPrefix = byPrefix(columns.haystackPrefixesUsed);
  // A qualified name scored by its prefix that ends with "." and the query holds it in the name.
  const someNameIsQuery = substringScores(columns.name, q, best, prefixScore, qualifiedByPrefix ? suffixScore : 0, columns.qualified);
  prefixSubstringScores(columns, q, best, qualifiedByPrefix, haystackByPrefix);
  if (!qualifiedByPrefix) substringScores(columns.qualified, q, best, 0, suffixScore);
  if (!haystackByPrefix) substringScores(columns.haystack, q, best, 0, 0);
  substringScores(columns.comment, q, best, 0, 0);
  substringScores(columns.initials, q, best, 0, 0);
  const words = queryWords(q);
  if (words) {
    wordScores(columns, columns.qualifiedPrefix, columns.qualifiedRuns, (o) => o.qualified, words, best, null);
    // The haystack is the connection, a space and the qualified name with a space for its ".":
    // unless the connection holds the first word, or a word holds a ".", its words fall where
    // they fall in the qualified name, with a lower bonus at its start, so it cannot score more.
    const dotted = words.some((w) => w.includes('.'));
    const useful = columns.connectionNames.map((c) => dotted || c.includes(words[0]));
    wordScores(columns, columns.haystackPrefix, columns.haystackRuns, (o) => o.haystack, words, best, useful);
  }
  if (someNameIsQuery) for (let i = 0; i < best.length; i++) if (best[i] === Infinity) best[i] = 330;
}

/** Whether `text` ends with the query's first k characters for some k from 1 to all but one. */
function endsWithStartOf(text: string, q: string): boolean {
  for (let k = Math.min(q.length - 1, text.length); k >= 1; k--) if (text.endsWith(q.slice(0, k))) return true;
  return false;
}

/**
 * `substringScore(q, text)` for every object's text in `column`, raised into `best`. With
 * `prefix`, the score of a text that starts with the query, and 330 (as Infinity, which nothing
 * else reaches) for one equal to it; with `suffix`, the score of an object whose text in
 * `suffixed` (the same column unless given) ends with "." and the query. Returns whether some
 * text equals the query.
 */
function substringScores(column: Column, q: string, best: Float64Array, prefix: number, suffix: number, suffixed: Column = column): boolean {
  const { text, starts } = column;
  const n = q.length;
  let object = -1;
  let start = 0;
  let length = 0;
  let seen = 0;
  let score = 0;
  let equal = false;
  // One search per place, overlapping places too; the full scorer sees the first five of each text.
  for (let place = text.indexOf(q); place >= 0; place = text.indexOf(q, place + 1)) {
    if (place >= start + length) {
      if (object >= 0 && score > best[object]) best[object] = score;
      while (starts[object + 1] <= place) object++;
      start = starts[object];
      length = starts[object + 1] - 1 - start;
      seen = 0;
      score = 0;
      if (prefix > 0 && place === start) {
        score = length === n ? Infinity : prefix;
        equal ||= length === n;
      }
      // Only the last place can be the suffix, and it may lie past the first five.
      if (suffix > 0) {
        const last = suffixed.starts[object + 1] - 1;
        if (last - suffixed.starts[object] >= n + 2 && suffixed.text.charCodeAt(last - n - 1) === 46 && suffixed.text.startsWith(q, last - n) && suffix > score) score = suffix;
      }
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
  return equal;
}

/** The first five places of a query in a prefix, reduced to what scores: their number and the best place's two bonuses. */
interface PrefixPlaces {
  count: number;
  /** 20 for a place at the very start, else 0; then `boundaryBonus`, of the best place. */
  start: number;
  boundary: number;
}

function prefixPlaces(prefix: string, q: string): PrefixPlaces {
  let count = 0;
  let start = 0;
  let boundary = 0;
  for (let at = prefix.indexOf(q); at >= 0 && count < OCCURRENCES_SEEN; at = prefix.indexOf(q, at + 1)) {
    count++;
    const a = at === 0 ? 20 : 0;
    const b = bonusAt(prefix, at, 0);
    // The three pairs a place can give (20 and 22, 0 and 16, 0 and 0) sum differently, so the
    // best sum is the best score.
    if (a + b > start + boundary || count === 1) {
      start = a;
      boundary = b;
    }
  }
  return { count, start, boundary };
}

/**
 * `substringScores` of the qualified names (with `qualified`) and the haystacks (with
 * `haystack`) from their prefixes, when no place of the query runs from a prefix into a name. A
 * qualified name or haystack is its prefix and the name, so its first five places are its
 * prefix's, found once per prefix, then its name's. A place in the name scores less there than
 * in the name alone (a longer text, no bonus for the start), which the caller scores, so only
 * the prefixes' places are left. The terms are those of `substringScore`, in its order, so
 * equal scores stay equal.
 */
function prefixSubstringScores(columns: TextColumns, q: string, best: Float64Array, qualified: boolean, haystack: boolean): void {
  if (!qualified && !haystack) return;
  const n = q.length;
  const { prefixes, qualifiedPrefix, haystackPrefix } = columns;
  const nameStarts = columns.name.starts;
  const places = prefixes.map((prefix) => prefixPlaces(prefix, q));
  if (!places.some((p) => p.count > 0)) return;
  const lengths = prefixes.map((prefix) => prefix.length);
  for (let i = 0; i < best.length; i++) {
    const nameLength = nameStarts[i + 1] - 1 - nameStarts[i];
    const qp = places[qualifiedPrefix[i]];
    if (qualified && qp.count > 0) {
      const s = 100 + 50 * (n / (lengths[qualifiedPrefix[i]] + nameLength)) + qp.start + qp.boundary;
      if (s > best[i]) best[i] = s;
    }
    const hp = places[haystackPrefix[i]];
    if (haystack && hp.count > 0) {
      const s = 100 + 50 * (n / (lengths[haystackPrefix[i]] + nameLength)) + hp.start + hp.boundary;
      if (s > best[i]) best[i] = s;
    }
  }
}

/** Where the words of a query stand after a prefix: how many were found in it, in order, and what they scored. */
interface PrefixState {
  found: number;
  score: number;
  /** The bonus of a word at the very start of the name that follows. */
  nameStartBonus: number;
  /** A word could run from the prefix into the name: the object is scored on its whole text. */
  whole: boolean;
}

function prefixState(prefix: string, words: string[]): PrefixState {
  let score = 95;
  let position = 0;
  let found = 0;
  for (; found < words.length; found++) {
    const at = prefix.indexOf(words[found], position);
    if (at < 0) break;
    score += 18 + bonusAt(prefix, at, 0) + Math.min(24, 3 * words[found].length);
    position = at + words[found].length;
  }
  // A word holding the prefix's last character may start in the prefix and end in the name.
  const whole = prefix.length > 0 && found < words.length && words.some((w) => w.includes(prefix[prefix.length - 1]));
  return { found, score, nameStartBonus: prefix.length === 0 ? 22 : isSeparatorCode(prefix.charCodeAt(prefix.length - 1)) ? 16 : 0, whole };
}

/**
 * `multiWordScoreOf(words, text)` for every object's qualified name or haystack (`prefixOf`
 * tells which), raised into `best`. The text is a prefix and the name; the words are found in
 * order, each at its first place after the previous one, so those found in the prefix are found
 * once per prefix, and the rest are looked for in the joined names, from one place of the first
 * word missing to the next: objects whose names lack it are never visited.
 */
function wordScores(columns: TextColumns, prefixOf: Int32Array, runs: number[], textOf: (o: ObjectEntry) => string, words: string[], best: Float64Array, useful: boolean[] | null): void {
  // Texts of connections that cannot raise a score are left out.
  if (useful && !useful.includes(true)) return;
  const { connectionOf } = columns;
  const states = columns.prefixes.map((prefix) => prefixState(prefix, words));
  const objects = columns.objects;
  // Objects whose prefix holds every word, or may share a word with the name, one by one.
  if (states.some((st) => st.whole || st.found === words.length) || columns.unprefixed)
    for (let i = 0; i < objects.length; i++) {
      if (useful && !useful[connectionOf[i]]) continue;
      const id = prefixOf[i];
      const st = id < 0 ? null : states[id];
      const score = !st || st.whole ? multiWordScoreOf(words, textOf(objects[i])) : st.found === words.length ? st.score : 0;
      if (score > best[i]) best[i] = score;
    }
  const { text, starts } = columns.name;
  const search = new WordSearch(text, words);
  // The prefixes' states as numbers, -1 for a prefix left out, for the loop below that visits
  // every object whose name holds a word.
  const foundOf = Int32Array.from(states, (st) => (st.whole ? -1 : st.found));
  const scoreOf = Float64Array.from(states, (st) => st.score);
  const startBonusOf = Int32Array.from(states, (st) => st.nameStartBonus);
  for (let first = 0; first < words.length; first++) {
    if (!foundOf.includes(first)) continue;
    const word = words[first];
    const wordScore = 18 + Math.min(24, 3 * word.length);
    const letter = word.length === 1 ? letterBit(word.charCodeAt(0)) : 0;
    if (letter !== 0 && first === words.length - 1) {
      // A last word of one letter: whether the name holds it, and where it first stands, are
      // bits per object, read here without searching the names.
      const { nameMasks, nameFirstLetters, nameLettersFirstAfterSeparator } = columns;
      // What the word adds to each prefix's score, -1 for a prefix it does not follow.
      const baseOf = Float64Array.from(states, (st, id) => (foundOf[id] === first ? st.score + wordScore : -1));
      // Run by run of one prefix (and so one connection), a tight loop over its objects.
      for (let r = 0; r + 1 < runs.length; r++) {
        const from = runs[r];
        const to = runs[r + 1];
        const id = prefixOf[from];
        if (id < 0 || baseOf[id] < 0 || (useful !== null && !useful[connectionOf[from]])) continue;
        const base = baseOf[id];
        const startBonus = startBonusOf[id];
        for (let i = from; i < to; i++) {
          if ((nameMasks[i] & letter) === 0) continue;
          const score = base + ((nameFirstLetters[i] & letter) !== 0 ? startBonus : (nameLettersFirstAfterSeparator[i] & letter) !== 0 ? 16 : 0);
          if (score > best[i]) best[i] = score;
        }
      }
      continue;
    }
    let object = 0;
    for (let place = text.indexOf(word); place >= 0; place = text.indexOf(word, starts[object + 1])) {
      while (starts[object + 1] <= place) object++;
      const id = prefixOf[object];
      if (id < 0 || foundOf[id] !== first || (useful !== null && !useful[connectionOf[object]])) continue;
      const start = starts[object];
      let score = scoreOf[id] + wordScore + (place === start ? startBonusOf[id] : isSeparatorCode(text.charCodeAt(place - 1)) ? 16 : 0);
      if (first === words.length - 1) {
        if (score > best[object]) best[object] = score;
        continue;
      }
      const end = starts[object + 1] - 1;
      let position = place + word.length;
      for (let w = first + 1; w < words.length; w++) {
        const at = search.placeOf(w, position);
        if (at < 0 || at + words[w].length > end) {
          score = 0;
          break;
        }
        score += 18 + (at === start ? startBonusOf[id] : bonusAt(text, at, start)) + Math.min(24, 3 * words[w].length);
        position = at + words[w].length;
      }
      if (score > best[object]) best[object] = score;
    }
  }
}

/**
 * Each word's first place from a position on, in one long text, for positions that only grow:
 * a search from a position between where the last one began and what it found finds the same
 * place, so each word's searches move forward through the text once.
 */
class WordSearch {
  private readonly found: number[];
  private readonly from: number[];

  constructor(
    private readonly text: string,
    private readonly words: string[],
  ) {
    this.found = words.map(() => -1);
    this.from = words.map(() => Infinity);
  }

  placeOf(w: number, position: number): number {
    const last = this.found[w];
    if (this.from[w] <= position && (last < 0 || last >= position)) return last;
    this.from[w] = position;
    return (this.found[w] = this.text.indexOf(this.words[w], position));
  }
}

/** Where a query's characters stand after a prefix, found in order each at its first place after the previous. */
interface ScatteredState {
  matched: number;
  sum: number;
  streak: number;
  startBonus: number;
  /** The last character matched is the prefix's last one: a match at the name's start continues its streak. */
  endsAtLast: boolean;
  /** The prefix's last character is not a word character (or there is no prefix). */
  lastIsNonWord: boolean;
  empty: boolean;
  /** The characters of the query left to find in the name. */
  restMask: number;
}

const isWordCode = (c: number): boolean => (c >= 48 && c <= 57) || (c >= 97 && c <= 122);

function scatteredPrefixState(q: string, prefix: string): ScatteredState {
  let sum = 0;
  let streak = 0;
  let startBonus = 0;
  let previous = -2;
  let matched = 0;
  for (; matched < q.length; matched++) {
    const e = prefix.indexOf(q[matched], previous + 1);
    if (e < 0) break;
    streak = e === previous + 1 ? streak + 1 : 0;
    const afterNonWord = e === 0 || !isWordCode(prefix.charCodeAt(e - 1));
    sum += 10 + 5 * streak + (afterNonWord ? 14 : 0);
    if (matched === 0) startBonus = e === 0 ? 22 : afterNonWord ? 16 : 0;
    previous = e;
  }
  const n = prefix.length;
  return { matched, sum, streak, startBonus, endsAtLast: n > 0 && previous === n - 1, lastIsNonWord: n === 0 || !isWordCode(prefix.charCodeAt(n - 1)), empty: n === 0, restMask: characterMask(q.slice(matched)) };
}

/** `scatteredScore(q, prefix + name)` from the prefix's state and the name. */
function scatteredAfter(q: string, state: ScatteredState, name: string): number {
  let { sum, streak, startBonus } = state;
  if (state.matched === q.length) return sum + startBonus;
  // In the joined text the name starts right after the prefix; -1 stands for the prefix's last character.
  let previous = state.endsAtLast ? -1 : -2;
  for (let matched = state.matched; matched < q.length; matched++) {
    const e = name.indexOf(q[matched], previous + 1);
    if (e < 0) return 0;
    streak = e === previous + 1 ? streak + 1 : 0;
    const afterNonWord = e === 0 ? state.lastIsNonWord : !isWordCode(name.charCodeAt(e - 1));
    sum += 10 + 5 * streak + (afterNonWord ? 14 : 0);
    if (matched === 0) startBonus = e === 0 && state.empty ? 22 : afterNonWord ? 16 : 0;
    previous = e;
  }
  return sum + startBonus;
}

/**
 * `scatteredObjectScore(q, objects[i])` by place in the list: the qualified name and haystack
 * are scored from their prefix's state (made once per prefix) and the name, not from the whole text.
 */
export function scatteredScorer(columns: TextColumns, q: string): (i: number) => number {
  const { objects, prefixes, qualifiedPrefix, haystackPrefix, nameMasks, initialsMasks } = columns;
  const queryMask = characterMask(q);
  const states = new Array<ScatteredState | undefined>(prefixes.length);
  // A name (or initials) that lacks a character still to be found scores 0 without being read.
  const after = (id: number, whole: string, name: string, nameMask: number): number => {
    if (id < 0) return scatteredScore(q, whole);
    const state = (states[id] ??= scatteredPrefixState(q, prefixes[id]));
    return state.matched < q.length && (nameMask & state.restMask) !== state.restMask ? 0 : scatteredAfter(q, state, name);
  };
  return (i) => {
    const o = objects[i];
    const nameMask = nameMasks[i];
    const best = (initialsMasks[i] & queryMask) === queryMask ? scatteredScore(q, o.initials) : 0;
    if (best >= 100) return best;
    const byName = (nameMask & queryMask) === queryMask ? scatteredScore(q, o.name) : 0;
    return Math.max(best, byName, after(qualifiedPrefix[i], o.qualified, o.name, nameMask), after(haystackPrefix[i], o.haystack, o.name, nameMask), o.comment ? scatteredScore(q, o.comment) : 0);
  };
}
