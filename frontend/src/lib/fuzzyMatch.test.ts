import { describe, expect, it } from 'vitest';
import { initialsOf, matchScore, multiWordScore, subsequenceScore, substringScore } from './fuzzyMatch';

describe('fuzzyMatch', () => {
  const cases: [string, (q: string, t: string) => number, string, string, number][] = [
    ['matchScore equal', matchScore, 'users', 'users', 310],
    ['matchScore prefix', matchScore, 'use', 'users', 277],
    ['matchScore empty query', matchScore, '', 'users', 1],
    ['matchScore empty target', matchScore, 'a', '', 0],
    ['matchScore on initials', matchScore, 'ua', 'user_accounts', 200],
    ['substringScore inner occurrence', substringScore, 'ser', 'users', 130],
    ['substringScore after a dot', substringScore, 'orders', 'public.orders', 100 + (50 * 6) / 13 + 16],
    ['substringScore longer query', substringScore, 'usersx', 'users', 0],
    ['substringScore empty query', substringScore, '', 'x', 1],
    ['subsequenceScore with reset streak', subsequenceScore, 'usr', 'users', 71],
    ['subsequenceScore missing letter', subsequenceScore, 'usz', 'users', 0],
    ['subsequenceScore defers to a substring', subsequenceScore, 'ser', 'users', 130],
    ['subsequenceScore streak across a word start', subsequenceScore, 'ussn', 'user_sessions', 95],
    ['subsequenceScore first letters after separators', subsequenceScore, 'pbor', 'aaa public.orders', 89],
    ['subsequenceScore takes the first place of each letter', subsequenceScore, 'ao', 'a.orders', 70],
    ['multiWordScore out of order', multiWordScore, 'ord pub', 'conn public orders', 0],
    ['multiWordScore in order', multiWordScore, 'pub ord', 'conn public orders', 181],
    ['multiWordScore single word', multiWordScore, 'pub', 'conn public orders', 0],
  ];
  it.each(cases)('%s', (_name, fn, query, target, expected) => {
    expect(fn(query, target)).toBeCloseTo(expected, 6);
  });

  it.each([
    ['user_accounts', 'ua'],
    ['public.orders_2024', 'po2'],
    ['__x--y', 'xy'],
    ['', ''],
  ])('initialsOf(%j) = %j', (text, expected) => {
    expect(initialsOf(text)).toBe(expected);
  });
});
