// A tooltip for controls of the first screen: the control is drawn at once, its tooltip (and
// the positioning code behind it) comes with the rest of the page, just after the first paint.

import { AfterFirstPaint, lazyAfterFirstPaint } from '../../lib/afterFirstPaint';
import type { SimpleTooltipProps } from './Tooltip';

const LoadedTooltip = lazyAfterFirstPaint<SimpleTooltipProps>(() => import('./Tooltip').then((m) => m.SimpleTooltip));

export function DeferredTooltip(props: SimpleTooltipProps) {
  return (
    <AfterFirstPaint fallback={props.children}>
      <LoadedTooltip {...props} />
    </AfterFirstPaint>
  );
}
