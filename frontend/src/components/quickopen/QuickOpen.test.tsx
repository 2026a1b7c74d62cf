import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import type { ConnectionInfo, DatabaseObject } from '../../types';
import { connectionService } from '../../services';
import { useAppStore } from '../../stores/appStore';
import { QuickOpen } from './QuickOpen';

const shop = { id: 'shop', name: 'Shop', driver: 'postgresql', host: 'localhost', port: 5432, database: 'shop', isConnected: true, capabilities: { hasSql: true, hasErDiagram: true }, sortOrder: 0 } as ConnectionInfo;
const tables: DatabaseObject[] = [...['orders', 'order_items', 'users', 'user_roles', 'invoices'].map((name) => ({ name, schema: 'public', objectType: 'table' as const }))];

const rows = () => screen.getAllByTestId('quick-open-row');
const tableRows = () => within(screen.getByRole('group', { name: 'Tables' })).getAllByRole('option');
const type = (text: string) => act(() => void fireEvent.change(screen.getByRole('textbox', { name: 'Quick open search' }), { target: { value: text } }));

describe('QuickOpen list', () => {
  const scrollIntoView = vi.fn();
  beforeEach(() => {
    Element.prototype.scrollIntoView = scrollIntoView;
    scrollIntoView.mockReset();
    useAppStore.setState({ connections: [shop], activeConnectionId: 'shop', tabs: [], activeTabId: null, schemas: [{ name: 'public', tables: [], views: [] }], databaseObjects: tables, connectionCache: new Map() });
  });
  afterEach(() => {
    delete (Element.prototype as Partial<Element>).scrollIntoView;
    vi.restoreAllMocks();
  });

  it('a keystroke that brings other entries redraws the rows in place, in the ranked order', () => {
    render(<QuickOpen open onOpenChange={() => {}} />);
    type('order');
    const before = tableRows();
    expect(before.map((r) => r.textContent)).toEqual(['order_itemspublic · Table', 'orderspublic · Table']);
    type('user');
    const after = tableRows();
    expect(after.map((r) => r.textContent)).toEqual(['user_rolespublic · Table', 'userspublic · Table']);
    // The same elements, holding the new entries' texts.
    expect(after[0]).toBe(before[0]);
    expect(after[1]).toBe(before[1]);
  });

  it('the first key into an empty box, and emptying it, redraw the sample rows as tables and back', () => {
    render(<QuickOpen open onOpenChange={() => {}} />);
    const sampleRows = () => within(screen.getByRole('group', { name: 'Sample' })).getAllByRole('option');
    const sample = sampleRows();
    type('user');
    expect(tableRows().map((r) => r.textContent)).toEqual(['user_rolespublic · Table', 'userspublic · Table']);
    expect(tableRows()[0]).toBe(sample[0]);
    type('');
    expect(sampleRows()[0]).toBe(sample[0]);
  });

  it('a section that takes the place of another at the top redraws its rows in place', () => {
    // Enough saved connections to fill the rows drawn first, so that the tables below are not drawn.
    const saved = Array.from({ length: 17 }, (_, i) => ({ ...shop, id: `shop-${i}`, name: `Shop ${i}`, isConnected: false }));
    useAppStore.setState({ connections: [shop, ...saved] });
    render(<QuickOpen open onOpenChange={() => {}} />);
    type('shop');
    expect(screen.getAllByRole('group').map((g) => g.getAttribute('aria-label'))).toEqual(['Connections']);
    const first = rows()[0];
    type('order');
    expect(screen.getAllByRole('group').map((g) => g.getAttribute('aria-label'))).toEqual(['Tables']);
    expect(tableRows()[0]).toBe(first);
    expect(first.textContent).toBe('order_itemsShop · public · Table');
  });

  it('typing at the top of the list scrolls nothing; moving the active row brings it into view', () => {
    render(<QuickOpen open onOpenChange={() => {}} />);
    type('o');
    type('or');
    expect(scrollIntoView).not.toHaveBeenCalled();
    const box = screen.getByRole('textbox', { name: 'Quick open search' });
    act(() => void fireEvent.keyDown(box, { key: 'ArrowDown' }));
    expect(rows()[1]).toHaveAttribute('aria-selected', 'true');
    expect(scrollIntoView).toHaveBeenCalledTimes(1);
    expect(scrollIntoView.mock.contexts[0]).toBe(rows()[1]);
    // The list was scrolled (by the wheel, say): the first row is brought back into view.
    const list = screen.getByRole('listbox', { name: 'Results' });
    let top = 40;
    Object.defineProperty(list, 'scrollTop', { get: () => top, configurable: true });
    scrollIntoView.mockImplementation(() => (top = 0));
    fireEvent.scroll(list);
    type('ord');
    expect(rows()[0]).toHaveAttribute('aria-selected', 'true');
    expect(scrollIntoView).toHaveBeenCalledTimes(2);
    expect(scrollIntoView.mock.contexts[1]).toBe(rows()[0]);
  });

  it('Enter opens the active row of the rows drawn in place', () => {
    const openTableTab = vi.spyOn(useAppStore.getState(), 'openTableTab').mockImplementation(() => 'tab');
    const onOpenChange = vi.fn();
    render(<QuickOpen open onOpenChange={onOpenChange} />);
    type('order');
    type('user');
    act(() => void fireEvent.keyDown(screen.getByRole('textbox', { name: 'Quick open search' }), { key: 'ArrowDown' }));
    act(() => void fireEvent.keyDown(screen.getByRole('textbox', { name: 'Quick open search' }), { key: 'Enter' }));
    expect(openTableTab).toHaveBeenCalledWith('shop', 'users', 'public');
    expect(onOpenChange).toHaveBeenCalledWith(false);
  });

  describe('while the list still shows an older text', () => {
    const actEnvironment = globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean };
    const wasAct = actEnvironment.IS_REACT_ACT_ENVIRONMENT;
    afterEach(() => {
      actEnvironment.IS_REACT_ACT_ENVIRONMENT = wasAct;
    });
    // Urgent renders run in microtasks; the deferred list's render waits for a task of its own.
    // Events are sent as the browser sends them: the testing library's would wait for every render.
    const urgentRenders = async () => {
      for (let i = 0; i < 20; i++) await Promise.resolve();
    };
    const typeNow = (box: HTMLInputElement, text: string) => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(box, text);
      box.dispatchEvent(new Event('input', { bubbles: true }));
    };
    const keyNow = (box: HTMLElement, key: string) => box.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));

    it.each([
      ['Enter alone opens the best row of the text typed', [], 'users'],
      ['Enter after moving to a shown row opens that row', ['ArrowDown'], 'users'],
      ['Enter after moving down and back opens the shown row', ['ArrowDown', 'ArrowUp'], 'user_roles'],
    ])('%s', async (_name, moves, opened) => {
      const openTableTab = vi.spyOn(useAppStore.getState(), 'openTableTab').mockImplementation(() => 'tab');
      render(<QuickOpen open onOpenChange={() => {}} />);
      type('user');
      expect(tableRows().map((r) => r.textContent)).toEqual(['user_rolespublic · Table', 'userspublic · Table']);
      actEnvironment.IS_REACT_ACT_ENVIRONMENT = false;
      const box = screen.getByRole<HTMLInputElement>('textbox', { name: 'Quick open search' });
      typeNow(box, 'users');
      await urgentRenders();
      for (const key of moves) {
        keyNow(box, key);
        await urgentRenders();
      }
      expect(screen.getByRole('listbox', { name: 'Results' })).toHaveAttribute('data-query', 'user');
      keyNow(box, 'Enter');
      expect(openTableTab.mock.calls).toEqual([['shop', opened, 'public']]);
    });
  });

  it('a connect answered after its connection was deleted leaves the deleted connection alone and closes its session', async () => {
    const other = { ...shop, id: 'other', name: 'Other', isConnected: false };
    useAppStore.setState({ connections: [shop, other] });
    let answer: (info: ConnectionInfo) => void = () => {};
    vi.spyOn(connectionService, 'connect').mockImplementation(() => new Promise((resolve) => (answer = resolve)));
    const disconnect = vi.spyOn(connectionService, 'disconnect').mockResolvedValue(true);
    const onOpenChange = vi.fn();
    const view = render(<QuickOpen open onOpenChange={onOpenChange} />);
    type('other');
    act(() => void fireEvent.keyDown(screen.getByRole('textbox', { name: 'Quick open search' }), { key: 'Enter' }));
    // Closed with Escape, then deleted in the sidebar while the connect is under way.
    act(() => void fireEvent.keyDown(window, { key: 'Escape' }));
    view.unmount();
    act(() => useAppStore.getState().removeConnection('other'));
    await act(async () => answer({ ...other, isConnected: true }));
    expect(useAppStore.getState().activeConnectionId).toBe('shop');
    expect(disconnect).toHaveBeenCalledWith('other');
  });

  it('a connect failing after its connection was deleted raises no notice for it', async () => {
    const { useNotificationStore } = await import('../../stores/notificationStore');
    const other = { ...shop, id: 'other', name: 'Other', isConnected: false };
    useAppStore.setState({ connections: [shop, other] });
    let fail: (error: unknown) => void = () => {};
    vi.spyOn(connectionService, 'connect').mockImplementation(() => new Promise((_resolve, reject) => (fail = reject)));
    const view = render(<QuickOpen open onOpenChange={() => {}} />);
    type('other');
    act(() => void fireEvent.keyDown(screen.getByRole('textbox', { name: 'Quick open search' }), { key: 'Enter' }));
    act(() => void fireEvent.keyDown(window, { key: 'Escape' }));
    view.unmount();
    act(() => useAppStore.getState().removeConnection('other'));
    const before = useNotificationStore.getState().notifications.length;
    await act(async () => fail({ message: 'Connection not found' }));
    expect(useNotificationStore.getState().notifications.slice(before)).toEqual([]);
  });

  it('a function opens a query naming it quoted, case and all, with its arguments', () => {
    useAppStore.setState({ databaseObjects: [{ name: 'RecalcTotals(o integer)', schema: 'Sales Dept', objectType: 'function' }] });
    const openQueryTab = vi.spyOn(useAppStore.getState(), 'openQueryTab').mockImplementation(() => 'tab');
    render(<QuickOpen open onOpenChange={() => {}} />);
    type('recalc');
    act(() => void fireEvent.keyDown(screen.getByRole('textbox', { name: 'Quick open search' }), { key: 'Enter' }));
    expect(openQueryTab).toHaveBeenCalledWith('shop', 'RecalcTotals', 'SELECT * FROM "Sales Dept"."RecalcTotals"(o integer);', true);
  });

  it('draws the rows the panel can show first, and the rest once the list scrolls or the active row goes there', () => {
    const many = Array.from({ length: 40 }, (_, i) => ({ name: `orders_${String(i).padStart(2, '0')}`, schema: 'public', objectType: 'table' as const }));
    useAppStore.setState({ databaseObjects: many });
    render(<QuickOpen open onOpenChange={() => {}} />);
    type('orders');
    expect(tableRows().map((r) => r.textContent?.slice(0, 9))).toEqual(many.slice(0, 16).map((o) => o.name));
    expect(screen.getByTestId('quick-open-rows-not-drawn')).toBeInTheDocument();
    fireEvent.scroll(screen.getByRole('listbox', { name: 'Results' }));
    expect(tableRows()).toHaveLength(40);
    expect(screen.queryByTestId('quick-open-rows-not-drawn')).toBeNull();

    // A new text draws the first rows again; Arrow Up from the first row wraps to the last one, drawn.
    type('orders_');
    expect(tableRows()).toHaveLength(16);
    const box = screen.getByRole('textbox', { name: 'Quick open search' });
    act(() => void fireEvent.keyDown(box, { key: 'ArrowUp' }));
    const drawn = rows();
    expect(drawn.length).toBeGreaterThanOrEqual(40);
    const active = drawn.filter((r) => r.getAttribute('aria-selected') === 'true');
    expect(active.map((r) => r.textContent?.slice(0, 9))).toEqual([drawn[drawn.length - 1].textContent?.slice(0, 9)]);
    expect(scrollIntoView.mock.contexts.at(-1)).toBe(drawn[drawn.length - 1]);
  });
});
