import { describe, expect, it, vi } from 'vitest';
import { render } from '@testing-library/react';
import { useRef } from 'react';
import { useModalFocus } from './useModalFocus';

function Card({ onEscape }: { onEscape: () => void }) {
  const ref = useRef<HTMLDivElement>(null);
  useModalFocus(ref, true, onEscape);
  return (
    <div ref={ref} data-testid="card">
      <button type="button">Delete</button>
    </div>
  );
}

const pressEscape = () => {
  const event = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
  document.body.dispatchEvent(event);
  return event;
};

describe('useModalFocus', () => {
  it('takes Escape while its card is shown', () => {
    const onEscape = vi.fn();
    render(<Card onEscape={onEscape} />);
    expect(pressEscape().defaultPrevented).toBe(true);
    expect(onEscape).toHaveBeenCalledTimes(1);
  });

  // React removes a closed card from the document before it runs its effects' clean-ups, which
  // a busy page runs later: an Escape in between belongs to what is under the card.
  it('leaves Escape to what is under it once its card has left the document', () => {
    const onEscape = vi.fn();
    const { getByTestId } = render(<Card onEscape={onEscape} />);
    const card = getByTestId('card');
    const parent = card.parentNode!;
    card.remove();
    expect(pressEscape().defaultPrevented).toBe(false);
    expect(onEscape).not.toHaveBeenCalled();
    parent.appendChild(card); // for the unmount
  });
});
