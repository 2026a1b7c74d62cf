// Statement checks in the page: the page's SQL rules (a copy of the back end's with
// its own texts), and the MongoDB and Redis rules that exist only here. None calls the back end;
// any text yields a grade.

import { afterLeadingComments, type SqlEngine } from '../sql/engineStatements';

export type RiskLevel = 'safe' | 'warning' | 'dangerous' | 'blocked';

export interface PageQueryAnalysis {
  riskLevel: RiskLevel;
  operationType: string;
  message: string | null;
  details: string | null;
  requiresConfirmation: boolean;
  estimatedAffectedRows: string | null;
  suggestions: string[];
  targetTable: string | null;
  statementCount?: number;
  dangerousStatementCount?: number;
}

export const RISK_RANK: Record<RiskLevel, number> = { safe: 0, warning: 1, dangerous: 2, blocked: 3 };

function safeResult(operationType: string): PageQueryAnalysis {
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

/** Keeps the first grade of the strictly highest level; a blocked grade ends the scan. */
function strongest(grades: Iterable<PageQueryAnalysis>, start: PageQueryAnalysis): PageQueryAnalysis {
  let kept = start;
  for (const grade of grades) {
    if (grade.riskLevel === 'blocked') return grade;
    if (RISK_RANK[grade.riskLevel] > RISK_RANK[kept.riskLevel]) kept = grade;
  }
  return kept;
}

// -- SQL ------------------------------------------------------------------------------------

/** Leading white space and comments removed ("--" to the line feed, "/*" to the first "*\/"). */
function stripLeadingSqlComments(text: string): string {
  let s = text.replace(/^\s+/, '');
  for (;;) {
    if (s.startsWith('--')) {
      const end = s.indexOf('\n');
      s = end < 0 ? '' : s.slice(end + 1);
    } else if (s.startsWith('/*')) {
      const end = s.indexOf('*/'); // searched from the comment's own start
      s = end < 0 ? '' : s.slice(end + 2);
    } else {
      return s;
    }
    s = s.replace(/^\s+/, '');
  }
}

const NAME = '("[^"]*"|[A-Za-z_]\\w*)';
const TARGET_PATTERN = new RegExp(`(?:FROM|UPDATE|TABLE|INTO|TRUNCATE)\\s+(?:IF\\s+EXISTS\\s+)?(?:${NAME}\\.)?${NAME}`, 'i');

export function extractTargetTable(text: string): string | null {
  const m = TARGET_PATTERN.exec(text);
  if (!m) return null;
  const unquote = (s: string) => s.replace(/"/g, '');
  return m[1] !== undefined ? `${unquote(m[1])}.${unquote(m[2])}` : unquote(m[2]);
}

const BLOCKED_DETAILS = 'This operation is blocked for safety reasons.';
const BLOCKED_SUGGESTION = 'Use a dedicated database administration tool for this operation';

interface SqlRule {
  pattern: RegExp;
  operationType: string;
  message: string;
}

const SQL_BLOCKED: SqlRule[] = [
  { pattern: /^\s*DROP\s+DATABASE/i, operationType: 'DROP DATABASE', message: 'Dropping a database is not allowed through this interface' },
  // CASCADE must follow the schema name on the same line (the back end blocks CASCADE anywhere).
  { pattern: /^\s*DROP\s+SCHEMA\s+.+[^\S\r\n]+CASCADE/i, operationType: 'DROP SCHEMA CASCADE', message: 'Dropping a schema with CASCADE is not allowed' },
];

const SQL_DANGEROUS: (SqlRule & { estimate: string | null })[] = [
  { pattern: /^\s*DROP\s+TABLE/i, operationType: 'DROP TABLE', message: 'This will permanently delete the table and ALL its data', estimate: 'ALL rows' },
  { pattern: /^\s*DROP\s+SCHEMA/i, operationType: 'DROP SCHEMA', message: 'This will delete the entire schema', estimate: null },
  { pattern: /^\s*TRUNCATE/i, operationType: 'TRUNCATE', message: 'TRUNCATE will instantly delete ALL rows from the table', estimate: 'ALL rows' },
  {
    pattern: /^\s*ALTER\s+TABLE\s+.+\s+DROP\s+COLUMN/i,
    operationType: 'DROP COLUMN',
    message: 'This will permanently remove the column and all its data',
    estimate: null,
  },
  {
    pattern: /^\s*ALTER\s+TABLE\s+.+\s+DROP\s+CONSTRAINT/i,
    operationType: 'DROP CONSTRAINT',
    message: 'This will remove a constraint (foreign key, unique, check, etc.)',
    estimate: null,
  },
];

const SQL_WARNING: SqlRule[] = [
  { pattern: /^\s*DROP\s+INDEX/i, operationType: 'DROP INDEX', message: 'This will remove the index from the table' },
  { pattern: /^\s*DROP\s+VIEW/i, operationType: 'DROP VIEW', message: 'This will permanently delete the view' },
  { pattern: /^\s*DROP\s+FUNCTION/i, operationType: 'DROP FUNCTION', message: 'This will delete the function' },
  { pattern: /^\s*DROP\s+PROCEDURE/i, operationType: 'DROP PROCEDURE', message: 'This will delete the stored procedure' },
  { pattern: /^\s*DROP\s+TRIGGER/i, operationType: 'DROP TRIGGER', message: 'This will delete the trigger' },
  { pattern: /^\s*DROP\s+SEQUENCE/i, operationType: 'DROP SEQUENCE', message: 'This will delete the sequence (may break auto-generated columns)' },
  { pattern: /^\s*DROP\s+TYPE/i, operationType: 'DROP TYPE', message: 'This will delete the custom type' },
  { pattern: /^\s*ALTER\s+TABLE/i, operationType: 'ALTER TABLE', message: 'This will modify the table structure' },
  { pattern: /^\s*GRANT\s+/i, operationType: 'GRANT', message: 'This will modify database permissions' },
  { pattern: /^\s*REVOKE\s+/i, operationType: 'REVOKE', message: 'This will modify database permissions' },
  { pattern: /^\s*CREATE\s+OR\s+REPLACE/i, operationType: 'CREATE OR REPLACE', message: 'This may overwrite an existing database object' },
];

/** One statement; with the connection's engine, its leading comments are read as that engine reads them. */
export function analyzeSqlStatement(statement: string, engine?: SqlEngine): PageQueryAnalysis {
  const text = engine ? afterLeadingComments(statement, engine) : stripLeadingSqlComments(statement);
  if (text.trim() === '') return safeResult('SELECT');
  const target = extractTargetTable(text);
  const suffix = (word: 'on' | 'from') => (target !== null ? ` ${word} "${target}"` : '');
  const graded = (
    riskLevel: RiskLevel,
    operationType: string,
    message: string,
    extra: Partial<PageQueryAnalysis> = {},
  ): PageQueryAnalysis => ({
    riskLevel,
    operationType,
    message,
    details: null,
    requiresConfirmation: true,
    estimatedAffectedRows: null,
    suggestions: [],
    targetTable: target,
    ...extra,
  });

  for (const rule of SQL_BLOCKED) {
    if (rule.pattern.test(text))
      return graded('blocked', rule.operationType, rule.message, {
        details: BLOCKED_DETAILS,
        requiresConfirmation: false,
        suggestions: [BLOCKED_SUGGESTION],
      });
  }
  for (const rule of SQL_DANGEROUS) {
    if (rule.pattern.test(text)) return graded('dangerous', rule.operationType, rule.message + suffix('on'), { estimatedAffectedRows: rule.estimate });
  }
  const hasWhere = /\bWHERE\s/i.test(text);
  if (/^\s*DELETE\s+FROM/i.test(text)) {
    return hasWhere
      ? graded('warning', 'DELETE', `DELETE operation${suffix('from')}`, {
          details: 'Rows matching the WHERE condition will be permanently removed.',
        })
      : graded('dangerous', 'DELETE', `DELETE without WHERE will remove ALL rows${suffix('from')}`, {
          details: 'This is equivalent to TRUNCATE but slower.',
          estimatedAffectedRows: 'ALL rows',
          suggestions: ['Add a WHERE clause to limit the deletion'],
        });
  }
  if (/^\s*UPDATE\s+/i.test(text)) {
    return hasWhere
      ? graded('warning', 'UPDATE', `UPDATE operation${suffix('on')}`, { details: 'Rows matching the WHERE condition will be modified.' })
      : graded('dangerous', 'UPDATE', `UPDATE without WHERE will modify ALL rows${suffix('on')}`, {
          details: 'Every single row will be updated with the new values.',
          estimatedAffectedRows: 'ALL rows',
          suggestions: ['Add a WHERE clause to limit the update'],
        });
  }
  for (const rule of SQL_WARNING) {
    if (rule.pattern.test(text)) return graded('warning', rule.operationType, rule.message + suffix('on'));
  }
  if (/^INSERT/i.test(text)) return safeResult('INSERT');
  if (/^CREATE/i.test(text)) return safeResult('CREATE');
  return safeResult('SELECT');
}

/** Statements of one text, as `splitSqlStatements` gives them for the same engine. */
export function analyzeSqlStatements(statements: string[], engine?: SqlEngine): PageQueryAnalysis {
  const n = statements.length;
  if (n === 0) return safeResult('SELECT');
  let kept = safeResult('SELECT');
  let needingConfirmation = 0;
  for (const statement of statements) {
    const grade = analyzeSqlStatement(statement, engine);
    if (grade.riskLevel === 'blocked') return { ...grade, statementCount: n, dangerousStatementCount: n };
    if (grade.requiresConfirmation) needingConfirmation++;
    if (RISK_RANK[grade.riskLevel] > RISK_RANK[kept.riskLevel]) kept = grade;
  }
  if (n > 1 && needingConfirmation > 0) return { ...kept, statementCount: n, dangerousStatementCount: needingConfirmation };
  return kept;
}

// -- MongoDB and Redis ------------------------------------------------------------------------

import { analyzeMongoScript } from './mongoRisk';
import { analyzeRedisCommand, redisCommandLines } from './redisRisk';

export { analyzeMongoScript, compactMongoText, detectMongoCollection, hasEmptyFilterArgument, stripScriptComments } from './mongoRisk';
export { analyzeRedisCommand, redisCommandLines, tokenizeRedisLine } from './redisRisk';

export function analyzeMongoScripts(scripts: string[]): PageQueryAnalysis {
  return strongest(scripts.map(analyzeMongoScript), safeResult('MongoDB'));
}

/** Every command line of the text, as the back end's driver splits it. */
export function analyzeRedisScript(script: string): PageQueryAnalysis {
  return strongest(
    redisCommandLines(script).map((line) => analyzeRedisCommand(line)),
    safeResult('Redis'),
  );
}

export function analyzeRedisScripts(scripts: string[]): PageQueryAnalysis {
  return strongest(scripts.map(analyzeRedisScript), safeResult('Redis'));
}
