import type { CSSProperties } from 'react';
import { Database } from 'lucide-react';
import { cn } from '../../lib/classNames';

export const DB_ICON_PATHS: Record<string, string> = {
  postgresql: '/db-icons/pg.svg',
  sqlite: '/db-icons/sqlite.svg',
  redis: '/db-icons/redis.svg',
  mongodb: '/db-icons/mongo-db.svg',
};

export interface DbIconProps {
  driver?: string | null;
  size?: number;
  accentColor?: string;
  tinted?: boolean;
  className?: string;
  style?: CSSProperties;
  ariaLabel?: string;
}

/** The driver's logo; an unknown or missing driver shows a generic database symbol. */
export function DbIcon({ driver, size = 14, accentColor, tinted = false, className, style, ariaLabel }: DbIconProps) {
  const path = driver ? DB_ICON_PATHS[driver] : undefined;
  const boxStyle: CSSProperties = {
    width: size,
    height: size,
    ...(tinted && accentColor ? { backgroundColor: `color-mix(in srgb, ${accentColor} 12%, transparent)`, borderRadius: 3 } : {}),
    ...style,
  };
  return (
    <span role="img" aria-label={ariaLabel ?? driver ?? 'database'} className={cn('inline-flex shrink-0 items-center justify-center', className)} style={boxStyle}>
      {path ? (
        <img src={path} alt="" draggable={false} width={Math.round(size * 0.92)} height={Math.round(size * 0.92)} />
      ) : (
        <Database aria-hidden="true" data-testid="db-icon-generic" className="text-text-muted" width={Math.round(size * 0.78)} height={Math.round(size * 0.78)} />
      )}
    </span>
  );
}
