import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, render, screen } from '@testing-library/react';
import { notifyError, notifySuccess, useNotificationStore } from './notificationStore';
import { useCopyPillStore } from './copyPillStore';
import { ToastStack } from '../components/notifications/ToastStack';
import { CopyPill } from '../components/notifications/CopyPill';

const list = () => useNotificationStore.getState().notifications;

beforeEach(() => {
  vi.useFakeTimers();
  useNotificationStore.getState().clearAll();
  useCopyPillStore.setState({ message: null, isError: false, counter: 0 });
});
afterEach(() => vi.useRealTimers());

describe('notifications', () => {
  it('the same error twice within 2 s shows one card; 2.1 s after the first, a second', () => {
    const a = notifyError('Query failed', 'syntax error');
    vi.advanceTimersByTime(1000);
    expect(notifyError('Query failed', 'syntax error')).toBe(a);
    expect(list()).toHaveLength(1);
    vi.advanceTimersByTime(1100);
    expect(notifyError('Query failed', 'syntax error')).not.toBe(a);
    expect(list()).toHaveLength(2);
  });

  it('same title with different messages both show; missing equals missing', () => {
    notifySuccess('Saved', 'one');
    notifySuccess('Saved', 'two');
    const a = notifySuccess('Saved');
    expect(notifySuccess('Saved')).toBe(a);
    expect(list()).toHaveLength(3);
  });

  it('default durations and dismissible; removal after the duration', () => {
    notifySuccess('ok');
    notifyError('bad', undefined, 'try again');
    expect(list().map((n) => [n.type, n.duration, n.dismissible])).toEqual([
      ['success', 4000, true],
      ['error', 10000, true],
    ]);
    expect(list()[1].hint).toBe('try again');
    expect(list()[0].id).toMatch(/^notification-/);
    vi.advanceTimersByTime(4000);
    expect(list().map((n) => n.title)).toEqual(['bad']);
    vi.advanceTimersByTime(6000);
    expect(list()).toHaveLength(0);
  });

  it('the 51st pushes out the oldest, whose timer no longer fires', () => {
    const add = useNotificationStore.getState().addNotification;
    const first = add({ type: 'info', title: 'n0', duration: 100 });
    for (let i = 1; i <= 50; i++) add({ type: 'info', title: `n${i}`, duration: 0 });
    expect(list()).toHaveLength(50);
    expect(list().some((n) => n.id === first)).toBe(false);
    const remove = vi.spyOn(useNotificationStore.getState(), 'removeNotification');
    vi.advanceTimersByTime(200);
    expect(remove).not.toHaveBeenCalled();
    expect(list()).toHaveLength(50);
  });

  it('clearByType removes only that type', () => {
    notifySuccess('a');
    notifyError('b');
    useNotificationStore.getState().clearByType('success');
    expect(list().map((n) => n.title)).toEqual(['b']);
  });

  it('the stack draws nothing when empty; a duration-0 card has no progress bar and stays', () => {
    const { container } = render(<ToastStack />);
    expect(container).toBeEmptyDOMElement();
    act(() => {
      useNotificationStore.getState().addNotification({ type: 'warning', title: 'Sticky', duration: 0 });
      notifySuccess('Timed', 'msg');
    });
    expect(screen.getByRole('region', { name: 'Notifications' })).toBeInTheDocument();
    const cards = screen.getAllByTestId('toast');
    expect(cards).toHaveLength(2);
    expect(cards[0].querySelector('[data-testid="toast-progress"]')).toBeNull();
    expect(cards[1].querySelector('[data-testid="toast-progress"]')).not.toBeNull();
    act(() => vi.advanceTimersByTime(60_000));
    expect(screen.getAllByTestId('toast')).toHaveLength(1);
    act(() => screen.getByRole('button', { name: 'Dismiss notification' }).click());
    expect(screen.getAllByTestId('toast')).toHaveLength(1); // slides out for 200 ms first
    act(() => vi.advanceTimersByTime(200));
    expect(screen.queryAllByTestId('toast')).toHaveLength(0);
  });
});

describe('dismissing a card', () => {
  it('the second click of a double click does not dismiss the card that moved into its place', () => {
    notifyError('Connection lost', 'server closed the connection');
    notifySuccess('Saved');
    render(<ToastStack />);
    const closeOf = (title: string) => screen.getAllByTestId('toast').find((t) => t.textContent?.includes(title))!.querySelector('button[aria-label="Dismiss notification"]')!;
    act(() => closeOf('Saved').dispatchEvent(new MouseEvent('click', { bubbles: true, detail: 1 })));
    act(() => void vi.advanceTimersByTime(250));
    expect(list().map((n) => n.title)).toEqual(['Connection lost']);
    // The error's card has slid down to where the pointer is.
    act(() => closeOf('Connection lost').dispatchEvent(new MouseEvent('click', { bubbles: true, detail: 2 })));
    act(() => void vi.advanceTimersByTime(250));
    expect(list().map((n) => n.title)).toEqual(['Connection lost']);
    act(() => closeOf('Connection lost').dispatchEvent(new MouseEvent('click', { bubbles: true, detail: 1 })));
    act(() => void vi.advanceTimersByTime(250));
    expect(list()).toEqual([]);
  });
});

describe('copy pill', () => {
  it('showCopied twice within 1.5 s keeps the pill for 1.5 s after the second call', () => {
    render(<CopyPill />);
    act(() => useCopyPillStore.getState().showCopied());
    expect(screen.getByTestId('copy-pill')).toHaveTextContent('Copied!');
    act(() => vi.advanceTimersByTime(1000));
    act(() => useCopyPillStore.getState().showCopied());
    act(() => vi.advanceTimersByTime(1400));
    expect(screen.getByTestId('copy-pill')).toBeInTheDocument();
    act(() => vi.advanceTimersByTime(100 + 150));
    expect(screen.queryByTestId('copy-pill')).toBeNull();
    expect(useCopyPillStore.getState().message).toBeNull();
  });

  it('defaults of the four shows', () => {
    const p = useCopyPillStore.getState();
    p.showPill();
    expect(useCopyPillStore.getState()).toMatchObject({ message: 'Done!', isError: false });
    p.showPillError();
    expect(useCopyPillStore.getState()).toMatchObject({ message: 'Something went wrong', isError: true });
    p.showCopyFailed();
    expect(useCopyPillStore.getState()).toMatchObject({ message: 'Copy failed', isError: true, counter: 3 });
    p.showCopied('Key copied');
    expect(useCopyPillStore.getState()).toMatchObject({ message: 'Key copied', isError: false });
    p.clear();
    expect(useCopyPillStore.getState().message).toBeNull();
  });
});
