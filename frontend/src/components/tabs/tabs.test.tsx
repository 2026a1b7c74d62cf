import { describe, expect, it } from 'vitest';
import { fireEvent, render, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { initialAppData, useAppStore, type Tab } from '../../stores/appStore';
import type { ConnectionInfo } from '../../types';
import { TabActiveProvider, useActiveTabKeydown } from './TabActive';
import { groupTabsByWorkspace, moveId, tabKindLabel, tabLabel, tabLabelParts } from './tabModel';
import { ReopenButton, TabBar } from './TabBar';

const conn = (id: string) => ({ id, name: id }) as ConnectionInfo;
const tabs: Tab[] = [
  { type: 'table', data: { id: 't1', connectionId: 'b', tableName: 'orders', schema: 'public', isLoading: true } },
  { type: 'query', data: { id: 'q1', connectionId: 'a', title: 'Report', query: '', isExecuting: false } },
  { type: 'diagram', data: { id: 'd1', connectionId: 'b', title: 'ER: public' } },
  { type: 'aggregation', data: { id: 'g1', connectionId: 'gone', database: 'x', collection: 'events', title: 'Agg: events' } },
];

describe('tab model', () => {
  it('workspaces follow their first tab; tabs of unknown connections are left out', () => {
    const groups = groupTabsByWorkspace(tabs, [conn('a'), conn('b')]);
    expect(groups.map((g) => [g.connection.id, g.tabs.map((t) => t.data.id)])).toEqual([
      ['b', ['t1', 'd1']],
      ['a', ['q1']],
    ]);
  });

  it.each([
    [tabs[0], { prefix: 'public', leaf: 'orders' }, 'Table', 'public.orders'],
    [tabs[1], { leaf: 'Report' }, 'Query', 'Report'],
    [tabs[2], { prefix: 'ER', leaf: 'all' }, 'Diagram', 'ER: public'],
    [tabs[3], { prefix: 'events', leaf: 'aggregation' }, 'Aggregation', 'Agg: events'],
  ])('labels of %#', (tab, parts, kind, label) => {
    expect(tabLabelParts(tab)).toEqual(parts);
    expect(tabKindLabel(tab)).toBe(kind);
    expect(tabLabel(tab)).toBe(label);
  });

  it.each([
    [['a', 'b', 'c'], 'a', 'c', ['b', 'c', 'a']],
    [['a', 'b', 'c'], 'c', 'a', ['c', 'a', 'b']],
    [['a', 'b'], 'a', 'a', null],
    [['a', 'b'], 'a', 'z', null],
  ])('moveId(%j, %s, %s)', (ids, from, to, expected) => {
    expect(moveId(ids, from, to)).toEqual(expected);
  });
});

function KeyCounter({ log }: { log: string[] }) {
  useActiveTabKeydown((event) => log.push(event.key));
  return null;
}

describe('active-tab key gate', () => {
  it('a hidden view hears no keys; it hears them again once shown', () => {
    const shown: string[] = [];
    const hidden: string[] = [];
    const view = render(
      <>
        <TabActiveProvider active>
          <KeyCounter log={shown} />
        </TabActiveProvider>
        <TabActiveProvider active={false}>
          <KeyCounter log={hidden} />
        </TabActiveProvider>
      </>,
    );
    fireEvent.keyDown(window, { key: 'F5' });
    expect(shown).toEqual(['F5']);
    expect(hidden).toEqual([]);
    view.rerender(
      <>
        <TabActiveProvider active={false}>
          <KeyCounter log={shown} />
        </TabActiveProvider>
        <TabActiveProvider active>
          <KeyCounter log={hidden} />
        </TabActiveProvider>
      </>,
    );
    fireEvent.keyDown(window, { key: 'Enter' });
    expect(shown).toEqual(['F5']);
    expect(hidden).toEqual(['Enter']);
  });
});

describe('tab strip overflow', () => {
  it('is measured again when the tabs it shows change, not when a tab only runs', () => {
    let reads = 0;
    let width = 100;
    const scrollWidth = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'scrollWidth');
    const clientWidth = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'clientWidth');
    Object.defineProperty(HTMLElement.prototype, 'scrollWidth', { configurable: true, get: () => (reads++, width) });
    Object.defineProperty(HTMLElement.prototype, 'clientWidth', { configurable: true, get: () => 100 });
    try {
      const connection = { id: 'a', name: 'a', driver: 'postgresql' } as ConnectionInfo;
      const query = (data: Partial<Extract<Tab, { type: 'query' }>['data']>): Tab => ({ type: 'query', data: { id: 'q1', connectionId: 'a', title: 'Report', query: '', isExecuting: false, ...data } });
      const view = render(<TabBar workspace={{ connection, tabs: [query({})] }} singleWorkspace />);
      const first = reads;
      expect(first).toBeGreaterThan(0);
      // A run: the tab's data changes at every step, its label does not.
      view.rerender(<TabBar workspace={{ connection, tabs: [query({ isExecuting: true })] }} singleWorkspace />);
      view.rerender(<TabBar workspace={{ connection, tabs: [query({ isExecuting: false, result: { columns: [], rows: [], affectedRows: 0, executionTimeMs: 1, query: '' } })] }} singleWorkspace />);
      expect(reads).toBe(first);
      expect(view.queryByRole('button', { name: 'Show all tabs in this workspace' })).toBeNull();
      // A tab more, now wider than the strip: measured, and the overflow shows.
      width = 400;
      view.rerender(<TabBar workspace={{ connection, tabs: [query({}), query({ id: 'q2', title: 'Second' })] }} singleWorkspace />);
      expect(reads).toBeGreaterThan(first);
      expect(view.getByRole('button', { name: 'Show all tabs in this workspace' })).toBeTruthy();
    } finally {
      if (scrollWidth) Object.defineProperty(HTMLElement.prototype, 'scrollWidth', scrollWidth);
      if (clientWidth) Object.defineProperty(HTMLElement.prototype, 'clientWidth', clientWidth);
    }
  });
});

describe('closing tabs by their buttons', () => {
  const connection = { id: 'a', name: 'a', driver: 'postgresql' } as ConnectionInfo;
  const query = (id: string): Tab => ({ type: 'query', data: { id, connectionId: 'a', title: id, query: '', isExecuting: false } });
  const open = () => useAppStore.getState().tabs.map((t) => t.data.id);

  it('the later clicks of a double click do not close the neighbour that slid under the pointer', () => {
    useAppStore.setState({ ...initialAppData(), tabs: ['one', 'two', 'three'].map(query), activeTabId: 'one' });
    const Bar = () => <TabBar workspace={{ connection, tabs: useAppStore((s) => s.tabs) }} singleWorkspace />;
    const view = render(<Bar />);
    fireEvent.click(view.getByRole('button', { name: 'Close one' }), { detail: 1 });
    expect(open()).toEqual(['two', 'three']);
    // The second click lands where 'one' was: on 'two's close button now.
    fireEvent.click(view.getByRole('button', { name: 'Close two' }), { detail: 2 });
    fireEvent.click(view.getByRole('button', { name: 'Close two' }), { detail: 3 });
    expect(open()).toEqual(['two', 'three']);
    // A click of its own, or one from the keyboard, still closes.
    fireEvent.click(view.getByRole('button', { name: 'Close two' }), { detail: 0 });
    expect(open()).toEqual(['three']);
    fireEvent.click(view.getByRole('button', { name: 'Close three' }), { detail: 1 });
    expect(open()).toEqual([]);
  });

  it.each(['{Enter}', ' '])('%j on a focused close button closes its tab, not only activates it', async (key) => {
    useAppStore.setState({ ...initialAppData(), tabs: ['one', 'two'].map(query), activeTabId: 'two' });
    const Bar = () => <TabBar workspace={{ connection, tabs: useAppStore((s) => s.tabs) }} singleWorkspace />;
    const view = render(<Bar />);
    const user = userEvent.setup();
    view.getByRole('button', { name: 'Close one' }).focus();
    await user.keyboard(key);
    expect(open()).toEqual(['two']);
    expect(useAppStore.getState().activeTabId).toBe('two');
  });

  it('a double click on the reopen button reopens one tab', () => {
    useAppStore.setState({ ...initialAppData(), tabs: ['one', 'two', 'three'].map(query), activeTabId: 'one' });
    useAppStore.getState().removeTab('two');
    useAppStore.getState().removeTab('three');
    const view = render(<ReopenButton withLabel />);
    const button = view.getByRole('button', { name: 'Reopen last closed tab' });
    fireEvent.click(button, { detail: 1 });
    fireEvent.click(button, { detail: 2 });
    expect(open()).toEqual(['one', 'three']);
    fireEvent.click(button, { detail: 0 });
    expect(open()).toEqual(['one', 'two', 'three']);
  });

  it('a double middle click closes one tab', () => {
    useAppStore.setState({ ...initialAppData(), tabs: ['one', 'two'].map(query), activeTabId: 'one' });
    const Bar = () => <TabBar workspace={{ connection, tabs: useAppStore((s) => s.tabs) }} singleWorkspace />;
    const view = render(<Bar />);
    const tab = (name: string) => view.getAllByTestId('tab').find((t) => t.getAttribute('data-tab-id') === name)!;
    fireEvent(tab('one'), new MouseEvent('auxclick', { bubbles: true, button: 1, detail: 1 }));
    fireEvent(tab('two'), new MouseEvent('auxclick', { bubbles: true, button: 1, detail: 2 }));
    expect(open()).toEqual(['two']);
  });

  it('the all-tabs menu closes one tab per double click too', () => {
    const scrollWidth = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'scrollWidth');
    Object.defineProperty(HTMLElement.prototype, 'scrollWidth', { configurable: true, get: () => 400 });
    try {
      useAppStore.setState({ ...initialAppData(), tabs: ['one', 'two', 'three'].map(query), activeTabId: 'one' });
      const Bar = () => <TabBar workspace={{ connection, tabs: useAppStore((s) => s.tabs) }} singleWorkspace />;
      const view = render(<Bar />);
      fireEvent.click(view.getByRole('button', { name: 'Show all tabs in this workspace' }));
      const menu = view.getByRole('menu');
      fireEvent.click(within(menu).getByRole('button', { name: 'Close one' }), { detail: 1 });
      fireEvent.click(within(menu).getByRole('button', { name: 'Close two' }), { detail: 2 });
      expect(open()).toEqual(['two', 'three']);
    } finally {
      if (scrollWidth) Object.defineProperty(HTMLElement.prototype, 'scrollWidth', scrollWidth);
    }
  });
});
