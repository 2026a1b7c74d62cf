import { clsx, type ClassValue } from 'clsx';
import { twMerge } from 'tailwind-merge';

/** Flattens class values (texts, lists, condition maps), drops false ones, and lets the last
 *  utility class of each conflicting group win. */
export function mergeClassNames(...inputs: ClassValue[]): string {
  return twMerge(clsx(inputs));
}

export const cn = mergeClassNames;
export type { ClassValue };
