import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { useState } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';

const invoke = vi.fn();
const writeText = vi.fn();
vi.mock('../../platform/bridge', () => ({
  invoke: (...args: unknown[]) => invoke(...args),
  clipboard: { writeText: (text: string) => writeText(text) },
}));

const { DataGrid } = await import('./DataGrid');
const { Pagination } = await import('./Pagination');
const { GridCellValue, cellTitle } = await import('./GridCellValue');
const { sameRowProps } = await import('./GridRow');
const { CellEditor, editorFormOf } = await import('./editors/CellEditor');
const { SaveChangesDialog } = await import('./SaveChangesDialog');
const { QueryLogPanel } = await import('./QueryLogPanel');
const { RowViewer, fieldCopyText } = await import('./RowViewer');
const { usePendingEdits, editedCellAfter } = await import('./usePendingEdits');
const { useQueryLog } = await import('./queryLog');
const { useNotificationStore } = await import('../../stores/notificationStore');
const { useRowHighlightStore } = await import('../../stores/rowHighlightStore');
const { parseJsonLossless } = await import('../../lib/losslessJson');
const { classifyColumnType } = await import('../../sql');
import type { Column, ColumnInfo, TableInfo } from '../../types';
import type { GridRowProps } from './GridRow';
import { useViewportBoxes } from '../../test/viewportBoxes';

useViewportBoxes();

beforeEach(() => {
  invoke.mockReset();
  writeText.mockReset();
  writeText.mockResolvedValue(undefined);
  useNotificationStore.setState({ notifications: [] } as never);
  useRowHighlightStore.getState().clearAllHighlights();
});

const notices = () => useNotificationStore.getState().notifications.map((n) => [n.title, n.message, n.hint]);

const col = (name: string, dataType: string, isPrimaryKey = false): Column => ({ name, dataType, isNullable: !isPrimaryKey, isPrimaryKey });
const info = (name: string, dataType: string, extra: Partial<ColumnInfo> = {}): ColumnInfo => ({
  name,
  dataType,
  isNullable: true,
  defaultValue: null,
  isPrimaryKey: false,
  isUnique: false,
  ordinalPosition: 1,
  ...extra,
});

const columns = [col('id', 'bigint', true), col('code', 'text'), col('amount', 'numeric')];
const tableInfo: TableInfo = {
  name: 'items',
  schema: 'public',
  columns: [info('id', 'bigint', { isPrimaryKey: true, isNullable: false }), info('code', 'text'), info('amount', 'numeric')],
  primaryKey: ['id'],
  foreignKeys: [],
  indexes: [],
};

describe('GridCellValue', () => {
  it.each([
    [null, undefined, 'NULL'],
    [true, undefined, '✓ true'],
    [false, undefined, '✗ false'],
    [1234.5, undefined, '1,234.5'],
    [9007199254740993n, undefined, '9,007,199,254,740,993'],
    ['1.50', 'numeric', '1.50'],
    ['12345678901234567.89', 'numeric', '12,345,678,901,234,567.89'],
    ['1e5', 'text', '1e5'],
    ['1.50', 'text', '1.50'],
    ['[1,2]', 'text', '[1,2]'],
    [{ a: 'x'.repeat(60) }, 'json', `{"a":"${'x'.repeat(41)}...`],
    ['2024-01-15 10:30:00+02:00', 'date', '2024-01-15 10:30:00+02:00'],
    ['plain', 'text', 'plain'],
  ])('%s (%s) reads %s', (value, typeClass, text) => {
    const { container } = render(<GridCellValue value={value} typeClass={typeClass} />);
    expect(container.textContent).toBe(text);
  });

  it('a date-time with an offset shows the offset apart', () => {
    render(<GridCellValue value="2024-01-15 10:30:00+02:00" />);
    expect(screen.getByText('+02:00').tagName).toBe('SPAN');
  });
});

describe('DataGrid', () => {
  it.each([
    [[], [], false, 'Loading table structure...'],
    [columns, [], false, 'No rows returned'],
    [columns, [], true, "No data - click 'Add Row' to create the first record"],
  ])('empty states', (cols, rows, editable, text) => {
    render(<DataGrid columns={cols} rows={rows} isEditable={editable} />);
    expect(screen.getByText(text)).toBeInTheDocument();
  });

  it('shows sort positions only with more than one enabled sort', () => {
    const { rerender } = render(<DataGrid columns={columns} rows={[]} sorts={[{ column: 'id', direction: 'ASC' }, { column: 'code', direction: 'DESC' }]} />);
    expect(screen.getAllByTestId('sort-mark').map((m) => m.textContent)).toEqual(['1↑', '2↓']);
    rerender(<DataGrid columns={columns} rows={[]} sorts={[{ column: 'id', direction: 'DESC' }]} />);
    expect(screen.getAllByTestId('sort-mark').map((m) => m.textContent)).toEqual(['↓']);
  });

  it('draws each column of a result once when columns share a name, also after the result is replaced', () => {
    // Two result columns of one name share the row's one value under that name.
    const first = [
      { name: 'id', dataType: 'int4', isNullable: true, isPrimaryKey: false },
      { name: 'x', dataType: 'text', isNullable: true, isPrimaryKey: false },
      { name: 'id', dataType: 'int8', isNullable: true, isPrimaryKey: false },
    ];
    const second = [
      { name: 'x', dataType: 'bool', isNullable: true, isPrimaryKey: false },
      { name: 'id', dataType: 'uuid', isNullable: true, isPrimaryKey: false },
      { name: '?column?', dataType: 'date', isNullable: true, isPrimaryKey: false },
      { name: 'id', dataType: 'text', isNullable: true, isPrimaryKey: false },
      { name: '?column?', dataType: 'json', isNullable: true, isPrimaryKey: false },
    ];
    const headers = () => [...container.querySelectorAll('thead th[data-column]')].map((th) => `${th.getAttribute('data-column')} ${th.textContent!.replace(th.getAttribute('data-column')!, '')}`);
    const cells = () => [...container.querySelectorAll('tbody tr[data-row]')].map((tr) => [...tr.querySelectorAll('td[data-col]')].map((td) => td.textContent));
    const { container, rerender } = render(<DataGrid columns={first} rows={[{ id: 2, x: 'a' }]} />);
    expect(headers()).toEqual(['id int4', 'x text', 'id int8']);
    rerender(<DataGrid columns={second} rows={[{ x: 'b', id: 'i', '?column?': 'q' }]} />);
    expect(headers()).toEqual(['x bool', 'id uuid', '?column? date', 'id text', '?column? json']);
    expect(cells()).toEqual([['b', 'i', 'q', 'i', 'q']]);
  });

  it('orders existing rows by sortedIndices, new rows after them, with row states and flashes', () => {
    const rows = [
      { id: 1, code: 'a', amount: '1.50' },
      { id: 2, code: 'b', amount: '2' },
    ];
    useRowHighlightStore.getState().addHighlights('public.items', [{ pkValue: '2', type: 'updated' }]);
    const pending = new Map([[0, { type: 'delete' as const, rowIndex: 0, originalRow: rows[0], newRow: rows[0] }]]);
    const { container } = render(
      <DataGrid columns={columns} rows={rows} newRows={[{ id: null, code: 'new', amount: null }]} sortedIndices={[1, 0]} tableInfo={tableInfo} tableName="items" schema="public" pendingChanges={pending} showRowNumbers isEditable />,
    );
    const shown = [...container.querySelectorAll('tbody tr[data-row]')];
    expect(shown.map((tr) => tr.getAttribute('data-row'))).toEqual(['1', '0', '2']);
    expect(shown[0].className).toContain('row-update-flash');
    expect(shown[1].className).toContain('line-through');
    expect(shown[2].className).toContain('bg-accent-success-muted');
    expect(within(shown[1] as HTMLElement).getByText('1.50')).toBeInTheDocument();
  });

  it('lays out only the visible rows of a long result', () => {
    const rows = Array.from({ length: 100_000 }, (_, i) => ({ id: i, code: `c${i}`, amount: String(i) }));
    const { container } = render(<DataGrid columns={columns} rows={rows} />);
    const drawn = container.querySelectorAll('tbody tr[data-row]').length;
    expect(drawn).toBeGreaterThan(10);
    expect(drawn).toBeLessThan(60);
  });

  it('copies a cell from its menu and refuses to copy rows with nothing selected', async () => {
    render(<DataGrid columns={columns} rows={[parseJsonLossless('{"id":9007199254740993,"code":"a","amount":"1.50"}') as Record<string, unknown>]} />);
    const cell = screen.getByText('9,007,199,254,740,993').closest('td')!;
    fireEvent.contextMenu(cell);
    fireEvent.click(await screen.findByText('Copy Cell Value'));
    await waitFor(() => expect(writeText).toHaveBeenCalledWith('9007199254740993'));
    expect(await screen.findByText('Cell value copied')).toBeInTheDocument();
    fireEvent.contextMenu(cell);
    const sub = await screen.findByText('Copy Row As');
    fireEvent.keyDown(sub, { key: 'ArrowRight' });
    fireEvent.click(await screen.findByText('INSERT Statement'));
    await waitFor(() => expect(notices()).toContainEqual(['Nothing to copy', 'Select rows or a cell first', undefined]));
  });

  it('copies rows and column values in the order the sorted grid shows them, new rows last', async () => {
    const rows = [
      { id: 1, code: 'b', amount: '1' },
      { id: 2, code: 'a', amount: '2' },
      { id: 3, code: 'c', amount: '3' },
    ];
    render(
      <DataGrid
        columns={columns}
        rows={rows}
        newRows={[{ id: 4, code: 'new', amount: null }]}
        sortedIndices={[1, 0, 2]}
        selectedRows={new Set([3, 0, 1, 2])}
        selectable
      />,
    );
    const cell = screen.getByText('b').closest('td')!;
    fireEvent.contextMenu(cell);
    const sub = await screen.findByText('Copy Rows (4) As');
    fireEvent.keyDown(sub, { key: 'ArrowRight' });
    fireEvent.click(await screen.findByText('CSV'));
    await waitFor(() => expect(writeText).toHaveBeenCalledWith('2,a,2\n1,b,1\n3,c,3\n4,new,'));
    fireEvent.contextMenu(cell);
    fireEvent.click(await screen.findByText('Copy All Column Values'));
    await waitFor(() => expect(writeText).toHaveBeenLastCalledWith('a\nb\nc\nnew'));
  });
});

describe('row memoisation', () => {
  const base = {
    rowIndex: 3,
    displayNumber: 4,
    row: { id: 1 },
    change: undefined,
    columns: [{ name: 'id', dataType: 'int', isPrimaryKey: true, isAuto: false, typeClass: 'numeric' as const }],
    selected: false,
    deleted: false,
    modified: false,
    isNew: false,
    isEditable: true,
    editingColumn: null,
    selectedColumn: null,
    redisColumn: null,
    flash: null,
    showRowNumbers: true,
    selectable: true,
    handlers: {} as never,
  } as GridRowProps;
  it.each([
    ['the same inputs', {}, true],
    ['a copy of the columns with the same names', { columns: [{ ...base.columns[0] }] }, true],
    ['its selection', { selected: true }, false],
    ['the edited column', { editingColumn: 'id' }, false],
    ['the selected column', { selectedColumn: 'id' }, false],
    ['its row object', { row: { id: 1 } }, false],
    ['its flash', { flash: 'updated' }, false],
    ['renamed columns', { columns: [{ ...base.columns[0], name: 'x' }] }, false],
  ])('%s: unchanged is %s', (_name, patch, same) => {
    expect(sameRowProps(base, { ...base, ...patch } as GridRowProps)).toBe(same);
  });
});

describe('the open editor once the rows are replaced', () => {
  const r = (id: number | null, a: string) => ({ id, a });
  const two = [r(1, 'x'), r(2, 'y')];
  it.each([
    ['the same key at its place', two, 1, [r(1, 'x'), r(2, 'changed')], ['id'], 1],
    ['another key at its place', two, 1, [r(1, 'x'), r(3, 'y')], ['id'], null],
    ['its place gone', two, 1, [r(1, 'x')], ['id'], null],
    ['no key, the same values', two, 0, [r(1, 'x'), r(3, 'z')], [], 0],
    ['no key, other values', two, 0, [r(2, 'y'), r(1, 'x')], [], null],
    ['a NULL key, now 0', [r(null, 'x')], 0, [r(0, 'x')], ['id'], null],
    ['a new row, after fewer rows', two, 3, [r(1, 'x')], ['id'], 2],
  ])('%s', (_name, before, rowIndex, rows, key, expected) => {
    expect(editedCellAfter({ rowIndex, columnName: 'a' }, before, rows, key)?.rowIndex ?? null).toBe(expected);
  });
});

describe('CellEditor', () => {
  it.each([
    [{ enumValues: ['a'] }, 'text', 'a', 'enum'],
    [{}, 'boolean', true, 'boolean'],
    [{}, 'timestamptz', '2024-01-01', 'date'],
    [{}, 'jsonb', { a: 1 }, 'text'],
    [{}, 'text', '[1,2]', 'text'],
    [{}, 'text', 'x'.repeat(51), 'text'],
    [{}, 'text', 'one\ntwo', 'text'],
    [{}, 'text', 'one\rtwo', 'text'],
    [{}, 'numeric', '12345678901234567.89', 'numeric'],
    [{}, 'numeric', '1.50', 'numeric'],
    [{}, 'uuid', null, 'uuid'],
    [{}, 'text', '1e5', 'plain'],
  ])('%o %s %s opens the %s form', (extra, dataType, value, form) => {
    expect(editorFormOf(value, classifyColumnType(dataType), info('c', dataType, extra))).toBe(form);
  });

  it('"{bad" in the JSON editor is invalid and cannot be saved', async () => {
    const onSave = vi.fn();
    render(<CellEditor value={{ a: 1 }} dataType="jsonb" onSave={onSave} onCancel={() => undefined} />);
    const area = screen.getByLabelText('Cell value');
    fireEvent.change(area, { target: { value: '{bad' } });
    expect(screen.getByText('✗ Invalid')).toBeInTheDocument();
    expect(await screen.findByRole('button', { name: 'Save' })).toBeDisabled();
    fireEvent.keyDown(area, { key: 'Enter', ctrlKey: true });
    expect(onSave).not.toHaveBeenCalled();
    fireEvent.change(area, { target: { value: '{"b": 12345678901234567891}' } });
    expect(screen.getByText('✓ Valid')).toBeInTheDocument();
    fireEvent.keyDown(area, { key: 'Enter', ctrlKey: true });
    expect(onSave).toHaveBeenCalledWith({ b: 12345678901234567891n });
  });

  it('Format and Minify change only the layout: every number, key and escape stays as written', async () => {
    const onSave = vi.fn();
    const stored = '{"d": 0.1000000000000000000000001, "a": 1, "a": [1.50, {}, []], "s": "\\u00e9 \\"q\\""}';
    render(<CellEditor value={stored} dataType="jsonb" onSave={onSave} onCancel={() => undefined} />);
    const area = screen.getByLabelText('Cell value') as HTMLTextAreaElement;
    fireEvent.click(await screen.findByRole('button', { name: 'Format' }));
    expect(area.value).toBe('{\n  "d": 0.1000000000000000000000001,\n  "a": 1,\n  "a": [\n    1.50,\n    {},\n    []\n  ],\n  "s": "\\u00e9 \\"q\\""\n}');
    fireEvent.click(screen.getByRole('button', { name: 'Minify' }));
    expect(area.value).toBe('{"d":0.1000000000000000000000001,"a":1,"a":[1.50,{},[]],"s":"\\u00e9 \\"q\\""}');
    fireEvent.keyDown(area, { key: 'Enter', ctrlKey: true });
    expect(onSave).toHaveBeenCalledWith(area.value);
  });

  it.each([
    ['jsonb', { a: 1 } as unknown],
    ['text', '[1, 2]'],
  ])('a press outside the %s JSON editor with text that is not JSON keeps it open with the error; valid text is saved', async (dataType, value) => {
    const onSave = vi.fn();
    const onCancel = vi.fn();
    render(<CellEditor value={value} dataType={dataType} onSave={onSave} onCancel={onCancel} />);
    const area = screen.getByLabelText('Cell value');
    fireEvent.change(area, { target: { value: '{"a": 1,' } });
    await new Promise((r) => setTimeout(r, 80));
    fireEvent.mouseDown(document.body);
    expect(onSave).not.toHaveBeenCalled();
    expect(onCancel).not.toHaveBeenCalled();
    expect(screen.getByLabelText('Cell value')).toBeInTheDocument();
    expect(screen.getByText('✗ Invalid')).toBeInTheDocument();
    fireEvent.change(area, { target: { value: '{"a": 2}' } });
    fireEvent.mouseDown(document.body);
    expect(onSave).toHaveBeenCalledTimes(1);
  });

  it('a press outside the plain text editor saves its long text', async () => {
    const onSave = vi.fn();
    render(<CellEditor value={'x'.repeat(60)} dataType="text" onSave={onSave} onCancel={() => undefined} />);
    fireEvent.change(screen.getByLabelText('Cell value'), { target: { value: '{not json but plain text' } });
    await new Promise((r) => setTimeout(r, 80));
    fireEvent.mouseDown(document.body);
    expect(onSave).toHaveBeenCalledWith('{not json but plain text');
  });

  it.each([
    // A timestamptz is shown, edited and written back in UTC: its Now is the UTC clock. A time
    // keeps no zone and takes the clock the user reads.
    ['timestamp with time zone', '2024-03-09 23:30:05'],
    ['timestamptz', '2024-03-09 23:30:05'],
    ['time', '05:00:05'],
  ])('Now in the %s editor of a user five and a half hours east of UTC gives %s', (dataType, text) => {
    const zone = process.env.TZ;
    process.env.TZ = 'Asia/Kolkata';
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date('2024-03-09T23:30:05Z'));
    try {
      const onSave = vi.fn();
      render(<CellEditor value={null} dataType={dataType} onSave={onSave} onCancel={() => undefined} />);
      fireEvent.click(screen.getByText('Now'));
      fireEvent.keyDown(screen.getByLabelText('Cell value'), { key: 'Enter' });
      expect(onSave).toHaveBeenCalledWith(text);
    } finally {
      vi.useRealTimers();
      process.env.TZ = zone;
    }
  });

  it('the numeric field takes only decimal text and saves it exactly', () => {
    const onSave = vi.fn();
    render(<CellEditor value="1.5000000000" dataType="numeric(30,10)" onSave={onSave} onCancel={() => undefined} />);
    const field = screen.getByLabelText('Cell value') as HTMLInputElement;
    expect(field.value).toBe('1.5000000000');
    fireEvent.change(field, { target: { value: '12a' } });
    expect(field.value).toBe('1.5000000000');
    fireEvent.change(field, { target: { value: '12345678901234567.89' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(onSave).toHaveBeenCalledTimes(1);
    expect(onSave).toHaveBeenCalledWith('12345678901234567.89');
  });

  it.each([
    ['a carriage return', 'one\rtwo\rthree'],
    ['CR LF pairs', 'one\r\ntwo\r\nthree'],
  ])('a text whose lines end in %s keeps them when another part of it is edited', async (_name, value) => {
    const onSave = vi.fn();
    const onCancel = vi.fn();
    render(<CellEditor value={value} dataType="text" onSave={onSave} onCancel={onCancel} />);
    const field = screen.getByLabelText('Cell value') as HTMLInputElement | HTMLTextAreaElement;
    expect(field.value.split('\n')).toEqual(['one', 'two', 'three']);
    // Typed and typed back: the text is the value again, which saves nothing.
    const shown = field.value;
    fireEvent.change(field, { target: { value: `${shown}!` } });
    fireEvent.change(field, { target: { value: shown } });
    await new Promise((r) => setTimeout(r, 80));
    fireEvent.mouseDown(document.body);
    expect(onSave).not.toHaveBeenCalled();
    expect(onCancel).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['a carriage return', 'one\rtwo'],
    ['CR LF pairs', 'one\r\ntwo'],
  ])('an edit of a text whose lines end in %s writes them back', async (_name, value) => {
    const onSave = vi.fn();
    render(<CellEditor value={value} dataType="text" onSave={onSave} onCancel={() => undefined} />);
    const field = screen.getByLabelText('Cell value') as HTMLInputElement | HTMLTextAreaElement;
    fireEvent.change(field, { target: { value: `${field.value}!` } });
    await new Promise((r) => setTimeout(r, 80));
    fireEvent.mouseDown(document.body);
    expect(onSave).toHaveBeenCalledWith(`${value}!`);
  });

  it('an unchanged text cancels instead of saving', () => {
    const onSave = vi.fn();
    const onCancel = vi.fn();
    render(<CellEditor value="abc" dataType="text" onSave={onSave} onCancel={onCancel} />);
    fireEvent.keyDown(screen.getByLabelText('Cell value'), { key: 'Enter' });
    expect(onSave).not.toHaveBeenCalled();
    expect(onCancel).toHaveBeenCalledTimes(1);
  });

  it('generates UUIDs of version 4 and 7', async () => {
    render(<CellEditor value={null} dataType="uuid" onSave={() => undefined} onCancel={() => undefined} />);
    const field = screen.getByLabelText('Cell value') as HTMLInputElement;
    fireEvent.click(screen.getByText('Generate V4'));
    expect(field.value).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    fireEvent.click(await screen.findByRole('radio', { name: /v7/ }));
    fireEvent.click(screen.getByText('Generate V7'));
    expect(field.value).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });

  it('filters a long enumeration; Enter with one match chooses it', () => {
    const onSave = vi.fn();
    render(<CellEditor value="sad" dataType="mood" columnInfo={info('mood', 'mood', { enumValues: ['happy', 'sad', 'ok', 'meh', 'angry', 'calm'] })} onSave={onSave} onCancel={() => undefined} />);
    const filter = screen.getByPlaceholderText('Filter...');
    fireEvent.change(filter, { target: { value: 'zz' } });
    expect(screen.getByText('No matches')).toBeInTheDocument();
    fireEvent.change(filter, { target: { value: 'HAP' } });
    fireEvent.keyDown(filter, { key: 'Enter' });
    expect(onSave).toHaveBeenCalledWith('happy');
  });
});

describe('SaveChangesDialog', () => {
  const summary = { inserts: 1, updates: 1, deletes: 1, total: 3, tableName: 'items', schema: 'public' };
  it('Enter confirms, Escape and the backdrop cancel, none while saving', () => {
    const onConfirm = vi.fn();
    const onCancel = vi.fn();
    const props = { isOpen: true, summary, confirmationLevel: 'warning' as const, title: 'Confirm Deletions', message: 'm', warning: 'w', onConfirm, onCancel };
    const { rerender } = render(<SaveChangesDialog {...props} />);
    expect(screen.getByRole('dialog', { name: 'Confirm Deletions' })).toBeInTheDocument();
    expect(screen.getByText('3 pending changes')).toBeInTheDocument();
    expect(screen.getByText('3 total operations will be executed atomically')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Save Changes' })).toBeInTheDocument();
    fireEvent.keyDown(window, { key: 'Enter' });
    fireEvent.keyDown(window, { key: 'Escape' });
    fireEvent.click(screen.getByTestId('save-dialog-backdrop'));
    expect([onConfirm.mock.calls.length, onCancel.mock.calls.length]).toEqual([1, 2]);
    rerender(<SaveChangesDialog {...props} isSaving />);
    fireEvent.keyDown(window, { key: 'Enter' });
    fireEvent.keyDown(window, { key: 'Escape' });
    fireEvent.click(screen.getByTestId('save-dialog-backdrop'));
    fireEvent.click(screen.getByRole('button', { name: 'Saving...' }));
    expect([onConfirm.mock.calls.length, onCancel.mock.calls.length]).toEqual([1, 2]);
  });

  it('Enter on the focused Cancel button is that button\'s, not the confirmation', () => {
    const onConfirm = vi.fn();
    render(<SaveChangesDialog isOpen summary={summary} confirmationLevel="warning" title="Confirm Deletions" message="m" onConfirm={onConfirm} onCancel={() => undefined} />);
    const cancel = screen.getByRole('button', { name: 'Cancel' });
    cancel.focus();
    fireEvent.keyDown(cancel, { key: 'Enter' });
    expect(onConfirm).not.toHaveBeenCalled();
    const confirm = screen.getByRole('button', { name: 'Save Changes' });
    confirm.focus();
    fireEvent.keyDown(confirm, { key: 'Enter' });
    fireEvent.click(confirm);
    expect(onConfirm).toHaveBeenCalledTimes(1);
  });
});

describe('QueryLogPanel', () => {
  function Log({ entries }: { entries: { query: string; success: boolean; error?: string }[] }) {
    const log = useQueryLog();
    return (
      <>
        <button onClick={() => entries.forEach((e) => log.addToQueryLog(e))}>add</button>
        <QueryLogPanel queryLog={log.queryLog} showQueryLog={log.showQueryLog} queryLogRef={log.queryLogRef} onToggle={log.toggleQueryLog} onClear={log.clearQueryLog} />
      </>
    );
  }

  it('badges count mutations and errors; the strip stops at 400 and 80 px', () => {
    render(<Log entries={[{ query: 'UPDATE a SET x = 1', success: true }, { query: 'UPDATE b SET x = 1', success: true }, { query: 'UPDATE c SET x = 1', success: true }, { query: 'SELECT 1', success: false, error: 'boom' }]} />);
    expect(screen.getByText('No queries executed yet. Save changes to see query log.')).toBeInTheDocument();
    fireEvent.click(screen.getByText('add'));
    expect(screen.getByText('3 mutations')).toBeInTheDocument();
    expect(screen.getByText('1 error')).toBeInTheDocument();
    expect(screen.getByText('Query Log (4)')).toBeInTheDocument();
    expect(screen.getByText('✗ boom')).toBeInTheDocument();
    const body = screen.getByTestId('query-log-body');
    expect(body.style.height).toBe('128px');
    const strip = screen.getByLabelText('Resize query log panel');
    const drag = (from: number, to: number) => {
      fireEvent(strip, new MouseEvent('pointerdown', { clientY: from, bubbles: true }));
      act(() => {
        window.dispatchEvent(new MouseEvent('pointermove', { clientY: to }));
        window.dispatchEvent(new MouseEvent('pointerup'));
      });
    };
    drag(500, -2000);
    expect(body.style.height).toBe('400px');
    drag(500, 3000);
    expect(body.style.height).toBe('80px');
  });
});

describe('RowViewer', () => {
  it('shows a new row, filters after 150 ms, and says when nothing matches', () => {
    vi.useFakeTimers();
    try {
      render(
        <RowViewer selectedCell={{ rowIndex: 1, columnName: 'code' }} rows={[{ id: 1, code: 'a', amount: '1' }]} newRows={[{ id: null, code: 'n', amount: null }]} columns={columns} tableInfo={tableInfo} isCollapsed={false} onToggle={() => undefined} onCellSelect={() => undefined} width={320} />,
      );
      expect(screen.getByText('Row 2 (new)')).toBeInTheDocument();
      expect(screen.getByText('3 columns')).toBeInTheDocument();
      fireEvent.change(screen.getByPlaceholderText('Filter columns...'), { target: { value: 'zzz' } });
      expect(screen.queryByText(/No columns matching/)).toBeNull();
      act(() => vi.advanceTimersByTime(150));
      expect(screen.getByText('No columns matching "zzz"')).toBeInTheDocument();
    } finally {
      vi.useRealTimers();
    }
  });

  it('draws a JSON value of megabytes as its prefix and length, and opens it whole in the viewer', () => {
    const doc = { items: Array.from({ length: 50_000 }, (_, i) => ({ id: i, body: 'x'.repeat(10) })) };
    const pretty = JSON.stringify(doc, null, 2);
    const jsonColumns = [col('id', 'bigint', true), col('doc', 'jsonb'), col('other', 'jsonb')];
    const { container } = render(
      <RowViewer selectedCell={{ rowIndex: 0, columnName: 'doc' }} rows={[{ id: 1, doc, other: doc }]} columns={jsonColumns} isCollapsed={false} onToggle={() => undefined} onCellSelect={() => undefined} width={320} />,
    );
    // The selected field and the one beside it: neither lays out the whole text.
    for (const name of ['doc', 'other']) {
      const field = container.querySelector(`[data-field="${name}"]`) as HTMLElement;
      expect(field.textContent!.length).toBeLessThan(20_000);
    }
    expect(screen.getAllByTestId('cut-text-length').map((e) => e.textContent)).toEqual([
      `(${pretty.length.toLocaleString()} characters)`,
      `(${JSON.stringify(doc).length.toLocaleString()} characters)`,
    ]);
    // The grid cell's tooltip is cut the same way.
    expect(cellTitle(doc)).toBe(`${pretty.slice(0, 10_000)}… (${pretty.length.toLocaleString()} characters)`);
    expect(cellTitle({ a: 1 })).toBe('{\n  "a": 1\n}');
    fireEvent.click(screen.getByText('Open full value'));
    expect(screen.getByTestId('large-text-viewer')).toHaveTextContent(`${pretty.length.toLocaleString()} characters`);
  });

  it('shows and copies a JSON text cell with its numbers and keys as stored', () => {
    const stored = '{"price": 10.50, "10": 1, "x": 1e400}';
    const { container } = render(<GridCellValue value={stored} />);
    expect(container.textContent).toBe('{"price":10.50,"10":1,"x":1e400}');
    expect(cellTitle(stored)).toBe('{\n  "price": 10.50,\n  "10": 1,\n  "x": 1e400\n}');
    expect(fieldCopyText(stored)).toBe('{\n  "price": 10.50,\n  "10": 1,\n  "x": 1e400\n}');
  });

  it('without a selection asks for one', () => {
    render(<RowViewer selectedCell={null} rows={[]} columns={columns} isCollapsed={false} onToggle={() => undefined} onCellSelect={() => undefined} width={320} />);
    expect(screen.getByText('Row Viewer')).toBeInTheDocument();
    expect(screen.getByText('Select a cell to inspect row details')).toBeInTheDocument();
  });
});

describe('pending edits and saving', () => {
  const rows = [parseJsonLossless('{"id":9007199254740993,"code":"a","amount":"1.50"}'), { id: 2, code: 'b', amount: '2' }] as Record<string, unknown>[];

  function Host({ onSaved }: { onSaved?: () => void }) {
    const log = useQueryLog();
    const edits = usePendingEdits({ connectionId: 'c1', tableName: 'items', schema: 'public', rows, columns, tableColumns: tableInfo.columns, primaryKey: ['id'], onSaveSuccess: onSaved, addToQueryLog: log.addToQueryLog, setShowQueryLog: log.setShowQueryLog });
    const [cell, setCell] = useState<{ rowIndex: number; columnName: string } | null>(null);
    return (
      <div>
        <button onClick={() => edits.handleCellChange(0, 'amount', '12345678901234567.89')}>edit amount</button>
        <button onClick={() => edits.handleCellChange(0, 'amount', '1.50')}>edit back</button>
        <button onClick={() => Array.from({ length: 12 }, (_, i) => edits.handleCellChange(i % 2, 'code', `v${i}`))}>edit code</button>
        <button onClick={() => edits.handleAddRow()}>add row</button>
        <button onClick={() => edits.setSelectedRows(new Set([1]))}>select 2</button>
        <button onClick={() => edits.handleDeleteSelected()}>delete</button>
        <button onClick={() => edits.handleSaveChanges()}>save</button>
        <span data-testid="total">{edits.changeStats.total}</span>
        <DataGrid columns={columns} rows={rows} newRows={edits.newRows} pendingChanges={edits.pendingChanges} tableInfo={tableInfo} tableName="items" schema="public" isEditable selectedCell={cell} onCellSelect={setCell} editingCell={edits.editingCell} onEditCell={(r, c) => edits.setEditingCell({ rowIndex: r, columnName: c })} onCellChange={edits.handleCellChange} onCancelEdit={() => edits.setEditingCell(null)} selectedRows={edits.selectedRows} onRowsSelect={edits.setSelectedRows} />
        {edits.saveAnalysis && (
          <SaveChangesDialog isOpen={edits.saveDialogOpen} {...edits.saveAnalysis} onConfirm={edits.handleSaveConfirm} onCancel={edits.handleSaveCancel} isSaving={edits.isSaving} />
        )}
        <QueryLogPanel queryLog={log.queryLog} showQueryLog={log.showQueryLog} queryLogRef={log.queryLogRef} onToggle={log.toggleQueryLog} onClear={log.clearQueryLog} />
      </div>
    );
  }

  const transactionCalls = () => invoke.mock.calls.filter((c) => c[0] === 'execute_transaction');

  it('an edit made back to the original removes the entry', () => {
    render(<Host />);
    fireEvent.click(screen.getByText('edit amount'));
    expect(screen.getByTestId('total').textContent).toBe('1');
    fireEvent.click(screen.getByText('edit back'));
    expect(screen.getByTestId('total').textContent).toBe('0');
  });

  it('editing in the grid: double-click, type, Enter', async () => {
    render(<Host />);
    fireEvent.doubleClick(screen.getByText('a').closest('td')!);
    const field = await screen.findByLabelText('Cell value');
    fireEvent.change(field, { target: { value: "O'Brien" } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(screen.getByTestId('total').textContent).toBe('1');
    expect(screen.getByText("O'Brien").closest('tr')!.className).toContain('bg-accent-warning-muted');
  });

  it('saves once however often Save is pressed, then logs, highlights and clears', async () => {
    let finish: (v: unknown) => void = () => undefined;
    invoke.mockImplementation((cmd: string) => (cmd === 'execute_transaction' ? new Promise((r) => (finish = r)) : Promise.resolve(null)));
    const onSaved = vi.fn();
    render(<Host onSaved={onSaved} />);
    fireEvent.click(screen.getByText('edit amount'));
    fireEvent.click(screen.getByText('save'));
    fireEvent.click(screen.getByText('save'));
    expect(transactionCalls()).toHaveLength(1);
    // Save is the user's word for the edits the grid lists, so the back end's gate is told so.
    expect(transactionCalls()[0][1]).toEqual({
      connectionId: 'c1',
      queries: [`UPDATE "public"."items" SET "amount" = 12345678901234567.89 WHERE "id" = 9007199254740993`],
      confirmed: true,
    });
    await act(async () => finish({ success: true, queriesExecuted: 1, totalRowsAffected: 1, executionTimeMs: 3, results: [{ query: 'UPDATE x', rowsAffected: 1, executionTimeMs: 3 }] }));
    expect(notices()).toContainEqual(['Changes saved', 'Rows: 1 updated', undefined]);
    expect(useRowHighlightStore.getState().highlights.get('public.items')?.has('9007199254740993')).toBe(true);
    expect(onSaved).toHaveBeenCalledTimes(1);
    expect(screen.getByTestId('total').textContent).toBe('0');
    expect(screen.getAllByTestId('query-log-entry')).toHaveLength(1);
  });

  it('asks before deleting; a rollback logs every statement and keeps the edits', async () => {
    invoke.mockImplementation((cmd: string) =>
      Promise.resolve(
        cmd === 'execute_transaction'
          ? { success: false, queriesExecuted: 2, totalRowsAffected: 0, executionTimeMs: 1, results: [{ query: 'DELETE', rowsAffected: 1, executionTimeMs: 1 }, { query: 'UPDATE', rowsAffected: 1, executionTimeMs: 1 }], error: 'duplicate key value', failedAtIndex: 2 }
          : null,
      ),
    );
    render(<Host />);
    fireEvent.click(screen.getByText('edit amount'));
    fireEvent.click(screen.getByText('add row'));
    fireEvent.click(screen.getByText('select 2'));
    fireEvent.click(screen.getByText('delete'));
    fireEvent.click(screen.getByText('save'));
    expect(screen.getByText('You are about to permanently delete 1 row from "public.items".')).toBeInTheDocument();
    fireEvent.keyDown(window, { key: 'Enter' });
    fireEvent.keyDown(window, { key: 'Enter' });
    await waitFor(() => expect(notices()).toContainEqual(['Save failed - All changes rolled back', 'duplicate key value', 'Failed at operation 3 of 3']));
    expect(transactionCalls()).toHaveLength(1);
    const queries = transactionCalls()[0][1].queries as string[];
    expect(queries.map((q) => q.split(' ')[0])).toEqual(['DELETE', 'UPDATE', 'INSERT']);
    expect(screen.getAllByText('✗ Rolled back')).toHaveLength(2);
    expect(screen.getByText('✗ duplicate key value')).toBeInTheDocument();
    expect(screen.getByText('3 errors')).toBeInTheDocument();
    expect(screen.getByTestId('total').textContent).toBe('3');
  });

  it('a change made while the confirmation is open is not saved unseen: the dialog shows the new batch, which the next confirmation saves', async () => {
    invoke.mockImplementation((cmd: string) =>
      Promise.resolve(cmd === 'execute_transaction' ? { success: true, queriesExecuted: 2, totalRowsAffected: 2, executionTimeMs: 1, results: [] } : null),
    );
    render(<Host />);
    fireEvent.click(screen.getByText('select 2'));
    fireEvent.click(screen.getByText('delete'));
    fireEvent.click(screen.getByText('save'));
    expect(screen.getByText('1 pending change')).toBeInTheDocument();
    // A key the grid takes behind the dialog (Mod+D duplicates the selected row) adds a row.
    fireEvent.click(screen.getByText('add row'));
    fireEvent.keyDown(window, { key: 'Enter' });
    expect(transactionCalls()).toHaveLength(0);
    expect(screen.getByText('2 pending changes')).toBeInTheDocument();
    fireEvent.keyDown(window, { key: 'Enter' });
    await waitFor(() => expect(transactionCalls()).toHaveLength(1));
    expect((transactionCalls()[0][1].queries as string[]).map((q) => q.split(' ')[0])).toEqual(['DELETE', 'INSERT']);
  });

  it('a failing call keeps the edits', async () => {
    invoke.mockImplementation((cmd: string) => (cmd === 'execute_transaction' ? Promise.reject({ message: 'Not connected to database' }) : Promise.resolve(null)));
    render(<Host />);
    fireEvent.click(screen.getByText('edit code'));
    fireEvent.click(screen.getByText('save'));
    // Two rows changed: two updates save without a dialog.
    await waitFor(() => expect(notices().some((n) => n[0] === 'Save failed')).toBe(true));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByTestId('total').textContent).toBe('2');
  });
});

describe('Pagination', () => {
  const base = { page: 2, pageSize: 100, totalPages: 13, startRow: 101, endRow: 200, onPageChange: vi.fn(), onPageSizeChange: vi.fn() };
  it.each([
    [null, false, 'Loading...', '2 / –'],
    [0, false, '0 rows', '2 / 13'],
    [1234, false, '101–200 of 1,234', '2 / 13'],
  ])('total %s', (totalRows, isLoading, middle, indicator) => {
    render(<Pagination {...base} totalRows={totalRows} isLoading={isLoading} />);
    expect(screen.getByText(middle)).toBeInTheDocument();
    expect(screen.getByText(indicator)).toBeInTheDocument();
    expect(screen.getByLabelText('Next page')).toHaveProperty('disabled', totalRows === null);
  });
  it('pages and page sizes', () => {
    const onPageChange = vi.fn();
    const onPageSizeChange = vi.fn();
    render(<Pagination {...base} page={13} totalRows={1234} onPageChange={onPageChange} onPageSizeChange={onPageSizeChange} />);
    expect(screen.getByLabelText('Last page')).toBeDisabled();
    fireEvent.click(screen.getByLabelText('First page'));
    fireEvent.click(screen.getByLabelText('Previous page'));
    fireEvent.change(screen.getByLabelText('Rows per page'), { target: { value: '500' } });
    expect(onPageChange.mock.calls).toEqual([[1], [12]]);
    expect(onPageSizeChange).toHaveBeenCalledWith(500);
  });
});
