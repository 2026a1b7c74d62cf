// Statement checks in the page: the page's SQL rules (a copy of the back end's with
// its own texts), and the MongoDB and Redis rules that exist only here. None calls the back end;
// any text yields a grade.

import { lexPostgres, type SqlEngine, type SqlToken } from '../sql/engineStatements';
import { lexSqlite } from '../sql/sqliteLexer';
import { gradeStatementTokens, notePrepared, RISK_RANK, safeGrade, targetTableOf, splitWordsAtUnicodeSpaces, type PreparedGrades, type RiskLevel, type SqlGrade } from './sqlRiskRules';

export { RISK_RANK, type RiskLevel };

/** A grade as the page shows it: the rules' grade, with the statement counts of a whole text. */
export interface PageQueryAnalysis extends SqlGrade {
  statementCount?: number;
  dangerousStatementCount?: number;
  /** 1-based: which of the statementCount statements the grade is about, when known. */
  statementIndex?: number;
  /** That statement's text, when known. */
  statement?: string;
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

/**
 * The engine's readings of a statement, the one it was split by first: PostgreSQL's also with
 * standard_conforming_strings off (a session may have turned it off), both engines' when the
 * engine is not known.
 */
function readingsOf(statement: string, engine?: SqlEngine): SqlToken[][] {
  if (engine === 'postgresql') return [lexPostgres(statement), lexPostgres(statement, false)];
  if (engine === 'sqlite') return [lexSqlite(statement)];
  return [lexPostgres(statement), lexPostgres(statement, false), lexSqlite(statement)];
}

/** The pieces between the ";" tokens a reading finds outside parentheses. */
function segmentsOf(tokens: SqlToken[]): SqlToken[][] {
  const segments: SqlToken[][] = [];
  let depth = 0;
  let start = 0;
  tokens.forEach((token, i) => {
    if (token.kind !== 'other') return;
    if (token.text === '(') depth++;
    else if (token.text === ')') depth = Math.max(0, depth - 1);
    else if (token.text === ';' && depth === 0) {
      if (i > start) segments.push(tokens.slice(start, i));
      start = i + 1;
    }
  });
  if (start < tokens.length || start === 0) segments.push(tokens.slice(start));
  return segments;
}

/** The table a statement names after FROM, UPDATE, TABLE, INTO or TRUNCATE (quotes removed), read by PostgreSQL's tokens. */
export function extractTargetTable(text: string): string | null {
  return targetTableOf(
    lexPostgres(text).filter((token) => token.kind !== 'comment'),
    text,
  );
}

function gradeOne(statement: string, engine: SqlEngine | undefined, prepared: PreparedGrades): PageQueryAnalysis {
  let kept: PageQueryAnalysis | null = null;
  const consider = (tokens: SqlToken[]) => {
    const grade = gradeStatementTokens(tokens, statement, prepared);
    if (kept === null || RISK_RANK[grade.riskLevel] > RISK_RANK[kept.riskLevel]) kept = grade;
  };
  // Outside the reading the statement was split by, a ";" ends a statement of its own.
  const considerReading = (tokens: SqlToken[], segmented: boolean) => {
    for (const segment of segmented ? segmentsOf(tokens) : [tokens]) consider(segment);
  };
  const readings = readingsOf(statement, engine);
  readings.forEach((tokens, r) => {
    considerReading(tokens, r > 0);
    const split = splitWordsAtUnicodeSpaces(tokens);
    if (split) considerReading(split, r > 0);
  });
  const grade = kept ?? safeGrade('SELECT');
  if (grade.riskLevel !== 'safe') return grade;
  // Safe statements are named by their first word.
  const first = readings[0].find((token) => token.kind !== 'comment');
  const word = first?.kind === 'word' ? first.text : '';
  return safeGrade(word === 'INSERT' ? 'INSERT' : word === 'CREATE' ? 'CREATE' : 'SELECT');
}

/** One statement; with the connection's engine, it is read by that engine's tokens, else by both engines' (the graver wins). */
export function analyzeSqlStatement(statement: string, engine?: SqlEngine): PageQueryAnalysis {
  return gradeOne(statement, engine, new Map());
}

/** Statements of one text, as `splitSqlStatements` gives them for the same engine. */
export function analyzeSqlStatements(statements: string[], engine?: SqlEngine): PageQueryAnalysis {
  const n = statements.length;
  if (n === 0) return safeGrade('SELECT');
  let kept = safeGrade('SELECT');
  let needingConfirmation = 0;
  const prepared: PreparedGrades = new Map();
  for (const statement of statements) {
    const grade = gradeOne(statement, engine, prepared);
    notePrepared(readingsOf(statement, engine)[0], grade, prepared);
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
  return strongest(scripts.map(analyzeMongoScript), safeGrade('MongoDB'));
}

/** Every command line of the text, as the back end's driver splits it. */
export function analyzeRedisScript(script: string): PageQueryAnalysis {
  return strongest(
    redisCommandLines(script).map((line) => analyzeRedisCommand(line)),
    safeGrade('Redis'),
  );
}

export function analyzeRedisScripts(scripts: string[]): PageQueryAnalysis {
  return strongest(scripts.map(analyzeRedisScript), safeGrade('Redis'));
}
