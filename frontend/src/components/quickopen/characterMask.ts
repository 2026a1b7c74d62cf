// Which characters a text holds, as bits: a cheap test that a query cannot match a text.

/** A character's bit: one each for a-z, five shared by the digits, one for everything else. */
export function characterBit(c: number): number {
  if (c >= 97 && c <= 122) return 1 << (c - 97);
  if (c >= 48 && c <= 57) return 1 << (26 + ((c - 48) % 5));
  return 1 << 31;
}

/**
 * A set of the characters in a text, as `characterBit`s, spaces left out. Every test of the
 * object score needs each query character somewhere in the haystack, the qualified name or the
 * comment, so an object whose mask lacks a bit of the query's scores 0 and is skipped. Shared
 * bits only let more objects through, never fewer.
 */
export function characterMask(text: string): number {
  let mask = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c !== 32) mask |= characterBit(c);
  }
  return mask;
}

const isWordCode = (c: number): boolean => (c >= 48 && c <= 57) || (c >= 97 && c <= 122);

/**
 * The characters (as `characterBit`s, spaces among the others) that stand first in the text or
 * right after a character other than 0-9 and a-z: the only places where characters found apart
 * earn the bonus for following a non-word character.
 */
export function leadingMask(text: string): number {
  let mask = 0;
  for (let i = 0; i < text.length; i++) if (i === 0 || !isWordCode(text.charCodeAt(i - 1))) mask |= characterBit(text.charCodeAt(i));
  return mask;
}

/** The first character's bit, 0 for an empty text. */
export const firstBit = (text: string): number => (text.length > 0 ? characterBit(text.charCodeAt(0)) : 0);

/** The number of bits set. */
export function bitCount(mask: number): number {
  let v = mask - ((mask >>> 1) & 0x55555555);
  v = (v & 0x33333333) + ((v >>> 2) & 0x33333333);
  return (Math.imul((v + (v >>> 4)) & 0x0f0f0f0f, 0x01010101) >>> 24) | 0;
}
