// Names the object menu copies. Identifiers go through quoteIdentifier; a function keeps its
// argument list as the catalog gives it.

import { quoteIdentifier } from '../../sql/sqlText';
import type { DatabaseObject } from '../../types';

export const isRoutine = (object: DatabaseObject): boolean => object.objectType === 'function' || object.objectType === 'procedure';

export function qualifiedObjectName(object: DatabaseObject): string {
  const schema = object.schema || 'public';
  if (isRoutine(object)) return `${quoteIdentifier(schema)}.${object.name}`;
  return `${quoteIdentifier(schema)}.${quoteIdentifier(object.name)}`;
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
