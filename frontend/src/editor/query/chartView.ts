// Where a chart of the result plugs into the query editor. The chart lives in its own lazily
// loaded chunk; once it registers here, the result area offers the "Table"/"Chart" switch.

import type { ComponentType } from 'react';
import type { Column, Row } from '../../types';

export interface ChartViewProps {
  columns: Column[];
  /** The rows in the local sort order. */
  rows: Row[];
  /** A result with columns and at least one row. */
  hasData: boolean;
}

export type ChartViewLoader = () => Promise<{ default: ComponentType<ChartViewProps> }>;

let loader: ChartViewLoader | null = null;

export function registerChartView(load: ChartViewLoader): void {
  loader = load;
}

export function chartViewLoader(): ChartViewLoader | null {
  return loader;
}
