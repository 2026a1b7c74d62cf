// The JSON Schema of a sampled collection, for "Copy JSON Schema". Nested properties are named
// by the field's own name: the back end gives children their full dotted paths.

import type { MongoSchemaField } from '../../types';

const TYPE_MAP: Record<string, string> = {
  string: 'string',
  objectId: 'objectId',
  integer: 'int',
  double: 'double',
  boolean: 'bool',
  date: 'date',
  object: 'object',
  array: 'array',
  null: 'null',
  binary: 'binData',
  regex: 'regex',
};
const mapType = (name: string) => TYPE_MAP[name] ?? name;

export interface JsonSchema {
  properties: Record<string, unknown>;
  required?: string[];
}

/** The dominant type: highest percentage, the later one on a tie. */
export function dominantType(field: MongoSchemaField): string | null {
  let best: { typeName: string; percentage: number } | null = null;
  for (const t of field.types) if (!best || t.percentage >= best.percentage) best = t;
  return best?.typeName ?? null;
}

function ownName(path: string, parent: string | null): string {
  if (parent && path.startsWith(`${parent}.`)) return path.slice(parent.length + 1);
  return parent ? (path.split('.').pop() ?? path) : path;
}

export function buildJsonSchema(fields: MongoSchemaField[], parent: string | null = null): JsonSchema {
  const properties: Record<string, unknown> = {};
  const required: string[] = [];
  // Defined, not assigned: a field named "__proto__" is a property of the schema like any other.
  const put = (name: string, value: unknown) => Object.defineProperty(properties, name, { value, writable: true, enumerable: true, configurable: true });
  for (const field of fields) {
    const name = ownName(field.path, parent);
    if (field.children.length > 0 && dominantType(field) === 'object') {
      put(name, { bsonType: 'object', ...buildJsonSchema(field.children, field.path) });
    } else if (field.types.length === 1) {
      put(name, { bsonType: mapType(field.types[0].typeName) });
    } else {
      put(name, { bsonType: field.types.map((t) => mapType(t.typeName)) });
    }
    if (field.coverage >= 90) required.push(name);
  }
  return required.length ? { properties, required } : { properties };
}

export function coverageColour(coverage: number): 'green' | 'amber' | 'red' {
  return coverage >= 90 ? 'green' : coverage >= 50 ? 'amber' : 'red';
}
