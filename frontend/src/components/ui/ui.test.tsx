import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, renderHook, screen } from '@testing-library/react';
import { useRef } from 'react';
import { Button, ConfirmDialog, DbIcon, Input, SelectAllCheckbox, Skeleton, SkeletonGroup, selectAllTooltip } from './index';
import { useClickOutside } from '../../hooks/useClickOutside';
import { useLatest } from '../../hooks/useLatest';

function confirm(props: Partial<Parameters<typeof ConfirmDialog>[0]> = {}) {
  const onConfirm = vi.fn();
  const onCancel = vi.fn();
  render(<ConfirmDialog isOpen title="Delete connection?" message="It goes for good." onConfirm={onConfirm} onCancel={onCancel} {...props} />);
  return { onConfirm, onCancel };
}

describe('ConfirmDialog', () => {
  it('nothing while closed', () => {
    render(<ConfirmDialog isOpen={false} title="x" onConfirm={() => {}} onCancel={() => {}} />);
    expect(screen.queryByRole('alertdialog')).toBeNull();
  });

  it('Escape, a backdrop click and Enter/Space on the focused backdrop cancel; a click inside does not', () => {
    const { onCancel, onConfirm } = confirm({ warning: 'Careful' });
    fireEvent.click(screen.getByRole('alertdialog'));
    expect(onCancel).not.toHaveBeenCalled();
    fireEvent.keyDown(document, { key: 'Escape' });
    fireEvent.click(screen.getByTestId('confirm-dialog-backdrop'));
    fireEvent.keyDown(screen.getByTestId('confirm-dialog-backdrop'), { key: 'Enter' });
    fireEvent.keyDown(screen.getByTestId('confirm-dialog-backdrop'), { key: ' ' });
    expect(onCancel).toHaveBeenCalledTimes(4);
    expect(screen.getByRole('alert')).toHaveTextContent('Careful');
    fireEvent.keyDown(screen.getByRole('alertdialog'), { key: 'Enter' });
    expect(onConfirm).not.toHaveBeenCalled(); // no key confirms
    fireEvent.click(screen.getByRole('button', { name: 'Confirm' }));
    expect(onConfirm).toHaveBeenCalledOnce();
  });

  it('takes the focus, keeps it inside, hears Escape before the view behind does, and gives the focus back', () => {
    const onCancel = vi.fn();
    function Host({ open }: { open: boolean }) {
      return (
        <>
          {/* Stands for a code editor that handles Escape itself and lets nothing through. */}
          <textarea aria-label="editor" onKeyDown={(e) => e.stopPropagation()} />
          <ConfirmDialog isOpen={open} title="Drop it?" onConfirm={() => {}} onCancel={onCancel} />
        </>
      );
    }
    const { rerender } = render(<Host open={false} />);
    const editor = screen.getByRole('textbox', { name: 'editor' });
    editor.focus();
    rerender(<Host open />);
    const cancel = screen.getByRole('button', { name: 'Cancel' });
    const confirmButton = screen.getByRole('button', { name: 'Confirm' });
    expect(document.activeElement).toBe(cancel);
    // Tab and Shift+Tab cycle within the card; focus moved behind it comes back.
    fireEvent.keyDown(cancel, { key: 'Tab' });
    expect(document.activeElement).toBe(confirmButton);
    fireEvent.keyDown(confirmButton, { key: 'Tab' });
    expect(document.activeElement).toBe(cancel);
    fireEvent.keyDown(cancel, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(confirmButton);
    editor.focus();
    expect(document.activeElement).toBe(cancel);
    // Escape typed where the editor would swallow it still cancels.
    fireEvent.keyDown(editor, { key: 'Escape' });
    expect(onCancel).toHaveBeenCalledOnce();
    rerender(<Host open={false} />);
    expect(document.activeElement).toBe(editor);
  });

  it('while loading ignores Escape and backdrop clicks and shows "Processing..."', () => {
    const { onCancel } = confirm({ isLoading: true });
    fireEvent.keyDown(document, { key: 'Escape' });
    fireEvent.click(screen.getByTestId('confirm-dialog-backdrop'));
    expect(onCancel).not.toHaveBeenCalled();
    expect(screen.getByRole('button', { name: /Processing\.\.\./ })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Cancel' })).toBeDisabled();
  });
});

describe('SelectAllCheckbox', () => {
  it('totalCount 0 is unchecked and not mixed', () => {
    render(<SelectAllCheckbox selectedCount={0} totalCount={0} onToggle={() => {}} />);
    const box = screen.getByRole('checkbox') as HTMLInputElement;
    expect(box.checked).toBe(false);
    expect(box.indeterminate).toBe(false);
  });

  it('mixed when some are selected, checked when all; a change reports the new value', () => {
    const onToggle = vi.fn();
    const { rerender } = render(<SelectAllCheckbox selectedCount={2} totalCount={5} onToggle={onToggle} />);
    const box = screen.getByRole('checkbox') as HTMLInputElement;
    expect(box.indeterminate).toBe(true);
    fireEvent.click(box);
    expect(onToggle).toHaveBeenCalledWith(true);
    rerender(<SelectAllCheckbox selectedCount={5} totalCount={5} onToggle={onToggle} />);
    expect(box.checked).toBe(true);
    expect(box.indeterminate).toBe(false);
    expect(selectAllTooltip(5, 5)).toBe('Deselect all');
    expect(selectAllTooltip(2, 5)).toBe('2 selected - click to select all');
    expect(selectAllTooltip(0, 5)).toBe('Select all');
  });
});

describe('DbIcon', () => {
  it('driver "mysql" shows the generic symbol', () => {
    render(<DbIcon driver="mysql" size={20} />);
    expect(screen.getByTestId('db-icon-generic')).toBeInTheDocument();
    expect(screen.getByRole('img', { name: 'mysql' })).toBeInTheDocument();
  });

  it('known drivers draw their logo at size × 0.92, not draggable', () => {
    const { container } = render(<DbIcon driver="postgresql" size={25} />);
    const img = container.querySelector('img') as HTMLImageElement;
    expect(img.getAttribute('src')).toBe('/db-icons/pg.svg');
    expect(img.getAttribute('width')).toBe('23');
    expect(img.getAttribute('draggable')).toBe('false');
    render(<DbIcon />);
    expect(screen.getByRole('img', { name: 'database' })).toBeInTheDocument();
  });
});

describe('Button, Input, Skeleton', () => {
  it('a Button with isLoading does not fire its click', () => {
    const onClick = vi.fn();
    render(
      <Button isLoading onClick={onClick}>
        Save
      </Button>,
    );
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    expect(onClick).not.toHaveBeenCalled();
    expect(screen.getByRole('button')).toBeDisabled();
  });

  it('an Input with an error is invalid and announces it under id-error', () => {
    render(<Input id="host" label="Host" error="Host is required" />);
    const input = screen.getByLabelText('Host');
    expect(input).toHaveAttribute('aria-invalid', 'true');
    expect(input).toHaveAttribute('spellcheck', 'false');
    expect(screen.getByRole('alert')).toHaveAttribute('id', 'host-error');
  });

  it('Skeleton sets its delay and hides from assistive technology', () => {
    const { container } = render(
      <SkeletonGroup>
        <Skeleton width={40} delay={150} circle />
      </SkeletonGroup>,
    );
    const block = container.querySelector('.skeleton') as HTMLElement;
    expect(block.style.getPropertyValue('--skeleton-delay')).toBe('150ms');
    expect(block.style.width).toBe('40px');
    expect(block).toHaveAttribute('aria-hidden', 'true');
    expect(screen.getByRole('status')).toHaveTextContent('Loading content');
  });
});

describe('hooks', () => {
  it('useLatest holds the latest value', () => {
    const { result, rerender } = renderHook(({ v }) => useLatest(v), { initialProps: { v: 1 } });
    rerender({ v: 2 });
    expect(result.current.current).toBe(2);
  });

  it('useClickOutside calls the latest handler for presses outside, while enabled', () => {
    const calls: string[] = [];
    function Probe({ tag, enabled }: { tag: string; enabled: boolean }) {
      const ref = useRef<HTMLDivElement>(null);
      useClickOutside(ref, () => calls.push(tag), enabled);
      return (
        <div>
          <div ref={ref} data-testid="inside" />
          <div data-testid="outside" />
        </div>
      );
    }
    const { rerender } = render(<Probe tag="a" enabled />);
    fireEvent.mouseDown(screen.getByTestId('inside'));
    fireEvent.mouseDown(screen.getByTestId('outside'));
    rerender(<Probe tag="b" enabled />);
    fireEvent.mouseDown(screen.getByTestId('outside'));
    rerender(<Probe tag="c" enabled={false} />);
    fireEvent.mouseDown(screen.getByTestId('outside'));
    expect(calls).toEqual(['a', 'b']);
  });
});
