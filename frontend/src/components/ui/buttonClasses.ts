// The look of a button by variant and size, without the class merging of `Button` (which only
// matters for a caller's own classes): what the first screen draws its buttons with.

export type ButtonVariant = 'default' | 'secondary' | 'ghost' | 'danger' | 'success' | 'outline';
export type ButtonSize = 'default' | 'sm' | 'lg' | 'icon' | 'icon-sm';

export const BUTTON_VARIANTS: Record<ButtonVariant, string> = {
  default: 'bg-accent-primary text-white hover:bg-accent-primary-hover',
  secondary: 'bg-bg-tertiary text-text-primary hover:bg-bg-hover',
  ghost: 'bg-transparent text-text-secondary hover:bg-bg-tertiary hover:text-text-primary',
  danger: 'bg-accent-danger text-white hover:opacity-90',
  success: 'bg-accent-success text-white hover:opacity-90',
  outline: 'border border-border-default bg-transparent text-text-primary hover:bg-bg-tertiary',
};

export const BUTTON_SIZES: Record<ButtonSize, string> = {
  default: 'h-9 px-4 text-sm',
  sm: 'h-7 px-3 text-xs',
  lg: 'h-11 px-6 text-base',
  icon: 'h-9 w-9 p-0',
  'icon-sm': 'h-7 w-7 p-0',
};

export function buttonClasses(variant: ButtonVariant = 'default', size: ButtonSize = 'default'): string {
  return [
    'inline-flex shrink-0 items-center justify-center gap-2 rounded-md font-medium whitespace-nowrap transition-colors',
    'focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-accent-primary',
    'disabled:pointer-events-none disabled:opacity-50',
    BUTTON_VARIANTS[variant],
    BUTTON_SIZES[size],
  ].join(' ');
}
