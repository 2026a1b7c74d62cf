// A tooltip for controls of the first screen: the control is drawn at once, and its bubble (and
// the positioning code behind it) comes with the rest of the page, just after the first paint.
// The control stays the same element throughout: replacing it when the tooltip's code came lost
// a press begun on it before (its mousedown and mouseup fell on two elements, so no click) and
// the keyboard's focus. It opens as the page's other tooltips do: on a mouse resting on it or on
// focus, and closes on leave, press, blur or Escape.

import { Children, cloneElement, isValidElement, useCallback, useEffect, useId, useRef, useState, type ReactElement, type SyntheticEvent } from 'react';
import { AfterFirstPaint, lazyAfterFirstPaint } from '../../lib/afterFirstPaint';
import type { SimpleTooltipProps } from './Tooltip';
import type { TooltipBubbleProps } from './TooltipBubble';

const LoadedBubble = lazyAfterFirstPaint<TooltipBubbleProps>(() => import('./TooltipBubble').then((m) => m.TooltipBubble));

type TriggerProps = {
  ref?: React.Ref<HTMLElement>;
  onPointerMove?: (event: React.PointerEvent<HTMLElement>) => void;
  onPointerLeave?: (event: React.PointerEvent<HTMLElement>) => void;
  onPointerDown?: (event: React.PointerEvent<HTMLElement>) => void;
  onClick?: (event: React.MouseEvent<HTMLElement>) => void;
  onFocus?: (event: React.FocusEvent<HTMLElement>) => void;
  onBlur?: (event: React.FocusEvent<HTMLElement>) => void;
  'aria-describedby'?: string;
};

/** The child's own handler first, then the tooltip's. */
function both<E extends SyntheticEvent>(own: ((event: E) => void) | undefined, tooltip: (event: E) => void) {
  return (event: E) => {
    own?.(event);
    tooltip(event);
  };
}

export function DeferredTooltip({ content, children, side = 'top', delayDuration = 200 }: SimpleTooltipProps) {
  const id = useId();
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  const [open, setOpen] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  // After a press the pointer resting on the control does not bring the bubble back until it leaves.
  const pressed = useRef(false);

  const cancel = () => {
    clearTimeout(timer.current);
    timer.current = undefined;
  };
  const close = () => {
    cancel();
    setOpen(false);
  };
  useEffect(() => cancel, []);
  useEffect(() => {
    if (!open) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') close();
    };
    document.addEventListener('keydown', onKey, true);
    return () => document.removeEventListener('keydown', onKey, true);
  }, [open]);

  // One callback for good: a new one each render would detach and attach the node every time.
  const childRef = useRef<React.Ref<HTMLElement> | undefined>(undefined);
  const attach = useCallback((node: HTMLElement | null) => {
    setAnchor(node);
    const ref = childRef.current;
    if (typeof ref === 'function') ref(node);
    else if (ref) (ref as React.RefObject<HTMLElement | null>).current = node;
  }, []);

  const child = Children.only(children);
  if (!isValidElement<TriggerProps>(child)) return children;
  const own = child.props;
  childRef.current = own.ref;
  const trigger = cloneElement(child as ReactElement<TriggerProps>, {
    ref: attach,
    'aria-describedby': open ? id : own['aria-describedby'],
    onPointerMove: both(own.onPointerMove, (event) => {
      if (event.pointerType === 'touch' || pressed.current || open || timer.current !== undefined) return;
      timer.current = setTimeout(() => {
        timer.current = undefined;
        setOpen(true);
      }, delayDuration);
    }),
    onPointerLeave: both(own.onPointerLeave, () => {
      pressed.current = false;
      close();
    }),
    onPointerDown: both(own.onPointerDown, () => {
      pressed.current = true;
      close();
    }),
    onClick: both(own.onClick, close),
    onFocus: both(own.onFocus, () => {
      if (!pressed.current) setOpen(true);
    }),
    onBlur: both(own.onBlur, close),
  });
  return (
    <>
      {trigger}
      {open && anchor && (
        <AfterFirstPaint>
          <LoadedBubble anchor={anchor} id={id} side={side}>
            {content}
          </LoadedBubble>
        </AfterFirstPaint>
      )}
    </>
  );
}
