// Every shell text the MongoDB views write names its collection through `collectionRef`, so a
// collection name is always data: `db.users` for a plain identifier, otherwise
// `db.getCollection("<name>")`, which the back end's parser takes as one JSON string. A name
// such as `t.deleteMany({})` or `a.b` is then counted or aggregated as itself and never runs.

const IDENTIFIER = /^[A-Za-z_][A-Za-z0-9_]*$/;

export function collectionRef(name: string): string {
  return IDENTIFIER.test(name) ? `db.${name}` : `db.getCollection(${JSON.stringify(name)})`;
}

export const findQuery = (collection: string) => `${collectionRef(collection)}.find({})`;
export const countQuery = (collection: string, filter = '{}') => `${collectionRef(collection)}.countDocuments(${filter})`;
export const estimatedCountQuery = (collection: string) => `${collectionRef(collection)}.estimatedDocumentCount()`;
export const aggregateQuery = (collection: string, pipeline = '[]') => `${collectionRef(collection)}.aggregate(${pipeline})`;
