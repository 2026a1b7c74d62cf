import type { CSSProperties, ReactNode } from 'react';
import { cn } from '../../lib/classNames';

export interface SkeletonProps {
  width?: number | string;
  height?: number | string;
  delay?: number;
  circle?: boolean;
  className?: string;
}

export function Skeleton({ width, height = 12, delay, circle = false, className }: SkeletonProps) {
  const style: CSSProperties & Record<'--skeleton-delay', string | undefined> = {
    width: typeof width === 'number' ? `${width}px` : width,
    height: typeof height === 'number' ? `${height}px` : height,
    '--skeleton-delay': delay !== undefined ? `${delay}ms` : undefined,
  };
  return <div aria-hidden="true" className={cn('skeleton', circle ? 'rounded-full' : 'rounded-sm', className)} style={style} />;
}

export function SkeletonGroup({ label = 'Loading content', children, className }: { label?: string; children: ReactNode; className?: string }) {
  return (
    <div role="status" aria-busy="true" className={className}>
      <span className="sr-only">{label}</span>
      {children}
    </div>
  );
}
