import { AlertCircle, AlertTriangle, Ban, Info } from 'lucide-react';
import { cn } from '../../lib/classNames';

const looks = {
  blocked: { label: 'BLOCKED', icon: Ban, className: 'bg-accent-danger-muted text-accent-danger' },
  dangerous: { label: 'DANGEROUS', icon: AlertCircle, className: 'bg-accent-danger-muted text-accent-danger' },
  warning: { label: 'WARNING', icon: AlertTriangle, className: 'bg-accent-warning-muted text-accent-warning' },
  safe: { label: 'SAFE', icon: Info, className: 'bg-accent-success-muted text-accent-success' },
};

export function RiskBadge({ level }: { level: string }) {
  const look = looks[level as keyof typeof looks] ?? looks.safe;
  const Icon = look.icon;
  return (
    <span className={cn('inline-flex items-center gap-1 rounded-full px-1.5 py-0.5 text-[10px] font-bold', look.className)} data-testid="risk-badge">
      <Icon className="h-3 w-3" aria-hidden="true" />
      {look.label}
    </span>
  );
}
