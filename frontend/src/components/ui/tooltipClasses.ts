/** How every tooltip's bubble looks, the first screen's (TooltipBubble) and the others' (Tooltip). */
export const tooltipBubbleClasses =
  'z-[300] rounded-md border border-border-default bg-bg-elevated px-2 py-1 text-[11px] text-text-primary shadow-md animate-in fade-in zoom-in-95';
