import { describe, expect, it, vi } from 'vitest';
import { act, render, screen } from '@testing-library/react';
import { lazy } from 'react';

// The module's "painted" state is per page: a fresh copy for each test.
async function freshModule() {
  vi.resetModules();
  return import('./afterFirstPaint');
}

describe('AfterFirstPaint', () => {
  it('draws the fallback without asking for the later part until the first screen is painted, then the part', async () => {
    const { AfterFirstPaint, firstScreenCommitted } = await freshModule();
    const load = vi.fn(async () => ({ default: () => <span>later part</span> }));
    const Later = lazy(load);
    render(
      <AfterFirstPaint fallback={<span>first screen</span>}>
        <Later />
      </AfterFirstPaint>,
    );
    expect(screen.getByText('first screen')).toBeInTheDocument();
    expect(load).not.toHaveBeenCalled();

    firstScreenCommitted();
    expect(await screen.findByText('later part')).toBeInTheDocument();
    expect(screen.queryByText('first screen')).toBeNull();
    expect(load).toHaveBeenCalledTimes(1);
  });

  it('drawn after the first paint, shows the part at once (its fallback only while its code loads)', async () => {
    const { AfterFirstPaint, firstPaintDone, firstScreenCommitted } = await freshModule();
    firstScreenCommitted();
    await act(() => firstPaintDone());
    const Ready = () => <span>ready part</span>;
    render(
      <AfterFirstPaint fallback={<span>first screen</span>}>
        <Ready />
      </AfterFirstPaint>,
    );
    expect(screen.getByText('ready part')).toBeInTheDocument();
    expect(screen.queryByText('first screen')).toBeNull();
  });
});
