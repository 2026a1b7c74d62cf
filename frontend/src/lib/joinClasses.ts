import { clsx, type ClassValue } from 'clsx';

/** Flattens class values and drops false ones, without resolving conflicting utilities: for the
 *  first screen's class lists, which never hold two of one group (see `mergeClassNames`). */
export function joinClasses(...inputs: ClassValue[]): string {
  return clsx(inputs);
}
