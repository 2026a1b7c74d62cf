// Texts of the query editor's status and success panel: durations and the summary of a
// statement that returned no rows.

export function formatDuration(ms: number): string {
  if (ms < 1000) return `${Math.round(ms)}ms`;
  if (ms < 60_000) return `${(ms / 1000).toFixed(1)}s`;
  const minutes = Math.floor(ms / 60_000);
  const seconds = Math.floor((ms % 60_000) / 1000);
  return `${minutes}:${String(seconds).padStart(2, '0')}`;
}

function withoutLeadingComments(text: string): string {
  let rest = text;
  for (;;) {
    rest = rest.replace(/^\s+/, '');
    if (rest.startsWith('--')) {
      const end = rest.indexOf('\n');
      rest = end < 0 ? '' : rest.slice(end + 1);
    } else if (rest.startsWith('/*')) {
      const end = rest.indexOf('*/', 2);
      rest = end < 0 ? '' : rest.slice(end + 2);
    } else return rest;
  }
}

function countLine(affected: number | bigint, word: string): string {
  const one = affected === 1 || affected === 1n;
  return `${affected.toLocaleString()} ${one ? 'row' : 'rows'} ${word}`;
}

export function successSummaryFor(query: string, affected: number | bigint): { title: string; rowText: string } {
  const keyword = /^[A-Z]+/.exec(withoutLeadingComments(query).toUpperCase())?.[0] ?? '';
  switch (keyword) {
    case 'INSERT':
      return { title: 'Inserted Successfully', rowText: countLine(affected, 'inserted') };
    case 'UPDATE':
      return { title: 'Updated Successfully', rowText: countLine(affected, 'updated') };
    case 'DELETE':
      return { title: 'Deleted Successfully', rowText: countLine(affected, 'deleted') };
    case 'TRUNCATE':
      return { title: 'Table Truncated', rowText: 'All rows removed' };
    case 'CREATE':
      return { title: 'Created Successfully', rowText: 'Statement executed' };
    case 'DROP':
      return { title: 'Dropped Successfully', rowText: 'Statement executed' };
    case 'ALTER':
      return { title: 'Altered Successfully', rowText: 'Table modified' };
    default:
      return { title: 'Query Executed Successfully', rowText: countLine(affected, 'affected') };
  }
}
