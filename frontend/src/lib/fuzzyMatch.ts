// Fuzzy scores for quick open and the database picker. Pure functions over lower-cased texts:
// 0 means no match, higher is better. Word characters are 0-9 and a-z by character code.

const SEPARATORS = new Set(['.', '_', '-', '/', ' ']);

function isWordChar(ch: string | undefined): boolean {
  if (ch === undefined) return false;
  const c = ch.charCodeAt(0);
  return (c >= 48 && c <= 57) || (c >= 97 && c <= 122);
}

const isWordCode = (c: number): boolean => (c >= 48 && c <= 57) || (c >= 97 && c <= 122);

/** 22 at the start, 16 right after a separator, else 0. */
export function boundaryBonus(target: string, position: number): number {
  if (position === 0) return 22;
  return SEPARATORS.has(target[position - 1]) ? 16 : 0;
}

export function substringScore(query: string, target: string): number {
  if (query.length === 0) return 1;
  if (target.length < query.length) return 0;
  let best = 0;
  let start = 0;
  for (let seen = 0; seen < 5 && start <= target.length - query.length; seen++) {
    const at = target.indexOf(query, start);
    if (at < 0) break;
    const score = 100 + 50 * (query.length / target.length) + (at === 0 ? 20 : 0) + boundaryBonus(target, at);
    if (score > best) best = score;
    start = at + 1;
  }
  return best;
}

export function subsequenceScore(query: string, target: string): number {
  if (query.length === 0) return 1;
  const direct = substringScore(query, target);
  if (direct >= 100) return direct;
  return scatteredScore(query, target);
}

/** `subsequenceScore` for a query known not to be a substring of the target. */
export function scatteredScore(query: string, target: string): number {
  // Each query character at its first place after the previous one; a run of adjacent places
  // is a streak.
  let sum = 0;
  let streak = 0;
  let startBonus = 0;
  let previous = -2;
  for (let matched = 0; matched < query.length; matched++) {
    const e = target.indexOf(query[matched], previous + 1);
    if (e < 0) return 0;
    streak = e === previous + 1 ? streak + 1 : 0;
    const afterNonWord = e === 0 || !isWordCode(target.charCodeAt(e - 1));
    sum += 10 + 5 * streak + (afterNonWord ? 14 : 0);
    if (matched === 0) startBonus = e === 0 ? 22 : afterNonWord ? 16 : 0;
    previous = e;
  }
  return sum + startBonus;
}

export function multiWordScore(query: string, target: string): number {
  const words = queryWords(query);
  return words ? multiWordScoreOf(words, target) : 0;
}

/** The words of a query of two or more words, else null: split once, scored against many targets. */
export function queryWords(query: string): string[] | null {
  if (!query.includes(' ')) return null;
  const words = query.split(/\s+/).filter((w) => w.length > 0);
  return words.length < 2 ? null : words;
}

export function multiWordScoreOf(words: string[], target: string): number {
  let score = 95;
  let position = 0;
  for (const word of words) {
    const at = target.indexOf(word, position);
    if (at < 0) return 0;
    score += 18 + boundaryBonus(target, at) + Math.min(24, 3 * word.length);
    position = at + word.length;
  }
  return score;
}

/** The first character of every run of word characters ("user_accounts" → "ua"). */
export function initialsOf(text: string): string {
  let out = '';
  let inWord = false;
  for (const ch of text) {
    const word = isWordChar(ch);
    if (word && !inWord) out += ch;
    inWord = word;
  }
  return out;
}

export function matchScore(query: string, target: string): number {
  return preparedMatchScore(query, queryWords(query), target, initialsOf(target));
}

/**
 * `matchScore` with the query's words and the target's initials made beforehand: a list scored
 * on every keystroke makes its initials once, and a query its words once for all targets.
 */
export function preparedMatchScore(query: string, words: string[] | null, target: string, initials: string): number {
  if (query.length === 0) return 1;
  if (target.length === 0) return 0;
  if (target === query) return 310;
  let best = Math.max(words ? multiWordScoreOf(words, target) : 0, target.startsWith(query) ? 268 + Math.min(32, 3 * query.length) : 0, substringScore(query, target));
  if (initials.length > 0) {
    const onInitials = substringScore(query, initials);
    if (onInitials > best) best = Math.min(onInitials + 8, 285);
    if (best < 100) best = Math.max(best, subsequenceScore(query, initials));
  }
  if (best >= 100) return best;
  return Math.max(best, subsequenceScore(query, target));
}
