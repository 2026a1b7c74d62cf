// Turns a query result into a small dashboard of charts: a first chart suggested from the column
// types, cards added, removed, reordered by their handle and configured in the side panel, and the
// selected chart exported as PNG or SVG or copied to the clipboard as an image. Cards live only
// while the view is mounted.

import { useEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from 'react';
import {
  DndContext,
  DragOverlay,
  PointerSensor,
  closestCenter,
  useSensor,
  useSensors,
  type DragEndEvent,
  type DragStartEvent,
} from '@dnd-kit/core';
import { SortableContext, rectSortingStrategy, useSortable } from '@dnd-kit/sortable';
import { CSS } from '@dnd-kit/utilities';
import { AreaChart as AreaIcon, BarChart3, Check, Copy, Download, GripVertical, Hash, LineChart as LineIcon, PieChart as PieIcon, Plus, ScatterChart as ScatterIcon, X } from 'lucide-react';
import type { LucideIcon } from 'lucide-react';
import type { Column, Row } from '../../types';
import { cn } from '../../lib/classNames';
import { columnKeys } from '../../lib/columnKeys';
import { useSettingsStore } from '../../stores/settingsStore';
import { resolveTheme } from '../../lib/appearance';
import {
  CHART_TYPES,
  LEGEND_POSITIONS,
  applySuggestion,
  drawnRows,
  gridLayout,
  isNumericColumn,
  moveCard,
  nextCard,
  rowCountText,
  spansBoth,
  suggestFirstChart,
  typeLabel,
  type ChartCard,
  type ChartType,
  type PaletteKey,
} from './chartModel';
import { ChartRenderer, colourAt } from './ChartRenderer';
import { copyChart, downloadPng, downloadSvg } from './chartExport';

export interface ChartViewProps {
  columns: Column[];
  rows: Row[];
  hasData: boolean;
}

const TYPE_ICONS: Record<ChartType, LucideIcon> = { number: Hash, bar: BarChart3, line: LineIcon, area: AreaIcon, pie: PieIcon, scatter: ScatterIcon };

const PALETTE_KEYS: PaletteKey[] = ['vivid', 'cool', 'warm', 'mono'];

/** The palettes in concrete colours: the theme's accents are read from the page's variables. */
function usePalettes(): Record<PaletteKey, string[]> {
  const theme = useSettingsStore((s) => s.theme);
  return useMemo(() => {
    const style = getComputedStyle(document.documentElement);
    const accent = (name: string, fallback: string) => style.getPropertyValue(`--color-accent-${name}`).trim() || fallback;
    const primary = accent('primary', '#3b82f6');
    const a = {
      primary,
      success: accent('success', '#22c55e'),
      warning: accent('warning', '#f59e0b'),
      purple: accent('purple', '#a855f7'),
      pink: accent('pink', '#ec4899'),
      cyan: accent('cyan', '#06b6d4'),
      info: accent('info', '#0ea5e9'),
      danger: accent('danger', '#ef4444'),
    };
    return {
      vivid: [a.primary, a.success, a.warning, a.purple, a.pink, a.cyan, a.info, a.danger],
      cool: [a.primary, a.info, a.cyan, a.purple, '#5b8def', '#4ecdc4', '#45b7d1', '#96ceb4'],
      warm: [a.warning, a.danger, a.pink, '#ff6b6b', '#ffa07a', '#ffb347', '#ff7eb3', '#e8a87c'],
      mono: Array(8).fill(primary),
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [resolveTheme(theme)]);
}

export default function ChartView({ columns, rows: allRows, hasData }: ChartViewProps) {
  const rows = useMemo(() => drawnRows(allRows), [allRows]);
  const [cards, setCards] = useState<ChartCard[]>([]);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [draggingId, setDraggingId] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const palettes = usePalettes();
  const cardElements = useRef(new Map<string, HTMLElement>());

  const suggestion = useMemo(() => suggestFirstChart(columns, rows), [columns, rows]);
  useEffect(() => {
    if (hasData) setCards((list) => applySuggestion(list, suggestion));
  }, [suggestion, hasData]);

  // The selection stays while its card exists, otherwise it moves to the first card.
  const selected = cards.find((c) => c.id === selectedId) ?? cards[0] ?? null;
  useEffect(() => {
    if ((selected?.id ?? null) !== selectedId) setSelectedId(selected?.id ?? null);
  }, [selected, selectedId]);

  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), 2000);
    return () => clearTimeout(timer);
  }, [copied]);

  const sensors = useSensors(useSensor(PointerSensor, { activationConstraint: { distance: 8 } }));

  const update = (id: string, change: Partial<ChartCard>) => setCards((list) => list.map((c) => (c.id === id ? { ...c, ...change } : c)));
  const remove = (id: string) => setCards((list) => list.filter((c) => c.id !== id));
  const add = () => {
    const card = nextCard(cards, columns, rows);
    setCards((list) => [...list, card]);
    setSelectedId(card.id);
  };

  const onDragStart = (e: DragStartEvent) => setDraggingId(String(e.active.id));
  const onDragEnd = (e: DragEndEvent) => {
    setDraggingId(null);
    if (e.over) setCards((list) => moveCard(list, String(e.active.id), String(e.over!.id)));
  };

  if (!hasData) {
    return (
      <div className="flex h-full flex-col items-center justify-center gap-2 p-6 text-center" data-testid="chart-view">
        <BarChart3 className="h-10 w-10 text-text-muted" aria-hidden="true" />
        <div className="text-sm font-medium text-text-primary">Chart Builder</div>
        <p className="max-w-sm text-xs text-text-muted">Run a query to visualize your data. Add multiple charts to build a dashboard from your results.</p>
      </div>
    );
  }

  const layout = gridLayout(cards.length);
  const exportTarget = () => (selected ? cardElements.current.get(selected.id) ?? null : null);
  const dragged = cards.find((c) => c.id === draggingId) ?? null;

  return (
    <div className="flex h-full min-h-0 w-full" data-testid="chart-view">
      <div className="flex min-w-0 flex-1 flex-col">
        <div
          className={cn(
            'min-h-0 flex-1 p-3',
            layout === 'single' && 'flex',
            layout === 'stacked' && 'grid grid-cols-1 grid-rows-2 gap-3',
            layout === 'grid' && 'grid grid-cols-2 grid-rows-2 gap-3',
            layout === 'scroll' && 'grid grid-cols-2 auto-rows-[minmax(220px,auto)] gap-3 overflow-y-auto',
          )}
          data-testid="chart-grid"
          data-layout={layout}
        >
          {layout === 'single' && cards[0] ? (
            <SingleCard
              card={cards[0]}
              register={(el) => registerElement(cardElements.current, cards[0].id, el)}
              onSelect={() => setSelectedId(cards[0].id)}
            >
              <ChartRenderer card={cards[0]} columns={columns} rows={rows} palette={palettes[cards[0].paletteKey]} />
            </SingleCard>
          ) : (
            <DndContext sensors={sensors} collisionDetection={closestCenter} onDragStart={onDragStart} onDragEnd={onDragEnd} onDragCancel={() => setDraggingId(null)}>
              <SortableContext items={cards.map((c) => c.id)} strategy={rectSortingStrategy}>
                {cards.map((card, i) => (
                  <FramedCard
                    key={card.id}
                    card={card}
                    selected={selected?.id === card.id}
                    span={spansBoth(i, cards.length, card.wide)}
                    register={(el) => registerElement(cardElements.current, card.id, el)}
                    onSelect={() => setSelectedId(card.id)}
                    onRemove={() => remove(card.id)}
                  >
                    <ChartRenderer card={card} columns={columns} rows={rows} palette={palettes[card.paletteKey]} />
                  </FramedCard>
                ))}
              </SortableContext>
              <DragOverlay>
                {dragged && (
                  <div className="h-full w-full rotate-2 rounded-lg border border-accent-primary bg-bg-secondary p-3 opacity-90 shadow-2xl">
                    <CardHeading card={dragged} />
                  </div>
                )}
              </DragOverlay>
            </DndContext>
          )}
        </div>
        <div className="flex h-9 shrink-0 items-center gap-3 border-t border-border-muted px-3 text-xs text-text-muted" data-testid="chart-footer">
          <span>
            {rowCountText(allRows.length)} · {cards.length} chart{cards.length === 1 ? '' : 's'}
          </span>
          <div className="ml-auto flex items-center gap-2">
            {cards.length > 0 && (
              <button type="button" className="rounded px-2 py-1 hover:bg-bg-hover hover:text-text-primary" onClick={() => setCards([])}>
                Clear all
              </button>
            )}
            <button type="button" className="flex items-center gap-1 rounded bg-accent-primary px-2.5 py-1 font-medium text-white hover:bg-accent-primary/90" onClick={add}>
              <Plus className="h-3.5 w-3.5" aria-hidden="true" /> Add chart
            </button>
          </div>
        </div>
      </div>
      {selected && (
        <SettingsPanel
          card={selected}
          count={cards.length}
          columns={columns}
          palettes={palettes}
          copied={copied}
          onChange={(change) => update(selected.id, change)}
          onPng={() => void downloadPng(selected, exportTarget())}
          onSvg={() => void downloadSvg(selected, exportTarget())}
          onCopy={() => void copyChart(selected, exportTarget()).then((ok) => ok && setCopied(true))}
        />
      )}
    </div>
  );
}

function registerElement(map: Map<string, HTMLElement>, id: string, el: HTMLElement | null) {
  if (el) map.set(id, el);
  else map.delete(id);
}

const selectKeys = (onSelect: () => void) => (event: ReactKeyboardEvent) => {
  if (event.target !== event.currentTarget) return;
  if (event.key === 'Enter' || event.key === ' ') {
    event.preventDefault();
    onSelect();
  }
};

function SingleCard({ card, register, onSelect, children }: { card: ChartCard; register(el: HTMLElement | null): void; onSelect(): void; children: React.ReactNode }) {
  return (
    <div
      ref={register}
      role="button"
      tabIndex={0}
      aria-label={card.title || `Untitled ${typeLabel(card.type)}`}
      data-testid="chart-card"
      data-chart-type={card.type}
      className="flex min-h-0 min-w-0 flex-1 flex-col outline-none"
      onClick={onSelect}
      onKeyDown={selectKeys(onSelect)}
    >
      {(card.title || card.subtitle) && (
        <div className="mb-2">
          {card.title && <div className="text-sm font-semibold text-text-primary">{card.title}</div>}
          {card.subtitle && <div className="text-xs text-text-muted">{card.subtitle}</div>}
        </div>
      )}
      <div className="min-h-[160px] flex-1">{children}</div>
    </div>
  );
}

function CardHeading({ card }: { card: ChartCard }) {
  const Icon = TYPE_ICONS[card.type];
  return (
    <div className="flex min-w-0 items-center gap-1.5">
      <Icon className="h-3.5 w-3.5 shrink-0 text-accent-primary" aria-hidden="true" />
      {card.title ? (
        <span className="truncate text-xs font-semibold text-text-primary">{card.title}</span>
      ) : (
        <span className="truncate text-xs italic text-text-muted">Untitled {typeLabel(card.type)}</span>
      )}
      {card.subtitle && <span className="truncate text-[10px] text-text-muted">{card.subtitle}</span>}
    </div>
  );
}

interface FramedCardProps {
  card: ChartCard;
  selected: boolean;
  span: boolean;
  register(el: HTMLElement | null): void;
  onSelect(): void;
  onRemove(): void;
  children: React.ReactNode;
}

function FramedCard({ card, selected, span, register, onSelect, onRemove, children }: FramedCardProps) {
  const { attributes, listeners, setNodeRef, setActivatorNodeRef, transform, transition, isDragging } = useSortable({ id: card.id });
  return (
    <div
      ref={(el) => {
        setNodeRef(el);
        register(el);
      }}
      role="button"
      tabIndex={0}
      aria-label={card.title || `Untitled ${typeLabel(card.type)}`}
      aria-pressed={selected}
      data-testid="chart-card"
      data-chart-type={card.type}
      className={cn(
        'group relative flex min-h-0 min-w-0 flex-col rounded-lg border bg-bg-secondary p-3 outline-none',
        span && 'col-span-2',
        selected ? 'border-accent-primary ring-2 ring-accent-primary/30' : 'border-border-default',
        isDragging && 'opacity-40',
      )}
      style={{ transform: CSS.Translate.toString(transform), transition }}
      onClick={onSelect}
      onKeyDown={selectKeys(onSelect)}
    >
      <div className="mb-2 flex items-center gap-1">
        <button
          type="button"
          ref={setActivatorNodeRef}
          aria-label="Drag to reorder"
          className="cursor-grab rounded p-0.5 text-text-muted opacity-0 hover:bg-bg-hover group-hover:opacity-100"
          onClick={(e) => e.stopPropagation()}
          {...attributes}
          {...listeners}
          role="button"
          tabIndex={-1}
        >
          <GripVertical className="h-3.5 w-3.5" aria-hidden="true" />
        </button>
        <CardHeading card={card} />
        <button
          type="button"
          title="Remove chart"
          aria-label="Remove chart"
          className="ml-auto rounded p-0.5 text-text-muted opacity-0 hover:bg-bg-hover hover:text-accent-danger group-hover:opacity-100 focus:opacity-100"
          onClick={(e) => {
            e.stopPropagation();
            onRemove();
          }}
        >
          <X className="h-3.5 w-3.5" aria-hidden="true" />
        </button>
      </div>
      <div className="min-h-[160px] flex-1" data-chart-body>
        {children}
      </div>
    </div>
  );
}

interface SettingsPanelProps {
  card: ChartCard;
  count: number;
  columns: Column[];
  palettes: Record<PaletteKey, string[]>;
  copied: boolean;
  onChange(change: Partial<ChartCard>): void;
  onPng(): void;
  onSvg(): void;
  onCopy(): void;
}

const sectionTitle = 'mb-1.5 text-[10px] font-semibold uppercase tracking-wide text-text-muted';
const textBox = 'h-7 w-full rounded-md border border-border-default bg-bg-primary px-2 text-xs text-text-primary outline-none placeholder:text-text-muted focus:border-accent-primary';
const chip = (on: boolean) =>
  cn('flex items-center justify-center gap-1 rounded-md border px-2 py-1 text-[11px]', on ? 'border-accent-primary bg-accent-primary/10 text-accent-primary' : 'border-border-default text-text-secondary hover:bg-bg-hover');

function SettingsPanel({ card, count, columns, palettes, copied, onChange, onPng, onSvg, onCopy }: SettingsPanelProps) {
  const axisTypes = card.type === 'bar' || card.type === 'line' || card.type === 'area';
  const pie = card.type === 'pie';
  const palette = palettes[card.paletteKey];
  const unused = columns.filter(isNumericColumn).filter((c) => !card.yKeys.includes(c.name));
  const optionKeys = columnKeys(columns);
  const unusedKeys = columnKeys(unused);
  const display = (change: Partial<ChartCard['display']>) => onChange({ display: { ...card.display, ...change } });
  return (
    <aside className="flex w-56 shrink-0 flex-col gap-4 overflow-y-auto border-l border-border-muted bg-bg-secondary p-3" aria-label="Chart settings" data-testid="chart-settings">
      <div>
        <div className="truncate text-sm font-semibold text-text-primary">{card.title || 'Untitled chart'}</div>
        <div className="text-[11px] text-text-muted">
          {count} {count === 1 ? 'chart' : 'charts'}
        </div>
      </div>
      <section>
        <div className={sectionTitle}>Chart type</div>
        <div className="grid grid-cols-3 gap-1">
          {CHART_TYPES.map(({ type, label }) => {
            const Icon = TYPE_ICONS[type];
            return (
              <button key={type} type="button" className={cn(chip(card.type === type), 'flex-col')} aria-pressed={card.type === type} onClick={() => onChange({ type })}>
                <Icon className="h-3.5 w-3.5" aria-hidden="true" />
                {label}
              </button>
            );
          })}
        </div>
      </section>
      <section className="flex flex-col gap-1.5">
        <div className={sectionTitle}>Title</div>
        <input className={textBox} placeholder="Chart title…" value={card.title} onChange={(e) => onChange({ title: e.target.value })} />
        <input className={textBox} placeholder="Subtitle…" value={card.subtitle} onChange={(e) => onChange({ subtitle: e.target.value })} />
      </section>
      <section>
        <div className={sectionTitle}>Size</div>
        <div className="grid grid-cols-2 gap-1">
          <button type="button" className={chip(!card.wide)} onClick={() => onChange({ wide: false })}>
            {' Normal'}
          </button>
          <button type="button" className={chip(card.wide)} onClick={() => onChange({ wide: true })}>
            {' Wide'}
          </button>
        </div>
      </section>
      {card.type !== 'number' && (
        <section className="flex flex-col gap-1.5">
          <div className={sectionTitle}>{pie ? 'Label column' : 'X-Axis'}</div>
          <select className={textBox} aria-label={pie ? 'Label column' : 'X-Axis'} value={card.xKey} onChange={(e) => onChange({ xKey: e.target.value })}>
            {!columns.some((c) => c.name === card.xKey) && <option value={card.xKey}>{card.xKey || '—'}</option>}
            {columns.map((c, i) => (
              <option key={optionKeys[i]} value={c.name}>
                {c.name}
              </option>
            ))}
          </select>
          {axisTypes && <input className={textBox} placeholder="Axis label…" aria-label="X-axis label" value={card.display.xAxisLabel} onChange={(e) => display({ xAxisLabel: e.target.value })} />}
        </section>
      )}
      {card.type !== 'number' && (
        <section className="flex flex-col gap-1.5">
          <div className={sectionTitle}>{pie ? 'Value column' : 'Y-Axis'}</div>
          <div className="flex flex-wrap gap-1">
            {card.yKeys.map((key, i) => (
              <span key={`${key}-${i}`} className="flex items-center gap-1 rounded-full border px-2 py-0.5 text-[11px]" style={{ borderColor: colourAt(palette, i), color: colourAt(palette, i) }}>
                {key}
                {card.yKeys.length > 1 && (
                  <button type="button" aria-label={`Remove ${key}`} onClick={() => onChange({ yKeys: card.yKeys.filter((_, j) => j !== i) })}>
                    <X className="h-3 w-3" aria-hidden="true" />
                  </button>
                )}
              </span>
            ))}
          </div>
          {!pie && (
            <div className="group/add relative">
              <button type="button" className={cn(chip(false), 'w-full')} disabled={unused.length === 0}>
                <Plus className="h-3 w-3" aria-hidden="true" /> Add metric
              </button>
              {unused.length > 0 && (
                <div className="absolute left-0 right-0 top-full z-10 hidden rounded-md border border-border-default bg-bg-elevated p-1 shadow-lg group-focus-within/add:block group-hover/add:block" role="menu">
                  {unused.map((c, i) => (
                    <button key={unusedKeys[i]} type="button" role="menuitem" className="block w-full truncate rounded px-2 py-1 text-left text-[11px] text-text-secondary hover:bg-bg-hover" onClick={() => onChange({ yKeys: [...card.yKeys, c.name] })}>
                      {c.name}
                    </button>
                  ))}
                </div>
              )}
            </div>
          )}
          {axisTypes && <input className={textBox} placeholder="Axis label…" aria-label="Y-axis label" value={card.display.yAxisLabel} onChange={(e) => display({ yAxisLabel: e.target.value })} />}
        </section>
      )}
      {card.type !== 'number' && (
        <section className="flex flex-col gap-1.5">
          <div className={sectionTitle}>Display</div>
          <Switch label="Legend" on={card.display.showLegend} onChange={(v) => display({ showLegend: v })} />
          {card.display.showLegend && (
            <div className="grid grid-cols-4 gap-1">
              {LEGEND_POSITIONS.map((p) => (
                <button key={p.value} type="button" className={cn(chip(card.display.legendPosition === p.value), 'px-1 text-[10px]')} onClick={() => display({ legendPosition: p.value })}>
                  {p.label}
                </button>
              ))}
            </div>
          )}
          <Switch label="Grid lines" on={card.display.showGrid} onChange={(v) => display({ showGrid: v })} />
          <Switch label="Data labels" on={card.display.showDataLabels} onChange={(v) => display({ showDataLabels: v })} />
        </section>
      )}
      <section>
        <div className={sectionTitle}>Colors</div>
        <div className="grid grid-cols-2 gap-1">
          {PALETTE_KEYS.map((key) => (
            <button key={key} type="button" className={cn(chip(card.paletteKey === key), 'flex-col items-start')} aria-pressed={card.paletteKey === key} onClick={() => onChange({ paletteKey: key })}>
              <span className="flex gap-0.5">
                {palettes[key].slice(0, 5).map((colour, i) => (
                  <span key={i} className="h-2.5 w-2.5 rounded-sm" style={{ background: colour }} />
                ))}
              </span>
              {key[0].toUpperCase() + key.slice(1)}
            </button>
          ))}
        </div>
      </section>
      <section className="flex flex-col gap-1">
        <div className={sectionTitle}>Export</div>
        <button type="button" className={chip(false)} onClick={onPng}>
          <Download className="h-3 w-3" aria-hidden="true" />
          {' Download PNG'}
        </button>
        <button type="button" className={chip(false)} onClick={onSvg}>
          <Download className="h-3 w-3" aria-hidden="true" />
          {' Download SVG'}
        </button>
        <button type="button" className={chip(copied)} onClick={onCopy}>
          {copied ? <Check className="h-3 w-3" aria-hidden="true" /> : <Copy className="h-3 w-3" aria-hidden="true" />}
          {copied ? 'Copied!' : 'Copy to clipboard'}
        </button>
      </section>
    </aside>
  );
}

function Switch({ label, on, onChange }: { label: string; on: boolean; onChange(v: boolean): void }) {
  return (
    <label className="flex cursor-pointer items-center justify-between text-xs text-text-secondary">
      {label}
      <button
        type="button"
        role="switch"
        aria-checked={on}
        aria-label={label}
        className={cn('relative h-4 w-7 rounded-full transition-colors', on ? 'bg-accent-primary' : 'bg-bg-tertiary')}
        onClick={() => onChange(!on)}
      >
        <span className={cn('absolute top-0.5 h-3 w-3 rounded-full bg-white transition-all', on ? 'left-3.5' : 'left-0.5')} />
      </button>
    </label>
  );
}
