// The bubble of a first-screen tooltip (DeferredTooltip), placed beside its control. Loaded with
// the rest of the page after the first paint, with the positioning code it needs.

import { autoUpdate, flip, offset, shift, useFloating } from '@floating-ui/react-dom';
import type { ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { cn } from '../../lib/classNames';
import { tooltipBubbleClasses } from './tooltipClasses';

export interface TooltipBubbleProps {
  anchor: HTMLElement;
  id: string;
  side: 'top' | 'right' | 'bottom' | 'left';
  children: ReactNode;
}

export function TooltipBubble({ anchor, id, side, children }: TooltipBubbleProps) {
  const { refs, floatingStyles } = useFloating({
    elements: { reference: anchor },
    placement: side,
    strategy: 'fixed',
    middleware: [offset(6), flip(), shift({ padding: 4 })],
    whileElementsMounted: autoUpdate,
  });
  return createPortal(
    <div ref={refs.setFloating} id={id} role="tooltip" style={floatingStyles} className={cn(tooltipBubbleClasses, 'pointer-events-none')}>
      {children}
    </div>,
    document.body,
  );
}
