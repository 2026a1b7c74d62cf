// Which characters a text holds, as bits: a cheap test that a query cannot match a text.

/**
 * A set of the characters in a text, one bit each for a-z, five shared bits for the digits and one
 * for everything else. Every test of the object score needs each query character somewhere in the
 * haystack, the qualified name or the comment, so an object whose mask lacks a bit of the query's scores 0 and is
 * skipped. Shared bits only let more objects through, never fewer.
 */
export function characterMask(text: string): number {
  let mask = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 32) continue;
    if (c >= 97 && c <= 122) mask |= 1 << (c - 97);
    else if (c >= 48 && c <= 57) mask |= 1 << (26 + ((c - 48) % 5));
    else mask |= 1 << 31;
  }
  return mask;
}
