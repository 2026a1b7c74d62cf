import { useEffect, useRef } from 'react';
import { SimpleTooltip } from './Tooltip';

export interface SelectAllCheckboxProps {
  selectedCount: number;
  totalCount: number;
  onToggle: (checked: boolean) => void;
  className?: string;
}

export function selectAllTooltip(selectedCount: number, totalCount: number): string {
  if (totalCount > 0 && selectedCount >= totalCount) return 'Deselect all';
  if (selectedCount > 0) return `${selectedCount} selected - click to select all`;
  return 'Select all';
}

/** A tri-state checkbox: checked when all are selected, mixed when some are. */
export function SelectAllCheckbox({ selectedCount, totalCount, onToggle, className }: SelectAllCheckboxProps) {
  const ref = useRef<HTMLInputElement>(null);
  const checked = totalCount > 0 && selectedCount >= totalCount;
  const mixed = selectedCount > 0 && !checked;
  useEffect(() => {
    if (ref.current) ref.current.indeterminate = mixed;
  }, [mixed]);
  const tooltip = selectAllTooltip(selectedCount, totalCount);
  return (
    <SimpleTooltip content={tooltip}>
      <input
        ref={ref}
        type="checkbox"
        aria-label={tooltip}
        aria-checked={mixed ? 'mixed' : checked}
        checked={checked}
        onChange={(event) => onToggle(event.target.checked)}
        className={className ?? 'h-3.5 w-3.5 cursor-pointer accent-[var(--color-accent-primary)]'}
      />
    </SimpleTooltip>
  );
}
