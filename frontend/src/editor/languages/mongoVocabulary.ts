// What the MongoDB shell editor knows: shell words, method lists, BSON constructors, query and
// aggregation operators, their one-line descriptions, and the shell snippets.

import type { Snippet } from './sqlVocabulary';

const words = (text: string) => text.trim().split(/\s+/);

export const shellKeywords = words('db show use var let const function return if else for while true false null undefined new this typeof instanceof');

export const collectionMethods = words(`find findOne findOneAndUpdate findOneAndReplace findOneAndDelete insertOne insertMany updateOne updateMany
replaceOne deleteOne deleteMany remove aggregate count countDocuments estimatedDocumentCount distinct drop createIndex getIndexes listIndexes
getIndexSpecs dropIndex dropIndexes reIndex stats storageSize totalIndexSize totalSize mapReduce bulkWrite renameCollection validate watch`);

export const dbMethods = words(`getCollection getCollectionNames getCollectionInfos createCollection createView dropDatabase runCommand adminCommand
getName getSiblingDB getMongo hostInfo serverStatus stats version listCollections listCommands`);

export const cursorMethods = words(`limit skip sort project hint explain toArray pretty forEach map next hasNext count size batchSize maxTimeMS
comment collation allowDiskUse readConcern readPreference`);

export const bsonConstructors = words('ObjectId ISODate Date BinData UUID Timestamp NumberDecimal NumberLong NumberInt Decimal128 MinKey MaxKey DBRef Symbol Code Regex');

export const mongoOperators = words(`$eq $gt $gte $in $lt $lte $ne $nin $and $not $nor $or $exists $type $expr $jsonSchema $mod $regex $options $text
$where $geoIntersects $geoWithin $near $nearSphere $geometry $maxDistance $minDistance $center $centerSphere $box $polygon $all $elemMatch $size
$bitsAllClear $bitsAllSet $bitsAnyClear $bitsAnySet $set $unset $inc $dec $mul $rename $min $max $currentDate $setOnInsert $push $pull $pullAll
$pop $addToSet $each $slice $sort $position $addFields $bucket $bucketAuto $collStats $count $densify $documents $facet $fill $geoNear
$graphLookup $group $indexStats $limit $lookup $match $merge $out $planCacheStats $project $redact $replaceRoot $replaceWith $sample $search $set
$setWindowFields $skip $sort $sortByCount $unionWith $unset $unwind $abs $add $arrayElemAt $arrayToObject $avg $ceil $cmp $concat $concatArrays
$cond $dateFromString $dateToString $dayOfMonth $dayOfWeek $dayOfYear $divide $filter $first $floor $ifNull $last $literal $ln $log $log10 $map
$mergeObjects $meta $multiply $objectToArray $pow $range $reduce $reverseArray $round $split $sqrt $strLenBytes $strLenCP $substr $substrBytes
$substrCP $subtract $sum $switch $toLower $toUpper $trim $trunc $year $zip $dateAdd $dateDiff $dateSubtract $dateTrunc $function $let $accumulator`);

export const mongoOperatorDocs: Record<string, string> = {
  $eq: 'Matches values equal to a specified value.',
  $ne: 'Matches values not equal to a specified value.',
  $gt: 'Matches values greater than a specified value.',
  $gte: 'Matches values greater than or equal to a specified value.',
  $lt: 'Matches values less than a specified value.',
  $lte: 'Matches values less than or equal to a specified value.',
  $in: 'Matches any of the values in an array.',
  $nin: 'Matches none of the values in an array.',
  $and: 'Joins query clauses with a logical AND.',
  $or: 'Joins query clauses with a logical OR.',
  $nor: 'Joins query clauses with a logical NOR.',
  $not: 'Inverts the effect of a query expression.',
  $exists: 'Matches documents that have the specified field.',
  $type: 'Matches documents whose field is of the specified BSON type.',
  $regex: 'Matches values against a regular expression.',
  $expr: 'Allows aggregation expressions inside the query language.',
  $elemMatch: 'Matches documents whose array field has an element matching all conditions.',
  $all: 'Matches arrays that contain all the specified elements.',
  $size: 'Matches arrays with the specified number of elements.',
  $set: 'Sets the value of fields. Update or aggregation stage.',
  $unset: 'Removes the specified fields. Update or aggregation stage.',
  $inc: 'Increments the value of a field by the specified amount.',
  $push: 'Appends a value to an array field.',
  $pull: 'Removes from an array all values that match a condition.',
  $addToSet: 'Adds a value to an array only if it is not already present.',
  $match: 'Aggregation: filters documents by a query condition.',
  $group: 'Aggregation: groups documents by a key and computes accumulators.',
  $lookup: 'Aggregation: left-outer-join to another collection.',
  $project: 'Aggregation: reshapes documents, including or excluding fields.',
  $sort: 'Aggregation: sorts documents by the given fields.',
  $limit: 'Aggregation: passes only the first n documents.',
  $skip: 'Aggregation: skips the first n documents.',
  $unwind: 'Aggregation: outputs one document per element of an array field.',
  $facet: 'Aggregation: runs several sub-pipelines on the same input.',
  $count: 'Aggregation: outputs the number of documents it received.',
  $out: 'Aggregation: writes the results to a collection.',
  $merge: 'Aggregation: merges the results into a collection.',
};

export const mongoMethodDocs: Record<string, string> = {
  find: 'Selects documents and returns a cursor. `find(filter, projection)`',
  findOne: 'Returns one matching document or null.',
  insertOne: 'Inserts a single document.',
  insertMany: 'Inserts multiple documents (array argument).',
  updateOne: 'Modifies the first matching document. `updateOne(filter, update)`',
  updateMany: 'Modifies all matching documents.',
  replaceOne: 'Replaces a single document — keeps `_id`.',
  deleteOne: 'Removes a single matching document.',
  deleteMany: 'Removes all matching documents.',
  aggregate: 'Runs an aggregation pipeline (array of stage objects).',
  countDocuments: 'Accurate count of documents matching the filter.',
  estimatedDocumentCount: 'Fast collection count using metadata (no filter).',
  distinct: 'Returns distinct values for a field across documents.',
  drop: 'Drops the entire collection.',
  createIndex: 'Creates an index on the specified fields.',
  getIndexes: 'Returns descriptions of all collection indexes.',
};

export const mongoSnippets: Snippet[] = [
  { label: 'find-filter', insertText: 'db.${1:collection}.find({\n  ${2:field}: ${3:value}\n})', description: 'find with filter' },
  { label: 'find-projection', insertText: 'db.${1:collection}.find(\n  { ${2:field}: ${3:value} },\n  { ${4:field1}: 1, ${5:field2}: 1 }\n)', description: 'find with projection' },
  { label: 'find-sort-limit', insertText: 'db.${1:collection}.find({\n  ${2:field}: ${3:value}\n}).sort({ ${4:field}: -1 }).limit(${5:10})', description: 'find with sort + limit' },
  {
    label: 'aggregate-match-group',
    insertText: 'db.${1:collection}.aggregate([\n  { \\$match: { ${2:field}: ${3:value} } },\n  { \\$group: { _id: "\\$${4:field}", count: { \\$sum: 1 } } }\n])',
    description: 'aggregate $match → $group',
  },
  {
    label: 'aggregate-lookup',
    insertText:
      'db.${1:collection}.aggregate([\n  {\n    \\$lookup: {\n      from: "${2:other_collection}",\n      localField: "${3:local_field}",\n      foreignField: "${4:foreign_field}",\n      as: "${5:joined}"\n    }\n  }\n])',
    description: 'aggregate $lookup join',
  },
  { label: 'insert-one', insertText: 'db.${1:collection}.insertOne({\n  ${2:field}: ${3:value}\n})', description: 'insertOne' },
  { label: 'insert-many', insertText: 'db.${1:collection}.insertMany([\n  { ${2:field}: ${3:value} },\n  { ${4:field}: ${5:value} }\n])', description: 'insertMany' },
  { label: 'update-set', insertText: 'db.${1:collection}.updateOne(\n  { ${2:filterField}: ${3:value} },\n  { \\$set: { ${4:field}: ${5:newValue} } }\n)', description: 'updateOne with $set' },
  { label: 'update-many', insertText: 'db.${1:collection}.updateMany(\n  { ${2:filterField}: ${3:value} },\n  { \\$set: { ${4:field}: ${5:newValue} } }\n)', description: 'updateMany with $set' },
  { label: 'delete-many', insertText: 'db.${1:collection}.deleteMany({\n  ${2:field}: ${3:value}\n})', description: 'deleteMany' },
  { label: 'create-index', insertText: 'db.${1:collection}.createIndex({ ${2:field}: 1 }, { name: "${3:idx_name}" })', description: 'createIndex' },
  { label: 'count-documents', insertText: 'db.${1:collection}.countDocuments({\n  ${2:field}: ${3:value}\n})', description: 'countDocuments' },
];
