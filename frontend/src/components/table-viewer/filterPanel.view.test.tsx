import { useRef, useState } from 'react';
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { ColumnInfo } from '../../types';
import { FilterPanel } from './FilterPanel';
import { presetStorageKey } from './filterPresets';
import type { FilterRowState, SortRowState } from './filterOperators';

const col = (name: string, dataType: string, extra: Partial<ColumnInfo> = {}): ColumnInfo => ({
  name,
  dataType,
  isNullable: true,
  isPrimaryKey: false,
  isUnique: false,
  ordinalPosition: 1,
  ...extra,
});
const COLUMNS = [col('name', 'text'), col('qty', 'integer'), col('mood', 'USER-DEFINED', { enumValues: ['happy', 'sad', 'ok'] })];
const KEY = 'conn:shop:items';

/** The panel with its lists held the way the viewer holds them: a ref changed at once. */
function Host({ onApply, columns = COLUMNS }: { onApply: (filters: FilterRowState[]) => void; columns?: ColumnInfo[] }) {
  const filtersRef = useRef<FilterRowState[]>([]);
  const sortsRef = useRef<SortRowState[]>([]);
  const [filters, setFilters] = useState<FilterRowState[]>([]);
  const [sorts, setSorts] = useState<SortRowState[]>([]);
  const pending = useRef<(() => void) | null>(null);
  return (
    <FilterPanel
      columns={columns}
      filters={filters}
      updateFilters={(change) => {
        filtersRef.current = change(filtersRef.current);
        setFilters(filtersRef.current);
      }}
      sorts={sorts}
      updateSorts={(change) => {
        sortsRef.current = change(sortsRef.current);
        setSorts(sortsRef.current);
      }}
      onApply={() => onApply(filtersRef.current)}
      onClear={() => undefined}
      tableKey={KEY}
      pendingCommit={pending}
    />
  );
}

describe('filter panel', () => {
  beforeEach(() => localStorage.clear());

  it('Apply pressed from a focused value field uses the typed text', async () => {
    const onApply = vi.fn();
    const user = userEvent.setup();
    render(<Host onApply={onApply} />);
    await user.click(screen.getByRole('button', { name: 'Add filter' }));
    expect(screen.getByLabelText('Filter 1 operator')).toHaveValue('CONTAINS_CI');
    await user.type(screen.getByLabelText('Filter 1 value'), 'ada');
    // A press that does not move the focus still commits first.
    fireEvent.mouseDown(screen.getByRole('button', { name: 'Apply' }));
    fireEvent.click(screen.getByRole('button', { name: 'Apply' }));
    expect(onApply).toHaveBeenLastCalledWith([expect.objectContaining({ column: 'name', operator: 'CONTAINS_CI', value: 'ada' })]);
  });

  it('a numeric column offers no text search; switching to it resets the operator and the value', async () => {
    const user = userEvent.setup();
    render(<Host onApply={() => undefined} />);
    await user.click(screen.getByRole('button', { name: 'Add filter' }));
    await user.type(screen.getByLabelText('Filter 1 value'), 'x{Enter}');
    await user.selectOptions(screen.getByLabelText('Filter 1 column'), 'qty');
    const operator = screen.getByLabelText('Filter 1 operator');
    expect(operator).toHaveValue('=');
    expect(screen.getByLabelText('Filter 1 value')).toHaveValue('');
    expect([...operator.querySelectorAll('optgroup')].map((g) => g.label)).toEqual(['Comparison', 'List', 'Null', 'Range']);
  });

  it('an enum column chooses from its values: typed text narrows, Enter takes the first', async () => {
    const onApply = vi.fn();
    const user = userEvent.setup();
    render(<Host onApply={onApply} />);
    await user.click(screen.getByRole('button', { name: 'Add filter' }));
    await user.selectOptions(screen.getByLabelText('Filter 1 column'), 'mood');
    const chooser = screen.getByLabelText('Filter 1 value');
    expect(chooser).toHaveAttribute('placeholder', 'Select...');
    expect(chooser).toHaveAttribute('title', 'Select from: happy, sad, ok');
    await user.type(chooser, 'A');
    expect(within(screen.getByRole('listbox')).getAllByRole('option').map((o) => o.textContent)).toEqual(['happy', 'sad']);
    await user.keyboard('{Enter}');
    await user.click(screen.getByRole('button', { name: 'Apply' }));
    expect(onApply).toHaveBeenLastCalledWith([expect.objectContaining({ column: 'mood', operator: '=', value: 'happy' })]);
  });

  it('after flipping row 2 to OR, the switch reads ANY and the suggested name says OR, as the WHERE text does', async () => {
    const user = userEvent.setup();
    render(<Host onApply={() => undefined} />);
    await user.click(screen.getByRole('button', { name: 'Add filter' }));
    await user.type(screen.getByLabelText('Filter 1 value'), 'a{Enter}');
    await user.click(screen.getByRole('button', { name: 'Add filter' }));
    await user.type(screen.getByLabelText('Filter 2 value'), 'b{Enter}');
    const match = screen.getByRole('group', { name: 'Match' });
    expect(within(match).getByRole('button', { name: 'ALL' })).toHaveAttribute('aria-pressed', 'true');
    await user.click(screen.getByTitle('Click to change to OR'));
    expect(within(match).getByRole('button', { name: 'ANY' })).toHaveAttribute('aria-pressed', 'true');
    expect(within(match).getByRole('button', { name: 'ALL' })).toHaveAttribute('aria-pressed', 'false');
    await user.click(screen.getByRole('button', { name: 'Save' }));
    expect(screen.getByLabelText('Preset name')).toHaveValue('name ~ a OR name ~ b');
  });

  it('adding sorts stops once every column is sorted', async () => {
    const user = userEvent.setup();
    render(<Host onApply={() => undefined} columns={COLUMNS.slice(0, 2)} />);
    const add = screen.getByRole('button', { name: 'Add sort column' });
    await user.click(add);
    await user.click(add);
    expect(screen.getAllByTestId('sort-row')).toHaveLength(2);
    expect(add).toBeDisabled();
    expect(add).toHaveAttribute('title', 'All columns are already sorted');
    expect((screen.getByLabelText('Sort 2 column') as HTMLSelectElement).value).toBe('qty');
  });

  it('saving with an empty name uses the summary; four presets bring a search field', async () => {
    const user = userEvent.setup();
    render(<Host onApply={() => undefined} />);
    expect(screen.queryByTitle(/^Load from/)).toBeNull();
    await user.click(screen.getByRole('button', { name: 'Add filter' }));
    await user.type(screen.getByLabelText('Filter 1 value'), 'ada{Enter}');
    for (let i = 0; i < 4; i++) {
      await user.click(screen.getByRole('button', { name: 'Save' }));
      const name = screen.getByLabelText('Preset name');
      await user.clear(name);
      await user.keyboard('{Enter}');
    }
    const stored = JSON.parse(localStorage.getItem(presetStorageKey(KEY))!);
    expect(stored).toHaveLength(4);
    expect(stored[0].name).toBe('name ~ ada');
    await user.click(screen.getByTitle('Load from 4 saved filters'));
    expect(screen.getByPlaceholderText('Search saved filters...')).toBeInTheDocument();
    await user.type(screen.getByPlaceholderText('Search saved filters...'), 'zzz');
    expect(screen.getByText('No matches')).toBeInTheDocument();
    await act(async () => undefined);
  });

  it('a saved filter on a column the table no longer has shows that column, which is the one it filters and sorts by', async () => {
    const onApply = vi.fn();
    const preset = {
      id: 'p-old',
      name: 'by price',
      filters: [{ id: 'f1', column: 'price', operator: '>', value: '5', value2: '', enabled: true, logicalOperator: 'AND' }],
      sorts: [{ id: 's1', column: 'price', direction: 'DESC', enabled: true }],
      createdAt: 1,
      isFavorite: false,
    };
    localStorage.setItem(presetStorageKey(KEY), JSON.stringify([preset]));
    render(<Host onApply={onApply} />);
    fireEvent.click(screen.getByTitle('Load from 1 saved filter'));
    fireEvent.click(screen.getByText('by price'));
    expect(screen.getByLabelText('Filter 1 column')).toHaveValue('price');
    expect(screen.getByLabelText('Sort 1 column')).toHaveValue('price');
    fireEvent.click(screen.getByRole('button', { name: 'Apply' }));
    expect(onApply).toHaveBeenLastCalledWith([expect.objectContaining({ column: 'price', value: '5' })]);
    // Another column chosen in its place leaves the list with the table's own columns only.
    fireEvent.change(screen.getByLabelText('Filter 1 column'), { target: { value: 'qty' } });
    expect([...screen.getByLabelText('Filter 1 column').querySelectorAll('option')].map((o) => o.value)).toEqual(['name', 'qty', 'mood']);
  });

  it('the second click of a double click on a saved filter\'s delete or star, which lands on the row moved into its place, does nothing', async () => {
    const preset = (name: string, createdAt: number) => ({ id: `p-${name}`, name, filters: [{ id: `f-${name}`, column: 'name', operator: '=', value: name, value2: '', enabled: true, logicalOperator: 'AND' }], createdAt, isFavorite: false });
    localStorage.setItem(presetStorageKey(KEY), JSON.stringify([preset('a', 3), preset('b', 2), preset('c', 1)]));
    render(<Host onApply={() => undefined} />);
    fireEvent.click(screen.getByTitle('Load from 3 saved filters'));
    const rows = () => within(screen.getByRole('dialog', { name: 'Saved Filters' })).getAllByRole('listitem');
    const names = () => rows().map((r) => r.querySelector('.truncate')!.textContent);
    const stored = () => (JSON.parse(localStorage.getItem(presetStorageKey(KEY))!) as { name: string; isFavorite: boolean }[]).map((p) => [p.name, p.isFavorite]);

    fireEvent.click(within(rows()[0]).getByTitle('Delete this saved filter'), { detail: 1 });
    expect(names()).toEqual(['b', 'c']);
    fireEvent.click(within(rows()[0]).getByTitle('Delete this saved filter'), { detail: 2 });
    expect(names()).toEqual(['b', 'c']);

    fireEvent.click(within(rows()[1]).getByTitle('Add to favorites'), { detail: 1 });
    expect(names()).toEqual(['c', 'b']);
    fireEvent.click(within(rows()[1]).getByTitle('Add to favorites'), { detail: 2 });
    expect(stored()).toEqual([['b', false], ['c', true]]);
  });
});
