import { forwardRef, type ButtonHTMLAttributes } from 'react';
import { Loader2 } from 'lucide-react';
import { cn } from '../../lib/classNames';

export type ButtonVariant = 'default' | 'secondary' | 'ghost' | 'danger' | 'success' | 'outline';
export type ButtonSize = 'default' | 'sm' | 'lg' | 'icon' | 'icon-sm';

const variants: Record<ButtonVariant, string> = {
  default: 'bg-accent-primary text-white hover:bg-accent-primary-hover',
  secondary: 'bg-bg-tertiary text-text-primary hover:bg-bg-hover',
  ghost: 'bg-transparent text-text-secondary hover:bg-bg-tertiary hover:text-text-primary',
  danger: 'bg-accent-danger text-white hover:opacity-90',
  success: 'bg-accent-success text-white hover:opacity-90',
  outline: 'border border-border-default bg-transparent text-text-primary hover:bg-bg-tertiary',
};

const sizes: Record<ButtonSize, string> = {
  default: 'h-9 px-4 text-sm',
  sm: 'h-7 px-3 text-xs',
  lg: 'h-11 px-6 text-base',
  icon: 'h-9 w-9 p-0',
  'icon-sm': 'h-7 w-7 p-0',
};

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: ButtonSize;
  isLoading?: boolean;
}

export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  { variant = 'default', size = 'default', isLoading = false, disabled, className, children, type = 'button', ...rest },
  ref,
) {
  return (
    <button
      ref={ref}
      type={type}
      disabled={disabled || isLoading}
      className={cn(
        'inline-flex shrink-0 items-center justify-center gap-2 rounded-md font-medium whitespace-nowrap transition-colors',
        'focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-accent-primary',
        'disabled:pointer-events-none disabled:opacity-50',
        variants[variant],
        sizes[size],
        className,
      )}
      {...rest}
    >
      {isLoading && <Loader2 className="h-4 w-4 animate-spin" aria-hidden="true" />}
      {children}
    </button>
  );
});
