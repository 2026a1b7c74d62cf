import { forwardRef, useId, type InputHTMLAttributes } from 'react';
import { cn } from '../../lib/classNames';

export interface InputProps extends Omit<InputHTMLAttributes<HTMLInputElement>, 'size'> {
  label?: string;
  error?: string;
  size?: 'default' | 'sm';
}

export const Input = forwardRef<HTMLInputElement, InputProps>(function Input({ label, error, size = 'default', id, className, ...rest }, ref) {
  const generated = useId();
  const inputId = id ?? generated;
  const errorId = `${inputId}-error`;
  return (
    <div className="flex flex-col gap-1">
      {label && (
        <label htmlFor={inputId} className={cn('font-medium tracking-wide text-text-muted uppercase', size === 'sm' ? 'text-[10px]' : 'text-[11px]')}>
          {label}
        </label>
      )}
      <input
        ref={ref}
        id={inputId}
        autoCapitalize="off"
        autoCorrect="off"
        autoComplete="off"
        spellCheck={false}
        aria-invalid={error ? true : undefined}
        aria-describedby={error ? errorId : undefined}
        className={cn(
          'w-full rounded-md border bg-bg-tertiary px-2.5 text-xs text-text-primary placeholder:text-text-muted transition-colors',
          'focus:border-accent-primary focus:outline-none',
          size === 'sm' ? 'h-7' : 'h-8',
          error ? 'border-accent-danger' : 'border-border-default',
          className,
        )}
        {...rest}
      />
      {error && (
        <p id={errorId} role="alert" className="text-[11px] text-accent-danger">
          {error}
        </p>
      )}
    </div>
  );
});
