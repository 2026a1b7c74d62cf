// Names the object menu copies. Identifiers go through quoteIdentifier; a function's name is
// quoted too (unquoted, "MyFunc(integer)" would name myfunc, another function) and keeps its
// argument list as the catalog gives it.

import { quoteIdentifier } from '../../sql/sqlText';
import type { DatabaseObject } from '../../types';

export const isRoutine = (object: DatabaseObject): boolean => object.objectType === 'function' || object.objectType === 'procedure';

export function qualifiedObjectName(object: DatabaseObject): string {
  const schema = object.schema || 'public';
  if (isRoutine(object)) return `${quoteIdentifier(schema)}.${quotedRoutineName(object.name)}`;
  return `${quoteIdentifier(schema)}.${quoteIdentifier(object.name)}`;
}

/** A routine's name quoted, followed by its argument list as the catalog gives it. */
export function quotedRoutineName(name: string): string {
  const short = shortRoutineName(name);
  return quoteIdentifier(short) + name.slice(short.length);
}

/** The name cut before its first "(" (when that is not the first character). */
export function shortRoutineName(name: string): string {
  const at = name.indexOf('(');
  return at > 0 ? name.slice(0, at) : name;
}

export function ddlKindOf(object: DatabaseObject): 'TABLE' | 'VIEW' | 'FUNCTION' | 'PROCEDURE' {
  switch (object.objectType) {
    case 'view':
      return 'VIEW';
    case 'function':
      return 'FUNCTION';
    case 'procedure':
      return 'PROCEDURE';
    default:
      return 'TABLE';
  }
}
