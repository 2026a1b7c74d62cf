import { useEffect, useState } from 'react';
import { Check, X } from 'lucide-react';
import { cn } from '../../lib/classNames';
import { useCopyPillStore } from '../../stores/copyPillStore';

export const PILL_VISIBLE_MS = 1500;
export const PILL_LEAVE_MS = 150;

/** The capsule at the bottom centre: shown for 1.5 s after each message, then fades and drops. */
export function CopyPill() {
  const message = useCopyPillStore((s) => s.message);
  const isError = useCopyPillStore((s) => s.isError);
  const counter = useCopyPillStore((s) => s.counter);
  const clear = useCopyPillStore((s) => s.clear);
  const [leaving, setLeaving] = useState(false);

  useEffect(() => {
    if (message === null) return;
    setLeaving(false);
    let leaveTimer: ReturnType<typeof setTimeout> | undefined;
    const showTimer = setTimeout(() => {
      setLeaving(true);
      leaveTimer = setTimeout(() => {
        setLeaving(false);
        clear();
      }, PILL_LEAVE_MS);
    }, PILL_VISIBLE_MS);
    return () => {
      clearTimeout(showTimer);
      if (leaveTimer !== undefined) clearTimeout(leaveTimer);
    };
  }, [message, counter, clear]);

  if (message === null) return null;
  return (
    <div
      role="status"
      data-testid="copy-pill"
      className={cn(
        'pointer-events-none fixed bottom-6 left-1/2 z-[1001] flex -translate-x-1/2 items-center gap-1.5 rounded-full px-3 py-1.5 text-xs font-medium whitespace-nowrap shadow-lg transition-all duration-150',
        isError ? 'bg-red-600 text-white' : 'border border-border-default bg-bg-secondary text-text-primary',
        leaving ? 'translate-y-2 opacity-0' : 'translate-y-0 opacity-100',
      )}
    >
      {isError ? <X className="h-3.5 w-3.5" aria-hidden="true" /> : <Check className="h-3.5 w-3.5 text-emerald-500" aria-hidden="true" />}
      <span>{message}</span>
    </div>
  );
}
