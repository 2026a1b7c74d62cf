import { act, fireEvent, render, screen } from '@testing-library/react';
import { beforeAll, describe, expect, it, vi } from 'vitest';
import type { ERDiagramData } from '../../types';
import { schemaService } from '../../services/schemaService';
import { ERDiagram } from './ERDiagram';

beforeAll(() => {
  // jsdom has no layout: the canvas simply never reports a size.
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
});

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const diagram = (...names: string[]): ERDiagramData => ({
  tables: names.map((name, i) => ({ name, schema: 'app', columns: [], primaryKey: [], position: { x: 80 + 440 * i, y: 80 } })),
  relationships: [{ id: 'r1', name: 'r1', fromTable: names[0], fromColumns: ['a'], toTable: 'elsewhere', toColumns: ['b'] }],
});

describe('ER diagram loading', () => {
  it('drops the replies of superseded requests, failures included', async () => {
    const first = deferred<ERDiagramData>();
    const second = deferred<ERDiagramData>();
    const spy = vi.spyOn(schemaService, 'getERDiagram').mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);
    const view = render(<ERDiagram connectionId="c1" />);
    view.rerender(<ERDiagram connectionId="c2" />);
    await act(async () => second.resolve(diagram('mine')));
    await act(async () => first.reject(new Error('old connection went away')));
    expect(spy).toHaveBeenLastCalledWith('c2', undefined);
    expect(screen.getByRole('button', { name: 'Table mine in schema app' })).toBeInTheDocument();
    expect(screen.queryByText('old connection went away')).not.toBeInTheDocument();
    // The relationship to a table that is not drawn counts, but draws no arrow.
    expect(screen.getByTestId('er-counts')).toHaveTextContent('1 tables • 1 relationships');
    expect(document.querySelectorAll('[data-testid="er-arrows"] path[marker-end]')).toHaveLength(0);
  });

  it.each([
    ['the failure message', new Error('Failed to get ER diagram: not connected'), 'Failed to get ER diagram: not connected'],
    ['a fixed text when the failure says nothing', new Error(''), 'Failed to load diagram'],
  ])('a failed load shows %s with Retry', async (_, failure, text) => {
    const spy = vi.spyOn(schemaService, 'getERDiagram').mockRejectedValueOnce(failure).mockResolvedValueOnce({ tables: [], relationships: [] });
    render(<ERDiagram connectionId="c1" />);
    expect(await screen.findByText(text)).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    expect(await screen.findByText('No tables found in this schema')).toBeInTheDocument();
    expect(screen.queryByText('ER Diagram')).not.toBeInTheDocument();
    expect(spy).toHaveBeenCalledTimes(2);
  });

  it('draws a key into another schema\'s table to no box of this schema, whatever the box is named', async () => {
    const tables = ['orders', 'billing.accounts', 'users'].map((name, i) => ({ name, schema: 'app', columns: [], primaryKey: [], position: { x: 80 + 440 * i, y: 80 } }));
    vi.spyOn(schemaService, 'getERDiagram').mockResolvedValueOnce({
      tables,
      relationships: [
        { id: 'cross', name: 'cross', fromTable: 'orders', fromColumns: ['account_id'], toTable: 'billing.accounts', toSchema: 'billing', toColumns: ['id'] },
        { id: 'local', name: 'local', fromTable: 'orders', fromColumns: ['user_id'], toTable: 'users', toSchema: 'app', toColumns: ['id'] },
      ],
    });
    render(<ERDiagram connectionId="c1" schema="app" />);
    const box = await screen.findByRole('button', { name: 'Table billing.accounts in schema app' });
    expect(screen.getByTestId('er-counts')).toHaveTextContent('3 tables • 2 relationships');
    expect(document.querySelectorAll('[data-testid="er-arrows"] path[marker-end]')).toHaveLength(1);
    // Selecting the table of the same name relates it to nothing.
    fireEvent.click(box);
    expect(box).toHaveAttribute('aria-pressed', 'true');
    expect(screen.getByRole('button', { name: 'Table orders in schema app' })).toHaveClass('opacity-20');
  });
});
