import { forwardRef, type ComponentPropsWithoutRef, type ElementRef, type HTMLAttributes } from 'react';
import * as Menu from '@radix-ui/react-context-menu';
import { Check, ChevronRight, Circle } from 'lucide-react';
import { cn } from '../../lib/classNames';

export const ContextMenu = Menu.Root;
export const ContextMenuTrigger = Menu.Trigger;
export const ContextMenuGroup = Menu.Group;
export const ContextMenuPortal = Menu.Portal;
export const ContextMenuSub = Menu.Sub;
export const ContextMenuRadioGroup = Menu.RadioGroup;

const itemBase =
  'relative flex cursor-default items-center gap-2 rounded-sm px-2 py-1.5 text-xs outline-none select-none data-[disabled]:pointer-events-none data-[disabled]:opacity-50';

export const ContextMenuContent = forwardRef<ElementRef<typeof Menu.Content>, ComponentPropsWithoutRef<typeof Menu.Content>>(
  function ContextMenuContent({ className, ...rest }, ref) {
    return (
      <Menu.Portal>
        <Menu.Content
          ref={ref}
          className={cn(
            'z-[200] min-w-[200px] overflow-hidden rounded-lg border border-border-default bg-bg-elevated p-1 text-xs text-text-primary shadow-lg',
            'animate-in fade-in',
            className,
          )}
          {...rest}
        />
      </Menu.Portal>
    );
  },
);

type ItemProps = ComponentPropsWithoutRef<typeof Menu.Item> & { destructive?: boolean; inset?: boolean };

export const ContextMenuItem = forwardRef<ElementRef<typeof Menu.Item>, ItemProps>(function ContextMenuItem(
  { className, destructive, inset, ...rest },
  ref,
) {
  return (
    <Menu.Item
      ref={ref}
      className={cn(
        itemBase,
        destructive ? 'text-accent-danger data-[highlighted]:bg-accent-danger/10' : 'data-[highlighted]:bg-bg-hover',
        inset && 'pl-8',
        className,
      )}
      {...rest}
    />
  );
});

export const ContextMenuCheckboxItem = forwardRef<ElementRef<typeof Menu.CheckboxItem>, ComponentPropsWithoutRef<typeof Menu.CheckboxItem>>(
  function ContextMenuCheckboxItem({ className, children, ...rest }, ref) {
    return (
      <Menu.CheckboxItem ref={ref} className={cn(itemBase, 'pl-8 data-[highlighted]:bg-bg-hover', className)} {...rest}>
        <span className="absolute left-2 flex h-3.5 w-3.5 items-center justify-center">
          <Menu.ItemIndicator>
            <Check className="h-3.5 w-3.5" />
          </Menu.ItemIndicator>
        </span>
        {children}
      </Menu.CheckboxItem>
    );
  },
);

export const ContextMenuRadioItem = forwardRef<ElementRef<typeof Menu.RadioItem>, ComponentPropsWithoutRef<typeof Menu.RadioItem>>(
  function ContextMenuRadioItem({ className, children, ...rest }, ref) {
    return (
      <Menu.RadioItem ref={ref} className={cn(itemBase, 'pl-8 data-[highlighted]:bg-bg-hover', className)} {...rest}>
        <span className="absolute left-2 flex h-3.5 w-3.5 items-center justify-center">
          <Menu.ItemIndicator>
            <Circle className="h-2 w-2 fill-current" />
          </Menu.ItemIndicator>
        </span>
        {children}
      </Menu.RadioItem>
    );
  },
);

export const ContextMenuLabel = forwardRef<ElementRef<typeof Menu.Label>, ComponentPropsWithoutRef<typeof Menu.Label> & { inset?: boolean }>(
  function ContextMenuLabel({ className, inset, ...rest }, ref) {
    return (
      <Menu.Label
        ref={ref}
        className={cn('px-2 py-1.5 text-[10px] font-semibold tracking-wide text-text-muted uppercase', inset && 'pl-8', className)}
        {...rest}
      />
    );
  },
);

export const ContextMenuSeparator = forwardRef<ElementRef<typeof Menu.Separator>, ComponentPropsWithoutRef<typeof Menu.Separator>>(
  function ContextMenuSeparator({ className, ...rest }, ref) {
    return <Menu.Separator ref={ref} className={cn('-mx-1 my-1 h-px bg-border-muted', className)} {...rest} />;
  },
);

export const ContextMenuSubTrigger = forwardRef<
  ElementRef<typeof Menu.SubTrigger>,
  ComponentPropsWithoutRef<typeof Menu.SubTrigger> & { inset?: boolean }
>(function ContextMenuSubTrigger({ className, inset, children, ...rest }, ref) {
  return (
    <Menu.SubTrigger ref={ref} className={cn(itemBase, 'data-[highlighted]:bg-bg-hover data-[state=open]:bg-bg-hover', inset && 'pl-8', className)} {...rest}>
      {children}
      <ChevronRight className="ml-auto h-3.5 w-3.5" />
    </Menu.SubTrigger>
  );
});

export const ContextMenuSubContent = forwardRef<ElementRef<typeof Menu.SubContent>, ComponentPropsWithoutRef<typeof Menu.SubContent>>(
  function ContextMenuSubContent({ className, ...rest }, ref) {
    return (
      <Menu.Portal>
        <Menu.SubContent
          ref={ref}
          className={cn(
            'z-[201] min-w-[180px] overflow-hidden rounded-lg border border-border-default bg-bg-elevated p-1 text-xs text-text-primary shadow-lg',
            className,
          )}
          {...rest}
        />
      </Menu.Portal>
    );
  },
);

export function ContextMenuShortcut({ className, ...rest }: HTMLAttributes<HTMLSpanElement>) {
  return <span className={cn('ml-auto pl-4 text-[10px] tracking-wide text-text-muted', className)} {...rest} />;
}
