// The running creation's stage, message and bar, as the panel shows it.
import { CircleCheck, Download, HardDrive, HeartPulse, Loader2, Zap } from 'lucide-react';
import type { CreateProgress } from '../../services/dockerService';
import { cn } from '../../lib/classNames';
import { progressPercentText, progressWidth, stageStyle, type StageIcon } from './dockerDisplay';

const ICONS: Record<StageIcon, typeof Download> = { download: Download, 'hard-drive': HardDrive, zap: Zap, 'heart-pulse': HeartPulse, check: CircleCheck };

export function StageBar({ progress }: { progress: CreateProgress }) {
  if (progress.stage === 'ready') return null;
  if (progress.stage === 'pulling') {
    return (
      <div className="flex flex-col gap-1">
        <div className="h-1.5 overflow-hidden rounded-full bg-bg-tertiary">
          <div className="h-full rounded-full bg-blue-500 transition-[width] duration-300" style={{ width: `${progressWidth(progress.percent)}%` }} data-testid="pull-bar" />
        </div>
        <div className="flex justify-between gap-2 text-[10px] text-text-muted">
          <span className="min-w-0 truncate">{progress.message}</span>
          <span className="shrink-0 font-mono">{progressPercentText(progress.percent)}</span>
        </div>
      </div>
    );
  }
  return (
    <div className="h-1.5 overflow-hidden rounded-full bg-bg-tertiary" aria-hidden="true">
      <div className="h-full w-1/3 animate-progress-indeterminate rounded-full bg-amber-500/80" />
    </div>
  );
}

export function CreateProgressCard({ progress }: { progress: CreateProgress }) {
  const style = stageStyle(progress.stage);
  const Icon = ICONS[style.icon];
  const ready = progress.stage === 'ready';
  return (
    <div className="flex flex-col gap-2 rounded-xl border border-border-muted bg-bg-primary/60 p-3" data-testid="create-progress" role="status">
      <div className={cn('flex items-center gap-2 text-xs font-semibold', style.color)}>
        {ready ? <Icon className="h-3.5 w-3.5" /> : <Loader2 className="h-3.5 w-3.5 animate-spin" />}
        <span>{style.label}</span>
      </div>
      <p className="truncate text-[11px] text-text-secondary">{progress.message}</p>
      <StageBar progress={progress} />
    </div>
  );
}
