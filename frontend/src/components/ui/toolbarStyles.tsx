import type { SVGProps } from 'react';

const toolbarBase =
  'inline-flex h-7 items-center gap-1.5 rounded-md px-2.5 text-xs font-medium transition-colors duration-150';

export const toolbarButtonIdle = `${toolbarBase} text-text-secondary hover:bg-bg-tertiary hover:text-text-primary`;
export const toolbarButtonActive = `${toolbarBase} bg-accent-primary/10 text-accent-primary ring-1 ring-accent-primary/20`;
export const toolbarButtonPrimary = `${toolbarBase} bg-accent-primary text-white hover:bg-accent-primary/90 disabled:cursor-not-allowed disabled:opacity-40`;
export const toolbarDivider = 'h-5 w-px bg-border-default';

/** The funnel symbol of the filter buttons. */
export function FunnelIcon(props: SVGProps<SVGSVGElement>) {
  return (
    <svg viewBox="0 0 24 24" width={14} height={14} fill="none" stroke="currentColor" strokeWidth={2} strokeLinecap="round" strokeLinejoin="round" aria-hidden="true" {...props}>
      <path d="M3 4h18l-7 8.5V19l-4 2v-8.5z" />
    </svg>
  );
}
