// Cards of the agent's data blocks: an SQL fence, a query result, a chart and a CSV download.

import { Check, Copy, Download, ExternalLink } from 'lucide-react';
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { Area, AreaChart, Bar, BarChart, CartesianGrid, Cell, Legend, Line, LineChart, Pie, PieChart, ResponsiveContainer, Scatter, ScatterChart, Tooltip, XAxis, YAxis } from 'recharts';
import { copyText } from '../../sql/copy';
import { useAppStore } from '../../stores/appStore';
import { OFFSCREEN } from './ChatMarkdown';
import { CHART_PALETTE, RESULT_PREVIEW_ROWS, cellTitle, chartRows, chartSeries, formatResultCell, resultFooter, rowsText } from './cardText';
import { columnKeys } from '../../lib/columnKeys';
import { StatementText } from '../ui/StatementText';
import { useAnswerConnection } from './answerConnection';

type Row = Record<string, unknown>;

export function Card({ title, actions, children, testId }: { title: ReactNode; actions?: ReactNode; children: ReactNode; testId: string }) {
  return (
    <div className="my-1.5 overflow-hidden rounded-lg border border-border-default bg-bg-secondary" data-testid={testId} style={OFFSCREEN}>
      <div className="flex items-center gap-2 border-b border-border-muted px-2.5 py-1.5 text-[11px]">
        <div className="min-w-0 flex-1 truncate font-medium text-text-primary">{title}</div>
        <div className="flex shrink-0 items-center gap-1">{actions}</div>
      </div>
      {children}
    </div>
  );
}

export function SmallButton({ onClick, children, disabled, title }: { onClick: () => void; children: ReactNode; disabled?: boolean; title?: string }) {
  return (
    <button type="button" title={title} disabled={disabled} onClick={onClick} className="inline-flex items-center gap-1 rounded px-1.5 py-0.5 text-[11px] text-text-secondary hover:bg-bg-hover hover:text-text-primary disabled:opacity-50">
      {children}
    </button>
  );
}

/** "Copy", then "Copied" for two seconds. */
export function CopyButton({ text, label = 'Copy' }: { text: string; label?: string }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);
  return (
    <SmallButton
      onClick={() => {
        void copyText(text).then(() => {
          setCopied(true);
          if (timer.current) clearTimeout(timer.current);
          timer.current = setTimeout(() => setCopied(false), 2000);
        }, () => undefined);
      }}
    >
      {copied ? <Check className="h-3 w-3" /> : <Copy className="h-3 w-3" />}
      {copied ? 'Copied' : label}
    </SmallButton>
  );
}

function OpenInEditor({ title, query, options }: { title: string; query: string; options?: Record<string, unknown> }) {
  const connection = useAnswerConnection();
  if (!connection) return null;
  return (
    <SmallButton onClick={() => useAppStore.getState().openQueryTab(connection, title, query, true, options)}>
      <ExternalLink className="h-3 w-3" />
      Open in Editor
    </SmallButton>
  );
}

export function SqlBlockCard({ query, title }: { query: string; title?: string }) {
  return (
    <Card testId="sql-card" title={title || 'SQL'} actions={<><CopyButton text={query} /><OpenInEditor title="AI Query" query={query} /></>}>
      <pre className="overflow-x-auto p-2.5 font-mono text-[11px] text-text-primary">{query}</pre>
    </Card>
  );
}

function SqlToggle({ query, shown, onToggle, copyLabel }: { query: string; shown: boolean; onToggle: () => void; copyLabel: string }) {
  return (
    <>
      <SmallButton onClick={onToggle}>{shown ? 'Hide SQL' : 'Show SQL'}</SmallButton>
      <CopyButton text={query} label={copyLabel} />
    </>
  );
}

export function QueryResultCard({ block }: { block: Row }) {
  const [showSql, setShowSql] = useState(false);
  const columns = Array.isArray(block.columns) ? (block.columns as unknown[]).map(String) : [];
  const rows = (Array.isArray(block.rows) ? (block.rows as Row[]) : []).slice(0, RESULT_PREVIEW_ROWS);
  const rowCount = typeof block.rowCount === 'number' ? block.rowCount : rows.length;
  const query = typeof block.query === 'string' ? block.query : '';
  const title = typeof block.title === 'string' ? block.title : '';
  const keys = columnKeys(columns);
  const numeric = new Set(columns.filter((c) => rows.some((r) => typeof r[c] === 'number' || typeof r[c] === 'bigint')));
  return (
    <Card
      testId="query-result-card"
      title={
        <span>
          {title || 'Result'} <span className="text-text-muted">{rowsText(rowCount)} · {String(block.executionTimeMs ?? 0)}ms</span>
        </span>
      }
      actions={<SqlToggle query={query} shown={showSql} onToggle={() => setShowSql(!showSql)} copyLabel="Copy SQL" />}
    >
      {showSql && <pre className="overflow-x-auto border-b border-border-muted p-2 font-mono text-[11px]">{query}</pre>}
      <div className="overflow-x-auto">
        <table className="w-full text-[11px]">
          <thead>
            <tr>
              {columns.map((c, index) => (
                <th key={keys[index]} className="max-w-[160px] truncate border-b border-border-muted px-2 py-1 text-left font-medium text-text-secondary">{c}</th>
              ))}
            </tr>
          </thead>
          <tbody>
            {rows.map((row, i) => (
              <tr key={i}>
                {columns.map((c, index) => {
                  const value = row[c];
                  const shown = formatResultCell(value);
                  const isNull = value === null || value === undefined;
                  return (
                    <td
                      key={keys[index]}
                      title={cellTitle(value)}
                      className={`max-w-[160px] truncate px-2 py-0.5 ${numeric.has(c) ? 'text-right font-mono' : ''} ${isNull ? 'italic text-text-muted' : ''}`}
                    >
                      {shown}
                    </td>
                  );
                })}
              </tr>
            ))}
          </tbody>
        </table>
      </div>
      <div className="flex items-center justify-between border-t border-border-muted px-2.5 py-1 text-[11px] text-text-muted">
        <span data-testid="result-footer">{resultFooter(rows.length, rowCount)}</span>
        <OpenInEditor title={title || 'Query Result'} query={query} options={{ autoExecute: true }} />
      </div>
    </Card>
  );
}

interface ChartConfig {
  chartType?: string;
  xAxis?: string;
  yAxis?: string | string[];
  title?: string;
}

function ChartBody({ config, rows: exact }: { config: ChartConfig; rows: Row[] }) {
  const rows = chartRows(exact);
  const x = config.xAxis ?? '';
  const ys = chartSeries(config.yAxis, rows);
  const common = (
    <>
      <CartesianGrid strokeDasharray="3 3" />
      <XAxis dataKey={x} tick={{ fontSize: 10 }} />
      <YAxis tick={{ fontSize: 10 }} />
      <Tooltip />
      <Legend />
    </>
  );
  const sized = (chart: ReactNode) => (
    <div style={{ height: 200, width: '100%' }}>
      <ResponsiveContainer width="100%" height={200}>{chart as never}</ResponsiveContainer>
    </div>
  );
  switch (config.chartType) {
    case 'bar':
      return sized(<BarChart data={rows}>{common}{ys.map((y, i) => <Bar key={y} dataKey={y} fill={CHART_PALETTE[i % 8]} radius={[4, 4, 0, 0]} />)}</BarChart>);
    case 'line':
      return sized(<LineChart data={rows}>{common}{ys.map((y, i) => <Line key={y} dataKey={y} stroke={CHART_PALETTE[i % 8]} strokeWidth={2} dot={false} />)}</LineChart>);
    case 'area':
      return sized(<AreaChart data={rows}>{common}{ys.map((y, i) => <Area key={y} dataKey={y} stroke={CHART_PALETTE[i % 8]} fill={CHART_PALETTE[i % 8]} fillOpacity={0.2} />)}</AreaChart>);
    case 'pie':
      return sized(
        <PieChart>
          <Tooltip />
          <Pie data={rows} dataKey={ys[0] ?? ''} nameKey={x} outerRadius={80} label>
            {rows.map((_, i) => <Cell key={i} fill={CHART_PALETTE[i % 8]} />)}
          </Pie>
        </PieChart>,
      );
    case 'scatter':
      return sized(
        <ScatterChart>
          <CartesianGrid strokeDasharray="3 3" />
          <XAxis dataKey={x} tick={{ fontSize: 10 }} />
          <YAxis dataKey={ys[0]} tick={{ fontSize: 10 }} />
          <Tooltip />
          <Scatter data={rows} fill={CHART_PALETTE[0]} />
        </ScatterChart>,
      );
    case 'number': {
      const value = exact[0]?.[ys[0] ?? ''];
      return (
        <div className="p-4 text-center">
          <div className="text-2xl font-semibold text-text-primary" data-testid="chart-number">
            {value === undefined || value === null ? '-' : typeof value === 'number' || typeof value === 'bigint' ? value.toLocaleString() : cellTitle(value)}
          </div>
          <div className="text-[11px] text-text-muted">{ys[0]}</div>
        </div>
      );
    }
    default:
      return <div className="p-3 text-[11px] text-text-muted">Unsupported chart type: {String(config.chartType)}</div>;
  }
}

export function ChartCard({ block }: { block: Row }) {
  const [showSql, setShowSql] = useState(false);
  const config = (block.config ?? {}) as ChartConfig;
  const rows = Array.isArray(block.rows) ? (block.rows as Row[]) : [];
  const query = typeof block.query === 'string' ? block.query : '';
  return (
    <Card testId="chart-card" title={config.title || 'Chart'} actions={<SmallButton onClick={() => setShowSql(!showSql)}>{showSql ? 'Hide SQL' : 'Show SQL'}</SmallButton>}>
      {showSql && (
        <div className="flex items-start gap-1 border-b border-border-muted p-2">
          <pre className="flex-1 overflow-x-auto font-mono text-[11px]">{query}</pre>
          <CopyButton text={query} />
        </div>
      )}
      <div className="p-2">
        <ChartBody config={config} rows={rows} />
      </div>
      <div className="flex items-center justify-between border-t border-border-muted px-2.5 py-1 text-[11px] text-text-muted">
        <span>{rows.length} data points</span>
        <OpenInEditor title={config.title || 'Chart Query'} query={query} options={{ initialResultView: 'chart', autoExecute: true }} />
      </div>
    </Card>
  );
}

export function CsvDownloadButton({ block }: { block: Row }) {
  const [downloaded, setDownloaded] = useState(false);
  const filename = typeof block.filename === 'string' ? block.filename : 'export.csv';
  const download = () => {
    try {
      const url = URL.createObjectURL(new Blob([typeof block.csv === 'string' ? block.csv : ''], { type: 'text/csv' }));
      const link = document.createElement('a');
      link.href = url;
      link.download = filename;
      document.body.appendChild(link);
      link.click();
      link.remove();
      URL.revokeObjectURL(url);
      setDownloaded(true);
    } catch {
      // Nothing changes; the button stays available.
    }
  };
  return (
    <button
      type="button"
      disabled={downloaded}
      onClick={download}
      data-testid="csv-download"
      className="my-1.5 inline-flex items-center gap-1.5 rounded-lg border border-border-default bg-bg-secondary px-2.5 py-1.5 text-[11px] text-text-primary hover:bg-bg-hover disabled:opacity-70"
    >
      {downloaded ? <Check className="h-3.5 w-3.5 text-accent-success" /> : <Download className="h-3.5 w-3.5" />}
      {downloaded ? (
        'Downloaded'
      ) : (
        <>
          {/* The model chose the name: a character drawn otherwise than it reads is named. */}
          Download <bdi><StatementText text={filename} /></bdi> ({String(block.rowCount ?? 0)} {Number(block.rowCount ?? 0) === 1 ? 'row' : 'rows'})
        </>
      )}
    </button>
  );
}
