// The result views both hosts (query editor, table viewer) mount.
export { DataGrid, FORMAT_NAMES, ROW_HEIGHT, type DataGridProps } from './DataGrid';
export { warmResultGrid } from './gridWarmup';
export { Pagination, PAGE_SIZES, DEFAULT_PAGE_SIZE, type PaginationProps } from './Pagination';
export { GridCellValue } from './GridCellValue';
export { DetailCellValue } from './DetailCellValue';
export { CellEditor, type CellEditorProps } from './editors/CellEditor';
export { SaveChangesDialog, type SaveChangesDialogProps } from './SaveChangesDialog';
export { usePendingEdits, tableKeyOf, type PendingEdits, type PendingEditsOptions, type EditingCell, type ChangeStats, type KeptEdits } from './usePendingEdits';
export { keepEdits, takeEdits, keptEditsKey } from './keptEdits';
export { buildChangeStatements, summarizeChanges, makeChangeSummary, type PendingChange, type ChangeSummary, type SaveAnalysis } from './changeStatements';
export { useQueryLog, operationTypeOf, type QueryLogEntry, type NewQueryLogEntry, type QueryLog } from './queryLog';
export { QueryLogPanel, type QueryLogPanelProps } from './QueryLogPanel';
export { RowViewer, type RowViewerProps } from './RowViewer';
export { resultToText, resultToCsv, downloadCsv, saveCsv, csvFileName, exportNotice, type ExportNotice } from './resultExport';
export type { SortSpec, CellRef, RedisStringCell } from './gridTypes';
