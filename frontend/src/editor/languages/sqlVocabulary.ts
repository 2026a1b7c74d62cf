// Words the SQL completion, hover and formatter know: functions, the keyword groups offered in
// each clause, the formatter's keyword set, and the statement snippets.

export const sqlFunctionNames = [
  'COUNT', 'SUM', 'AVG', 'MIN', 'MAX', 'ARRAY_AGG', 'STRING_AGG', 'JSON_AGG', 'CONCAT', 'SUBSTRING', 'TRIM', 'LTRIM', 'RTRIM',
  'UPPER', 'LOWER', 'LENGTH', 'REPLACE', 'SPLIT_PART', 'LEFT', 'RIGHT', 'REVERSE', 'REPEAT', 'POSITION', 'NOW', 'CURRENT_DATE',
  'CURRENT_TIME', 'CURRENT_TIMESTAMP', 'DATE_TRUNC', 'DATE_PART', 'EXTRACT', 'AGE', 'TO_CHAR', 'TO_DATE', 'TO_TIMESTAMP',
  'MAKE_DATE', 'MAKE_TIME', 'MAKE_TIMESTAMP', 'ABS', 'CEIL', 'FLOOR', 'ROUND', 'TRUNC', 'MOD', 'POWER', 'SQRT', 'RANDOM',
  'JSON_BUILD_OBJECT', 'JSON_BUILD_ARRAY', 'JSONB_SET', 'JSONB_INSERT', 'JSON_EXTRACT_PATH', 'JSON_EXTRACT_PATH_TEXT',
  'JSONB_PRETTY', 'ARRAY_LENGTH', 'ARRAY_APPEND', 'ARRAY_PREPEND', 'ARRAY_CAT', 'UNNEST', 'COALESCE', 'NULLIF', 'GREATEST',
  'LEAST', 'GENERATE_SERIES', 'ROW_NUMBER', 'RANK', 'DENSE_RANK', 'LAG', 'LEAD',
];

export const sqlKeywordGroups = {
  statementStarters: ['SELECT', 'INSERT', 'UPDATE', 'DELETE', 'CREATE', 'ALTER', 'DROP', 'TRUNCATE', 'WITH', 'BEGIN', 'COMMIT', 'ROLLBACK', 'SAVEPOINT', 'GRANT', 'REVOKE', 'EXPLAIN'],
  selectList: ['DISTINCT', 'ALL', 'AS', 'CASE', 'WHEN', 'THEN', 'ELSE', 'END', 'CAST', 'COALESCE', 'NULLIF', 'FROM'],
  fromClause: ['JOIN', 'LEFT', 'RIGHT', 'INNER', 'OUTER', 'FULL', 'CROSS', 'NATURAL', 'ON', 'USING', 'WHERE', 'ORDER BY', 'GROUP BY', 'LIMIT', 'OFFSET', 'HAVING', 'UNION', 'INTERSECT', 'EXCEPT', 'RETURNING'],
  condition: ['AND', 'OR', 'NOT', 'IN', 'LIKE', 'ILIKE', 'BETWEEN', 'IS', 'NULL', 'TRUE', 'FALSE', 'EXISTS', 'ANY', 'SOME', 'ORDER BY', 'GROUP BY', 'LIMIT', 'OFFSET', 'HAVING', 'RETURNING'],
  order: ['ASC', 'DESC', 'NULLS', 'FIRST', 'LAST', 'LIMIT', 'OFFSET'],
  groupFollowUps: ['HAVING', 'ORDER BY', 'LIMIT', 'OFFSET'],
  insert: ['INTO', 'VALUES', 'DEFAULT', 'RETURNING', 'ON CONFLICT', 'DO UPDATE SET', 'DO NOTHING'],
  update: ['SET', 'WHERE', 'FROM', 'RETURNING'],
};

export const formatterKeywords: string[] = [
  ...new Set([
    ...Object.values(sqlKeywordGroups).flat(),
    'TABLE', 'INDEX', 'VIEW', 'SCHEMA', 'DATABASE', 'CONSTRAINT', 'PRIMARY KEY', 'FOREIGN KEY', 'REFERENCES', 'UNIQUE', 'CHECK',
    'DEFAULT', 'CASCADE', 'RESTRICT', 'TRANSACTION', 'OVER', 'PARTITION BY', 'FETCH', 'NEXT', 'ROWS', 'ONLY', 'PERCENT', 'TIES',
    'RECURSIVE', 'CTE', 'INTERVAL',
  ]),
];

export interface Snippet {
  label: string;
  insertText: string;
  description: string;
}

export const sqlSnippets: Snippet[] = [
  { label: 'select', insertText: 'SELECT ${1:columns}\nFROM ${2:table}\nWHERE ${3:condition};', description: 'Basic SELECT statement' },
  {
    label: 'select-join',
    insertText: 'SELECT ${1:t1.column}, ${2:t2.column}\nFROM ${3:table1} t1\nJOIN ${4:table2} t2 ON t2.${5:foreign_key} = t1.${6:primary_key}\nWHERE ${7:condition};',
    description: 'SELECT with JOIN',
  },
  { label: 'select-group', insertText: 'SELECT ${1:column}, COUNT(*) as count\nFROM ${2:table}\nGROUP BY ${1:column}\nORDER BY count DESC;', description: 'SELECT with GROUP BY' },
  { label: 'insert', insertText: 'INSERT INTO ${1:table} (${2:columns})\nVALUES (${3:values})\nRETURNING *;', description: 'INSERT statement' },
  { label: 'update', insertText: 'UPDATE ${1:table}\nSET ${2:column} = ${3:value}\nWHERE ${4:condition}\nRETURNING *;', description: 'UPDATE statement' },
  { label: 'delete', insertText: 'DELETE FROM ${1:table}\nWHERE ${2:condition}\nRETURNING *;', description: 'DELETE statement' },
  {
    label: 'cte',
    insertText: 'WITH ${1:cte_name} AS (\n  SELECT ${2:columns}\n  FROM ${3:table}\n  WHERE ${4:condition}\n)\nSELECT * FROM ${1:cte_name};',
    description: 'Common Table Expression',
  },
  {
    label: 'window',
    insertText: 'SELECT ${1:column},\n  ROW_NUMBER() OVER (PARTITION BY ${2:partition_column} ORDER BY ${3:order_column}) as row_num\nFROM ${4:table};',
    description: 'Window function with ROW_NUMBER',
  },
  {
    label: 'upsert',
    insertText: 'INSERT INTO ${1:table} (${2:columns})\nVALUES (${3:values})\nON CONFLICT (${4:conflict_column})\nDO UPDATE SET ${5:column} = EXCLUDED.${5:column}\nRETURNING *;',
    description: 'UPSERT (INSERT ON CONFLICT)',
  },
  {
    label: 'create-table',
    insertText:
      'CREATE TABLE ${1:table_name} (\n  id SERIAL PRIMARY KEY,\n  ${2:column_name} ${3:data_type} ${4:constraints},\n  created_at TIMESTAMP DEFAULT NOW(),\n  updated_at TIMESTAMP DEFAULT NOW()\n);',
    description: 'CREATE TABLE statement',
  },
  { label: 'create-index', insertText: 'CREATE INDEX ${1:idx_name} ON ${2:table} (${3:column});', description: 'CREATE INDEX statement' },
  { label: 'explain', insertText: 'EXPLAIN (ANALYZE, BUFFERS, FORMAT TEXT)\n${1:query};', description: 'EXPLAIN ANALYZE query' },
];
