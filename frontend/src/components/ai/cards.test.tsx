import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';

const invoke = vi.fn();
vi.mock('../../platform/bridge', () => ({ invoke: (...args: unknown[]) => invoke(...args), listen: vi.fn(), clipboard: { writeText: vi.fn() } }));

const { MessageView } = await import('./MessageView');
const { ChatMarkdown } = await import('./ChatMarkdown');
const { formatResultCell, foldedStepsText, resultFooter } = await import('./cardText');
const { resizeFrom } = await import('./AiAssistantPanel');
const { acceptMention, mentionCandidates, mentionQuery, mentionsOf } = await import('./composerModel');
const { useBlockRecords } = await import('../../assistant/blockRecords');
const { useAppStore } = await import('../../stores/appStore');

const N = 'abcdefabcdefabcdefabcdefabcdefab';
const block = (type: string, body: Record<string, unknown>) => `<agent:${type}>${JSON.stringify({ type, ...body, nonce: N })}</agent:${type}>`;
const message = (content: string, extra = {}) => ({ id: 'msg-1', role: 'assistant' as const, content, timestamp: 0, blockNonce: N, ...extra });

beforeEach(() => {
  invoke.mockReset();
  useBlockRecords.setState({ actions: {}, approvals: {} });
});

describe('card texts', () => {
  it.each([
    [null, 'NULL'],
    [undefined, 'NULL'],
    [1234567, (1234567).toLocaleString()],
    [3.14159265, '3.1416'],
    [2.5, '2.5'],
    ['x'.repeat(70), `${'x'.repeat(57)}…`],
    ['x'.repeat(60), 'x'.repeat(60)],
  ])('formatResultCell(%j) → %j', (value, shown) => {
    expect(formatResultCell(value)).toBe(shown);
  });

  it.each([
    [5, 1234, `Showing 5 of ${(1234).toLocaleString()} rows`],
    [3, 3, '3 rows'],
    [1, 1, '1 row'],
  ])('footer for %d shown of %d', (shown, count, text) => {
    expect(resultFooter(shown, count)).toBe(text);
  });

  it.each([
    [['done', 'done'], '2 tools used'],
    [['done'], '1 tool used'],
    [['done', 'error', 'error'], '3 tools (2 errors)'],
    [['error'], '1 tool (1 error)'],
  ])('steps %j fold into %j', (statuses, text) => {
    expect(foldedStepsText(statuses.map((status) => ({ status })))).toBe(text);
  });
});

describe('ChatMarkdown', () => {
  it('shows raw HTML as text, turns images into links, and empties unsafe link targets', () => {
    const { container } = render(<ChatMarkdown text={'<img src=x onerror=alert(1)> ![alt text](http://127.0.0.1:9/x.png) [bad](javascript:alert(1)) [ok](https://example.org)\n\n| a |\n|---|\n| 1 |'} />);
    expect(container.querySelector('img')).toBeNull();
    expect(container.textContent).toContain('<img src=x onerror=alert(1)>');
    expect(screen.getByRole('link', { name: 'alt text' })).toHaveAttribute('href', 'http://127.0.0.1:9/x.png');
    const bad = [...container.querySelectorAll('a')].find((a) => a.textContent === 'bad');
    expect(bad?.getAttribute('href') ?? '').toBe('');
    expect(screen.getByRole('link', { name: 'ok' })).toHaveAttribute('rel', 'noopener noreferrer');
    expect(container.querySelector('table')).not.toBeNull();
  });
});

describe('MessageView', () => {
  it('a result block shows its preview, and a running step beside a done one shows one finished step', () => {
    const rows = Array.from({ length: 8 }, (_, i) => ({ id: i, name: `n${i}` }));
    render(
      <MessageView
        message={message(
          `Intro\n\n${block('progress', { tool: 't', status: 'running', message: 'Step 1 — t' })}${block('progress', { tool: 't', status: 'done', message: 'Step 1 — t done' })}${block('query_result', { query: 'SELECT 1', columns: ['id', 'name'], rows, rowCount: 1234, executionTimeMs: 3 })}`,
        )}
      />,
    );
    expect(screen.getByTestId('result-footer')).toHaveTextContent(`Showing 5 of ${(1234).toLocaleString()} rows`);
    expect(screen.getAllByRole('row')).toHaveLength(6);
    expect(screen.getByRole('button', { name: /1 tool used/ })).toBeInTheDocument();
  });

  // The back end writes 64-bit integers as bare digits; the card must show the key the row has,
  // not the nearest double (9007199254740993 read as 9007199254740992 is another row's key).
  it('a result, a JSON cell and a number chart keep every digit of an integer beyond 2^53', () => {
    const raw = (type: string, json: string) => `<agent:${type}>${json}</agent:${type}>`;
    render(
      <MessageView
        message={message(
          raw('query_result', `{"type":"query_result","query":"SELECT id","columns":["id","doc"],"rows":[{"id":9007199254740993,"doc":{"k":-9223372036854775807}}],"rowCount":1,"executionTimeMs":1,"nonce":"${N}"}`) +
            raw('chart', `{"type":"chart","config":{"chartType":"number","xAxis":"k","yAxis":"v","title":"T"},"columns":[],"rows":[{"k":"a","v":9223372036854775807}],"query":"SELECT 1","nonce":"${N}"}`),
        )}
      />,
    );
    const cells = screen.getAllByRole('cell');
    expect(cells[0]).toHaveTextContent((9007199254740993n).toLocaleString());
    expect(cells[0]).toHaveAttribute('title', '9007199254740993');
    expect(cells[1]).toHaveTextContent('{"k":-9223372036854775807}');
    expect(cells[1]).toHaveAttribute('title', '{"k":-9223372036854775807}');
    expect(screen.getByTestId('chart-number')).toHaveTextContent((9223372036854775807n).toLocaleString());
  });

  it('an approval outcome belongs to the block and survives a new drawing, even after the step moves the card', async () => {
    invoke.mockResolvedValue(null);
    const confirm = block('confirmation', { requestId: 'mut-1', query: 'DELETE FROM t', description: 'Remove rows', riskLevel: 'dangerous' });
    const running = block('progress', { tool: 'execute_write_query', status: 'running', message: 'Step 1 — execute_write_query' });
    const { rerender, unmount } = render(<MessageView message={message(running + confirm, { isStreaming: true })} />);
    await waitFor(() => expect(screen.getByRole('button', { name: 'Approve & Execute' })).toBeInTheDocument());
    expect(screen.getByTestId('approval-card')).toHaveTextContent('Dangerous operation');
    expect(screen.getByTestId('approval-card')).not.toHaveTextContent('mut-1');
    fireEvent.click(screen.getByRole('button', { name: 'Approve & Execute' }));
    await waitFor(() => expect(screen.getByText('Approved — executing...')).toBeInTheDocument());
    expect(invoke).toHaveBeenCalledWith('ai_approve_mutation', { requestId: 'mut-1', approved: true });
    rerender(<MessageView message={message(running + confirm + block('progress', { tool: 'execute_write_query', status: 'done', message: 'Step 1 — execute_write_query done' }))} />);
    expect(screen.getByText('Approved — executing...')).toBeInTheDocument();
    unmount();
    render(<MessageView message={message(running + confirm)} />);
    expect(screen.getByText('Approved — executing...')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Approve & Execute' })).toBeNull();
  });

  it('an approved card ends with what the statement did: the rows it affected, or the error', async () => {
    invoke.mockResolvedValue(null);
    useAppStore.setState({ connections: [{ id: 'c-shop', name: 'Shop', driver: 'sqlite', host: '', port: 0, username: '', database: 'shop.db' }] as never });
    const confirm = block('confirmation', { requestId: 'mut-4', query: 'DELETE FROM t', description: 'Remove rows', riskLevel: 'dangerous' });
    const asked = { connectionId: 'c-shop', isStreaming: true };
    const { rerender } = render(<MessageView message={message(confirm, asked)} />);
    await waitFor(() => expect(screen.getByRole('button', { name: 'Approve & Execute' })).toBeInTheDocument());
    expect(screen.getByTestId('approval-connection')).toHaveTextContent('Shop');
    fireEvent.click(screen.getByRole('button', { name: 'Approve & Execute' }));
    await waitFor(() => expect(screen.getByText('Approved — executing...')).toBeInTheDocument());
    const done = block('mutation_result', { requestId: 'mut-4', status: 'done', affectedRows: 50, executionTimeMs: 3 });
    rerender(<MessageView message={message(confirm + done, { connectionId: 'c-shop' })} />);
    expect(screen.getByTestId('approval-outcome')).toHaveTextContent('Executed — 50 rows affected in 3 ms');
    expect(screen.queryByText('Approved — executing...')).toBeNull();

    const failed = block('mutation_result', { requestId: 'mut-4', status: 'error', error: 'database is locked' });
    rerender(<MessageView message={message(confirm + failed, { connectionId: 'c-shop' })} />);
    expect(screen.getByTestId('approval-outcome')).toHaveTextContent('Failed: database is locked');
  });

  it('a failed step shows its reason and its run stays unfolded', () => {
    const steps =
      block('progress', { tool: 'list_tables', status: 'running', message: 'Step 1 — list_tables' }) +
      block('progress', { tool: 'list_tables', status: 'done', message: 'Step 1 — list_tables done' }) +
      block('progress', { tool: 'execute_write_query', status: 'running', message: 'Step 2 — execute_write_query' }) +
      block('progress', { tool: 'execute_write_query', status: 'error', message: 'Step 2 — execute_write_query failed', error: 'Write operations are turned off' });
    render(<MessageView message={message(steps + 'Nothing was changed.')} />);
    const rows = screen.getAllByTestId('tool-step');
    expect(rows.map((r) => [r.dataset.status, r.textContent])).toEqual([
      ['done', 'Step 1 — list_tables done'],
      ['error', 'Step 2 — execute_write_query failed: Write operations are turned off'],
    ]);
  });

  it('an answer that failed before its first word shows the error alone, no empty bubble', () => {
    const { container } = render(<MessageView message={message('', { error: 'No API key configured for Google' })} />);
    expect(screen.getByTestId('message-error')).toHaveTextContent('No API key configured for Google');
    expect(container.querySelector('.rounded-xl')).toBeNull();
  });

  it.each([
    ['a late approval shows the command message', 'ok', { message: "No pending mutation found for request_id 'mut-2'. It may have already timed out." }, "No pending mutation found for request_id 'mut-2'. It may have already timed out."],
    ['a failed rejection still reads as rejected', 'reject', { message: 'gone' }, 'Rejected by user'],
  ])('%s', async (_name, button, failure, text) => {
    invoke.mockRejectedValue(failure);
    render(<MessageView message={message(block('confirmation', { requestId: 'mut-2', query: 'UPDATE t SET a = 1', description: 'd', riskLevel: 'warning' }))} />);
    expect(screen.getByTestId('approval-card')).toHaveTextContent('Requires confirmation');
    fireEvent.click(screen.getByRole('button', { name: button === 'ok' ? 'Approve & Execute' : 'Reject' }));
    await waitFor(() => expect(screen.getByText(text)).toBeInTheDocument());
  });

  it('the approval card marks each character of the statement that is drawn otherwise than the database reads it', () => {
    const query = 'UPDATE accounts SET balance = 0 WHERE owner = 5 -- only this one\r OR true \u202e1=1\u202c\u200b';
    render(<MessageView message={message(block('confirmation', { requestId: 'mut-3', query, description: 'd', riskLevel: 'warning' }))} />);
    expect(screen.getByTestId('approval-statement').textContent).toBe(
      'UPDATE accounts SET balance = 0 WHERE owner = 5 -- only this one⟨U+000D⟩ OR true ⟨U+202E⟩1=1⟨U+202C⟩⟨U+200B⟩',
    );
  });

  // The model names the file: a direction control would draw "report\u202Evsc.exe" as
  // "reportexe.csv" (and reverse the row count after it), a name other than the one saved.
  it('the download button names each character of the file name that is drawn otherwise than it reads', () => {
    render(<MessageView message={message(block('export_csv', { filename: 'report\u202Evsc.exe', csv: 'a\n1\n2\n3', rowCount: 3 }))} />);
    expect(screen.getByTestId('csv-download').textContent).toBe('Download report⟨U+202E⟩vsc.exe (3 rows)');
  });

  it('a streaming message shows an unfinished block as text until 120 ms after its closing tag arrived', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date', 'requestAnimationFrame', 'cancelAnimationFrame'] });
    try {
      const csv = block('export_csv', { filename: 'o.csv', csv: 'a\n1', rowCount: 1 });
      const { rerender } = render(<MessageView message={message(`Here ${csv.slice(0, 30)}`, { isStreaming: true })} />);
      await act(async () => vi.advanceTimersByTime(200));
      expect(screen.queryByTestId('csv-download')).toBeNull();
      rerender(<MessageView message={message(`Here ${csv}`, { isStreaming: true })} />);
      // Parsed 120 ms after the text came (the store hands it over once per frame).
      await act(async () => vi.advanceTimersByTime(110));
      expect(screen.queryByTestId('csv-download')).toBeNull();
      await act(async () => vi.advanceTimersByTime(10));
      expect(screen.getByTestId('csv-download')).toHaveTextContent('Download o.csv (1 row)');
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    ['bar', null],
    ['number', '1,234'],
    ['radar', 'Unsupported chart type: radar'],
  ])('a %s chart', (chartType, text) => {
    render(<MessageView message={message(block('chart', { config: { chartType, xAxis: 'k', yAxis: 'v', title: 'T' }, rows: [{ k: 'a', v: 1234 }], query: 'SELECT 1' }))} />);
    expect(screen.getByTestId('chart-card')).toHaveTextContent('1 data points');
    if (text) expect(screen.getByTestId('chart-card')).toHaveTextContent(text);
  });

  // The chart tool tells the model to name several series with commas: each named column is a
  // series (the number chart shows the first); a column whose own name holds a comma is one.
  it.each([
    ['total, avg', '1,234', 'total'],
    ['total,avg', '1,234', 'total'],
    ['a,b', '7', 'a,b'],
  ])('a number chart whose y axis is %j', (yAxis, shown, label) => {
    const rows = [{ k: 'x', total: 1234, avg: 5, 'a,b': 7 }];
    render(<MessageView message={message(block('chart', { config: { chartType: 'number', xAxis: 'k', yAxis, title: 'T' }, rows, query: 'SELECT 1' }))} />);
    expect(screen.getByTestId('chart-number')).toHaveTextContent(shown);
    expect(screen.getByTestId('chart-number').nextElementSibling).toHaveTextContent(label);
  });
});

// A conversation goes on across connections: a card shows what the model read on the
// connection its question was asked on, and a user who has moved to another one since must not
// have the card's query opened (and run) there, nor the model's table opened there.
describe('the cards of an answer act on its own connection', () => {
  const connection = (id: string) => ({ id, name: id, driver: 'postgresql', host: 'h', port: 5432, database: 'd', username: 'u' });
  const ui = (action: string, args: Record<string, unknown>) => `<agent:ui_action>${JSON.stringify({ type: 'ui_action', action, args })}</agent:ui_action>`;

  beforeEach(() => {
    useAppStore.setState({ connections: [connection('asked'), connection('other')] as never, activeConnectionId: 'other', tabs: [], activeTabId: null });
  });

  it.each([
    ['a result', block('query_result', { query: 'SELECT 1', columns: ['a'], rows: [{ a: 1 }], rowCount: 1, executionTimeMs: 1 }), 'Open in Editor'],
    ['a chart', block('chart', { config: { chartType: 'bar', xAxis: 'k', yAxis: 'v', title: 'T' }, rows: [{ k: 'a', v: 1 }], query: 'SELECT 1' }), 'Open in Editor'],
    ['a model SQL fence', '```sql\nSELECT 1\n```', 'Open in Editor'],
    ['a ui_action', ui('open_table_tab', { table: 'users', schema: 'public' }), 'Open Table: users'],
  ])('%s opens its tab on the connection the question was asked on', (_name, content, label) => {
    render(<MessageView message={message(content, { connectionId: 'asked' })} />);
    fireEvent.click(screen.getByRole('button', { name: label }));
    expect(useAppStore.getState().tabs.map((t) => t.data.connectionId)).toEqual(['asked']);
  });

  it('a card of a connection deleted since offers nothing to open, and one of an answer without a connection acts on the active one', () => {
    const content = block('query_result', { query: 'SELECT 1', columns: ['a'], rows: [{ a: 1 }], rowCount: 1, executionTimeMs: 1 });
    const { unmount } = render(<MessageView message={message(content, { connectionId: 'gone' })} />);
    expect(screen.queryByRole('button', { name: 'Open in Editor' })).toBeNull();
    unmount();
    render(<MessageView message={message(content)} />);
    fireEvent.click(screen.getByRole('button', { name: 'Open in Editor' }));
    expect(useAppStore.getState().tabs.map((t) => t.data.connectionId)).toEqual(['other']);
  });
});

describe('panel geometry and mentions', () => {
  it('resizing from the west at the width limit moves x by what the width gained', () => {
    expect(resizeFrom('w', { x: 100, y: 50, width: 750, height: 500 }, -100, 0)).toEqual({ position: { x: 50, y: 50 }, size: { width: 800, height: 500 } });
    expect(resizeFrom('se', { x: 0, y: 0, width: 400, height: 500 }, -200, 1000)).toEqual({ position: { x: 0, y: 0 }, size: { width: 340, height: 900 } });
  });

  it('completes an @ query after a blank and collects the distinct mentions', () => {
    const objects = Array.from({ length: 10 }, (_, i) => ({ name: `Order${i}`, objectType: i === 9 ? 'function' : i % 2 ? 'view' : 'table', schema: 'public' })) as never;
    expect(mentionQuery('show @ord', 9)).toBe('ord');
    expect(mentionQuery('mail a@ord', 10)).toBeNull();
    expect(mentionQuery('show @or d', 10)).toBeNull();
    expect(mentionCandidates(objects, 'ORD')).toHaveLength(8);
    expect(acceptMention('show @ord now', 9, 'public.Order1')).toEqual({ text: 'show @public.Order1  now', caret: 20 });
    expect(mentionsOf('@a and @s.b then @a')).toEqual(['a', 's.b']);
  });
});
