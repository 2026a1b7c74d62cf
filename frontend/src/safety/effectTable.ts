// The gate's one rule table, read from the same file the back end embeds: each effect a
// statement has, with its grade and texts. A row holds the back end's grade; its `page` part
// overrides what the page shows otherwise and names the target suffix. The page's rules say
// which effect a statement has (sqlRiskRules.ts); this turns the effect into the page's grade.

import table from '../../../src/domain/services/statement_effect_table.json' with { type: 'json' };
import type { BackendQueryAnalysis } from '../types';

type RiskLevel = BackendQueryAnalysis['riskLevel'];

/** The table's key of an effect; the compiler refuses a name the table does not hold. */
export type EffectName = keyof typeof table.effects;

interface Fields {
  level?: string;
  operationType?: string;
  message?: string | null;
  details?: string | null;
  estimatedAffectedRows?: string | null;
  suggestions?: string[];
  suffix?: 'on' | 'from';
  ifCascade?: Fields | null;
  ifNoIfExists?: Fields | null;
}

interface Row extends Fields {
  page?: Fields;
}

const ROWS = table.effects as Record<EffectName, Row>;

/** What the page's rules found besides the effect: modifiers and what the texts name. */
export interface CarriedByEffect {
  cascade?: boolean;
  withoutIfExists?: boolean;
  kind?: string;
  name?: string;
  operation?: string;
  word?: string;
  command?: string;
  pragma?: string;
}

/** The page's grade record of one statement. */
export interface EffectGrade extends BackendQueryAnalysis {
  targetTable: string | null;
}

const LEVELS: RiskLevel[] = ['safe', 'warning', 'dangerous', 'blocked'];

function filled(text: string, carried: CarriedByEffect): string {
  const values: Record<string, string> = {
    kind: carried.kind ?? '',
    kindLower: (carried.kind ?? '').toLowerCase(),
    name: carried.name ?? '',
    operation: carried.operation ?? '',
    word: carried.word ?? '',
    command: carried.command ?? '',
    pragma: carried.pragma ?? '',
  };
  return text.replace(/\{(kind|kindLower|name|operation|word|command|pragma)\}/g, (_, key: string) => values[key]);
}

/** The fields of a row as the page shows them: the back end's, then the page's own over them. */
export function pageFieldsOf(name: EffectName, carried: CarriedByEffect = {}): Fields {
  const { page, ...own } = ROWS[name];
  let fields: Fields = { ...own, ...(page ?? {}) };
  if (carried.cascade && fields.ifCascade) fields = { ...fields, ...fields.ifCascade };
  if (carried.withoutIfExists && fields.ifNoIfExists) fields = { ...fields, ...fields.ifNoIfExists };
  return fields;
}

/** The grade of a statement that asks nothing. */
export function safeGrade(operationType = 'SELECT'): EffectGrade {
  return {
    riskLevel: 'safe',
    operationType,
    message: null,
    details: null,
    requiresConfirmation: false,
    estimatedAffectedRows: null,
    suggestions: [],
    targetTable: null,
  };
}

/** The page's grade of one effect of a statement that names `target` (null: none). */
export function pageGradeOf(name: EffectName, carried: CarriedByEffect, target: string | null): EffectGrade {
  const fields = pageFieldsOf(name, carried);
  const level = LEVELS.find((l) => l === fields.level) ?? 'warning';
  const operationType = filled(fields.operationType ?? '', carried);
  if (level === 'safe') return safeGrade(operationType);
  const suffix = fields.suffix && target !== null ? ` ${fields.suffix} "${target}"` : '';
  const text = (value: string | null | undefined) => (value == null ? null : filled(value, carried));
  return {
    riskLevel: level,
    operationType,
    message: filled(fields.message ?? '', carried) + suffix,
    details: text(fields.details),
    requiresConfirmation: level !== 'blocked',
    estimatedAffectedRows: text(fields.estimatedAffectedRows),
    suggestions: (fields.suggestions ?? []).map((s) => filled(s, carried)),
    targetTable: target,
  };
}

/** Every row's name, in the file's order. */
export const EFFECT_NAMES = Object.keys(ROWS) as EffectName[];
