// The aggregation builder's model: stage kinds and their starting configs, and the texts that
// runs and previews send. A stage whose config does not read blocks every text that would
// include it (sending a pipeline without it would answer a different question); previews
// never write ($out and $merge are left out) and stop after 101 documents.

import { layoutJson } from '../../lib/jsonLayout';
import { parseJsonLossless } from '../../lib/losslessJson';
import { aggregateQuery } from './mongoText';

export interface AggregationStage {
  id: string;
  type: string;
  config: string;
  enabled: boolean;
}

export const aggregationStageTypes: { type: string; description: string; initial: string }[] = [
  { type: '$match', description: 'Filter documents', initial: '{ }' },
  { type: '$group', description: 'Group by field', initial: '{ "_id": "$field", "count": { "$sum": 1 } }' },
  { type: '$project', description: 'Shape output', initial: '{ "field": 1, "_id": 0 }' },
  { type: '$sort', description: 'Sort results', initial: '{ "field": -1 }' },
  { type: '$limit', description: 'Limit results', initial: '10' },
  { type: '$skip', description: 'Skip documents', initial: '0' },
  { type: '$unwind', description: 'Deconstruct array', initial: '"$arrayField"' },
  { type: '$lookup', description: 'Join collections', initial: '{ "from": "other", "localField": "fk", "foreignField": "_id", "as": "joined" }' },
  { type: '$addFields', description: 'Add/overwrite fields', initial: '{ "newField": "value" }' },
  { type: '$count', description: 'Count documents', initial: '"total"' },
  { type: '$bucket', description: 'Bucket by range', initial: '{ "groupBy": "$field", "boundaries": [0, 50, 100], "default": "other" }' },
  { type: '$sample', description: 'Random sample', initial: '{ "size": 10 }' },
  { type: '$out', description: 'Write to collection', initial: '"outputCollection"' },
  { type: '$merge', description: 'Merge into collection', initial: '{ "into": "targetCollection" }' },
];

let stageCounter = 0;
export function newStage(type: string): AggregationStage {
  stageCounter += 1;
  const kind = aggregationStageTypes.find((k) => k.type === type);
  return { id: `stage_${stageCounter}_${Date.now()}`, type, config: kind?.initial ?? '{}', enabled: true };
}

export type PipelineText = { ok: true; text: string; pipeline: unknown[] } | { ok: false; error: string };

const WRITING_STAGES = new Set(['$out', '$merge']);
export const PREVIEW_LIMIT = 100;

// The pipeline's JSON is written from the configs' own texts (laid out again, not re-read into
// objects), so each stage is sent with its keys in the order typed and its numbers as typed.
function pipelineOf(
  stages: AggregationStage[],
  allStages: AggregationStage[],
): { ok: true; pipeline: unknown[]; json: string[] } | { ok: false; error: string } {
  const pipeline: unknown[] = [];
  const json: string[] = [];
  for (const stage of stages) {
    try {
      pipeline.push({ [stage.type]: parseJsonLossless(stage.config) });
      json.push(`{${JSON.stringify(stage.type)}:${layoutJson(stage.config)}}`);
    } catch (error) {
      const n = allStages.indexOf(stage) + 1;
      return { ok: false, error: `Stage ${n} (${stage.type}): Invalid JSON: ${error instanceof Error ? error.message : String(error)}` };
    }
  }
  return { ok: true, pipeline, json };
}

/** The whole pipeline's text (enabled stages, two-space JSON). */
export function pipelineText(collection: string, stages: AggregationStage[]): PipelineText {
  const built = pipelineOf(stages.filter((s) => s.enabled), stages);
  if (!built.ok) return built;
  return { ok: true, pipeline: built.pipeline, text: aggregateQuery(collection, layoutJson(`[${built.json.join(',')}]`, 2)) };
}

/** The preview after stage `index`: enabled stages up to it, without writes, then a limit of 101. */
export function previewText(collection: string, stages: AggregationStage[], index: number): PipelineText {
  const chosen = stages.slice(0, index + 1).filter((s) => s.enabled && !WRITING_STAGES.has(s.type));
  const built = pipelineOf(chosen, stages);
  if (!built.ok) return built;
  const limit = { $limit: PREVIEW_LIMIT + 1 };
  const pipeline = [...built.pipeline, limit];
  return { ok: true, pipeline, text: aggregateQuery(collection, `[${[...built.json, JSON.stringify(limit)].join(',')}]`) };
}

export function hasWritingStage(stages: AggregationStage[]): boolean {
  return stages.some((s) => s.enabled && WRITING_STAGES.has(s.type));
}

export function previewLabel(rows: number): string {
  return rows > PREVIEW_LIMIT ? `Preview: ${PREVIEW_LIMIT}+ docs` : `Preview: ${rows} docs`;
}

export function configRows(config: string): number {
  return Math.min(6, Math.max(2, config.split('\n').length + 1));
}

export function moveStageUp(stages: AggregationStage[], id: string): AggregationStage[] {
  const i = stages.findIndex((s) => s.id === id);
  if (i <= 0) return stages;
  const next = [...stages];
  [next[i - 1], next[i]] = [next[i], next[i - 1]];
  return next;
}
