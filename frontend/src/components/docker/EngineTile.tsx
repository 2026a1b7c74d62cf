// An engine's tile: its icon on a neutral tile, or its colour with the short label.
import { cn } from '../../lib/classNames';
import { engineStyle } from './dockerDisplay';

export function EngineTile({ engine, size = 'md' }: { engine: string; size?: 'sm' | 'md' }) {
  const style = engineStyle(engine);
  const box = size === 'sm' ? 'h-7 w-7 text-[10px]' : 'h-9 w-9 text-[11px]';
  if (style.icon) {
    return (
      <span className={cn('flex shrink-0 items-center justify-center rounded-lg border border-border-muted bg-bg-tertiary', box)}>
        <img src={style.icon} alt="" className={size === 'sm' ? 'h-4 w-4' : 'h-5 w-5'} draggable={false} />
      </span>
    );
  }
  return (
    <span className={cn('flex shrink-0 items-center justify-center rounded-lg font-bold text-white', box)} style={{ backgroundColor: style.color }}>
      {style.short}
    </span>
  );
}
