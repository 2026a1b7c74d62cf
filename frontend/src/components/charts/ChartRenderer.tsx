// Draws one chart card with the charting library: number tiles, bars, lines, areas, a donut or a
// scatter plot, all as SVG, in the card's palette and display options.

import { ArrowDownRight, ArrowUpRight, Minus } from 'lucide-react';
import {
  Area,
  AreaChart,
  Bar,
  BarChart,
  CartesianGrid,
  Cell,
  LabelList,
  Legend,
  Line,
  LineChart,
  Pie,
  PieChart,
  ResponsiveContainer,
  Scatter,
  ScatterChart,
  Tooltip,
  XAxis,
  YAxis,
  ZAxis,
  type TooltipContentProps,
} from 'recharts';
import type { Column, Row } from '../../types';
import { LABEL_KEY, compactNumber, gradientId, isNumericColumn, numberOf, scatterData, seriesData, seriesKey, type ChartCard } from './chartModel';

export function colourAt(palette: string[], i: number): string {
  return palette[i % palette.length];
}

interface RendererProps {
  card: ChartCard;
  columns: Column[];
  rows: Row[];
  palette: string[];
}

const tick = { fontSize: 9, fill: 'var(--color-text-muted)' };
const axisLabel = { fontSize: 9, fill: 'var(--color-text-muted)' };

function ChartTooltip({ active, payload, label }: TooltipContentProps<number, string>) {
  if (!active || !payload || payload.length === 0) return null;
  const first = payload[0]?.payload as Record<string, unknown> | undefined;
  const title = (first?.[LABEL_KEY] as string | undefined) ?? (first?.label as string | undefined) ?? String(label ?? '');
  return (
    <div className="rounded-md border border-border-default bg-bg-elevated px-2.5 py-1.5 text-[11px] shadow-lg">
      <div className="mb-1 font-medium text-text-primary">{title}</div>
      {payload.map((entry, i) => (
        <div key={i} className="flex items-center gap-1.5 text-text-secondary">
          <span className="h-2 w-2 rounded-sm" style={{ background: (entry.color as string) ?? (entry.payload as { fill?: string })?.fill }} />
          <span>{entry.name}</span>
          <span className="ml-auto pl-2 font-medium text-text-primary">{compactNumber(entry.value)}</span>
        </div>
      ))}
    </div>
  );
}

function legendProps(card: ChartCard) {
  const position = card.display.legendPosition;
  if (position === 'right') return { layout: 'vertical' as const, align: 'right' as const, verticalAlign: 'middle' as const, wrapperStyle: { fontSize: 11, paddingLeft: 12 } };
  return {
    layout: 'horizontal' as const,
    align: 'center' as const,
    verticalAlign: position === 'top' ? ('top' as const) : ('bottom' as const),
    wrapperStyle: { fontSize: 11, ...(position === 'bottom' ? { paddingTop: 8 } : {}) },
  };
}

const showsLegend = (card: ChartCard) => card.display.showLegend && card.display.legendPosition !== 'hidden';

function margins(card: ChartCard) {
  return {
    top: 8,
    right: showsLegend(card) && card.display.legendPosition === 'right' ? 70 : 12,
    bottom: card.display.xAxisLabel ? 24 : 4,
    left: card.display.yAxisLabel ? 24 : 0,
  };
}

function NumberTiles({ card, columns, rows, palette }: RendererProps) {
  const keys = card.yKeys.length > 0 ? card.yKeys : columns.filter(isNumericColumn).slice(0, 3).map((c) => c.name);
  const first = rows[0] ?? {};
  return (
    <div className="flex h-full w-full flex-wrap items-stretch gap-3 p-1" data-testid="number-tiles">
      {keys.map((key, i) => {
        const value = numberOf(first[key]);
        const colour = colourAt(palette, i);
        const Trend = value > 0 ? ArrowUpRight : value < 0 ? ArrowDownRight : Minus;
        return (
          <div
            key={`${key}-${i}`}
            data-testid="number-tile"
            className="flex min-w-[140px] flex-1 flex-col justify-center rounded-lg border px-4 py-3"
            style={{ background: `color-mix(in srgb, ${colour} 8%, var(--color-bg-secondary))`, borderColor: `color-mix(in srgb, ${colour} 20%, transparent)` }}
          >
            <div className="text-[10px] font-semibold tracking-wide text-text-muted">{key.toUpperCase()}</div>
            <div className="flex items-center gap-2">
              <span className="text-3xl font-bold tabular-nums" style={{ color: colour }}>
                {compactNumber(value)}
              </span>
              <Trend className="h-4 w-4" style={{ color: colour }} aria-hidden="true" />
            </div>
          </div>
        );
      })}
    </div>
  );
}

export function ChartRenderer(props: RendererProps) {
  const { card, rows, palette } = props;
  if (card.type === 'number') return <NumberTiles {...props} />;
  const d = card.display;
  const grid = d.showGrid ? <CartesianGrid strokeDasharray="2 4" strokeOpacity={0.5} vertical={card.type === 'scatter'} /> : null;
  const legend = showsLegend(card) ? <Legend {...legendProps(card)} /> : null;
  const tooltip = <Tooltip content={(p) => <ChartTooltip {...(p as TooltipContentProps<number, string>)} />} />;
  const xAxis = (
    <XAxis
      dataKey={LABEL_KEY}
      tick={tick}
      axisLine={false}
      tickLine={false}
      interval="preserveStartEnd"
      label={d.xAxisLabel ? { value: d.xAxisLabel, position: 'insideBottom', offset: -12, style: axisLabel } : undefined}
    />
  );
  const yAxis = (
    <YAxis
      tick={tick}
      axisLine={false}
      tickLine={false}
      tickFormatter={(v) => compactNumber(v)}
      label={d.yAxisLabel ? { value: d.yAxisLabel, angle: -90, position: 'insideLeft', style: axisLabel } : undefined}
    />
  );

  let chart: React.ReactElement;
  if (card.type === 'bar') {
    chart = (
      <BarChart data={seriesData(card, rows)} margin={margins(card)} barGap={4}>
        {grid}
        {xAxis}
        {yAxis}
        {tooltip}
        {legend}
        {card.yKeys.map((key, i) => (
          <Bar key={`${key}-${i}`} dataKey={seriesKey(i)} name={key} fill={colourAt(palette, i)} radius={[5, 5, 0, 0]} maxBarSize={40} animationDuration={500}>
            {d.showDataLabels && <LabelList dataKey={seriesKey(i)} position="top" offset={6} formatter={(v: unknown) => compactNumber(v)} style={{ fontSize: 9, fontWeight: 600, fill: 'var(--color-text-secondary)' }} />}
          </Bar>
        ))}
      </BarChart>
    );
  } else if (card.type === 'line') {
    chart = (
      <LineChart data={seriesData(card, rows)} margin={margins(card)}>
        {grid}
        {xAxis}
        {yAxis}
        {tooltip}
        {legend}
        {card.yKeys.map((key, i) => (
          <Line
            key={`${key}-${i}`}
            type="monotone"
            dataKey={seriesKey(i)}
            name={key}
            stroke={colourAt(palette, i)}
            strokeWidth={2}
            dot={d.showDataLabels ? { r: 2.5 } : false}
            activeDot={{ r: 3.5 }}
            animationDuration={600}
          >
            {d.showDataLabels && <LabelList dataKey={seriesKey(i)} position="top" formatter={(v: unknown) => compactNumber(v)} style={{ fontSize: 8, fill: 'var(--color-text-secondary)' }} />}
          </Line>
        ))}
      </LineChart>
    );
  } else if (card.type === 'area') {
    chart = (
      <AreaChart data={seriesData(card, rows)} margin={margins(card)}>
        <defs>
          {card.yKeys.map((key, i) => (
            <linearGradient key={`${key}-${i}`} id={gradientId(card.id, key)} x1="0" y1="0" x2="0" y2="1">
              <stop offset="0%" stopColor={colourAt(palette, i)} stopOpacity={0.25} />
              <stop offset="100%" stopColor={colourAt(palette, i)} stopOpacity={0} />
            </linearGradient>
          ))}
        </defs>
        {grid}
        {xAxis}
        {yAxis}
        {tooltip}
        {legend}
        {card.yKeys.map((key, i) => (
          <Area
            key={`${key}-${i}`}
            type="monotone"
            dataKey={seriesKey(i)}
            name={key}
            stroke={colourAt(palette, i)}
            strokeWidth={2}
            fill={`url(#${gradientId(card.id, key)})`}
            dot={false}
            animationDuration={600}
          >
            {d.showDataLabels && <LabelList dataKey={seriesKey(i)} position="top" formatter={(v: unknown) => compactNumber(v)} style={{ fontSize: 8, fill: 'var(--color-text-secondary)' }} />}
          </Area>
        ))}
      </AreaChart>
    );
  } else if (card.type === 'pie') {
    const data = seriesData({ xKey: card.xKey, yKeys: card.yKeys.slice(0, 1) }, rows).map((p) => ({ name: p[LABEL_KEY] as string, value: p[seriesKey(0)] as number }));
    chart = (
      <PieChart margin={margins(card)}>
        {tooltip}
        {legend}
        <Pie
          data={data}
          dataKey="value"
          nameKey="name"
          cx="50%"
          cy="50%"
          outerRadius="75%"
          innerRadius="48%"
          paddingAngle={3}
          cornerRadius={4}
          stroke="none"
          animationDuration={600}
          labelLine={d.showDataLabels ? { strokeDasharray: '2 2', stroke: 'var(--color-text-muted)' } : false}
          label={d.showDataLabels ? ({ name, percent }: { name?: string; percent?: number }) => ((percent ?? 0) >= 0.05 ? `${name} ${Math.round((percent ?? 0) * 100)}%` : '') : false}
        >
          {data.map((_, i) => (
            <Cell key={i} fill={colourAt(palette, i)} />
          ))}
        </Pie>
      </PieChart>
    );
  } else {
    const data = scatterData(card, rows);
    chart = (
      <ScatterChart margin={margins(card)}>
        {grid}
        <XAxis
          type="number"
          dataKey="x"
          name={card.xKey}
          tick={tick}
          axisLine={false}
          tickLine={false}
          tickFormatter={(v) => compactNumber(v)}
          label={d.xAxisLabel ? { value: d.xAxisLabel, position: 'insideBottom', offset: -12, style: axisLabel } : undefined}
        />
        <YAxis type="number" dataKey="y" name={card.yKeys[0] ?? ''} tick={tick} axisLine={false} tickLine={false} tickFormatter={(v) => compactNumber(v)} />
        {/* A point of radius 4: the z axis gives every point the area π × 4². */}
        <ZAxis range={[16 * Math.PI, 16 * Math.PI]} />
        <Tooltip cursor={{ strokeDasharray: '3 3' }} content={(p) => <ChartTooltip {...(p as TooltipContentProps<number, string>)} />} />
        {legend}
        <Scatter data={data} name={card.yKeys[0] ?? ''} fill={colourAt(palette, 0)} fillOpacity={0.75}>
          {data.map((_, i) => (
            <Cell key={i} fill={colourAt(palette, i)} />
          ))}
        </Scatter>
      </ScatterChart>
    );
  }
  return (
    <ResponsiveContainer width="100%" height="100%" data-testid={`chart-${card.type}`}>
      {chart}
    </ResponsiveContainer>
  );
}
