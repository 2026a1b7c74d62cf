// The structure of a table: its columns with keys and references, its indexes and its
// foreign keys with their actions.

import { Loader2 } from 'lucide-react';
import { cn } from '../../lib/classNames';
import type { TableInfo } from '../../types';
import { referencedTableLabel } from './foreignKeyTarget';

const th = 'border-b border-border-default px-2 py-1 text-left font-semibold text-text-secondary';
const td = 'border-b border-border-muted px-2 py-1 align-top';

function actionClass(action: string, kind: 'delete' | 'update'): string {
  if (action === 'CASCADE') return kind === 'delete' ? 'text-accent-danger' : 'text-accent-success';
  if (action === 'SET NULL') return 'text-accent-warning';
  return 'text-text-secondary';
}

function Section({ title, children }: { title: string; children: React.ReactNode }) {
  return (
    <section className="mb-5">
      <h3 className="mb-1.5 text-xs font-semibold text-text-primary">{title}</h3>
      <table className="w-full border-collapse text-xs">{children}</table>
    </section>
  );
}

export function StructureView({ tableInfo }: { tableInfo: TableInfo | null | undefined }) {
  if (!tableInfo)
    return (
      <div className="flex h-full items-center justify-center">
        <Loader2 className="h-5 w-5 animate-spin text-text-muted" aria-label="Loading structure" />
      </div>
    );
  const keys = new Set(tableInfo.primaryKey ?? tableInfo.columns.filter((c) => c.isPrimaryKey).map((c) => c.name));
  const referenceOf = (column: string) => {
    for (const fk of tableInfo.foreignKeys) {
      const i = fk.columns.indexOf(column);
      if (i >= 0) return { fk, table: referencedTableLabel(fk, tableInfo.schema), column: fk.referencedColumns[i] ?? fk.referencedColumns[0] };
    }
    return null;
  };
  return (
    <div className="h-full overflow-auto p-4" data-testid="structure-view">
      <Section title={`Columns (${tableInfo.columns.length})`}>
        <thead>
          <tr>
            {['Name', 'Type', 'Nullable', 'Default', 'Key'].map((h) => (
              <th key={h} className={th}>
                {h}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {tableInfo.columns.map((c) => {
            const ref = referenceOf(c.name);
            const isKey = keys.has(c.name);
            return (
              <tr key={c.name}>
                <td className={td}>
                  <span className="font-medium text-text-primary">{c.name}</span>
                  {ref && (
                    <span className="ml-1 text-text-muted" title={`References ${ref.table}(${ref.column})`}>
                      → {ref.table}
                    </span>
                  )}
                </td>
                <td className={cn(td, 'font-mono text-text-secondary')}>{c.fullType ?? c.dataType}</td>
                <td className={cn(td, c.isNullable ? 'text-text-secondary' : 'text-accent-warning')}>{c.isNullable ? 'Yes' : 'No'}</td>
                <td className={cn(td, 'font-mono text-text-secondary')}>{c.defaultValue ?? '-'}</td>
                <td className={td}>
                  <span className="flex gap-1">
                    {isKey && (
                      <span className="rounded bg-accent-warning-muted px-1 text-[10px] text-accent-warning" title="Primary Key">
                        PK
                      </span>
                    )}
                    {ref && (
                      <span className="rounded bg-accent-primary-muted px-1 text-[10px] text-accent-primary" title={`Foreign Key: ${ref.fk.name}\nReferences: ${ref.table}(${ref.column})`}>
                        FK
                      </span>
                    )}
                    {c.isUnique && !isKey && (
                      <span className="rounded bg-accent-purple-muted px-1 text-[10px] text-accent-purple" title="Unique">
                        UQ
                      </span>
                    )}
                  </span>
                </td>
              </tr>
            );
          })}
        </tbody>
      </Section>
      {tableInfo.indexes.length > 0 && (
        <Section title={`Indexes (${tableInfo.indexes.length})`}>
          <thead>
            <tr>
              {['Name', 'Columns', 'Type', 'Unique'].map((h) => (
                <th key={h} className={th}>
                  {h}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {tableInfo.indexes.map((ix) => (
              <tr key={ix.name}>
                <td className={cn(td, 'text-text-primary')}>{ix.name}</td>
                <td className={cn(td, 'font-mono text-text-secondary')}>{ix.columns.join(', ')}</td>
                <td className={cn(td, 'text-text-secondary')}>{ix.indexType || 'btree'}</td>
                <td className={cn(td, 'text-text-secondary')}>{ix.isUnique ? 'Yes' : 'No'}</td>
              </tr>
            ))}
          </tbody>
        </Section>
      )}
      {tableInfo.foreignKeys.length > 0 && (
        <Section title={`Foreign Keys (${tableInfo.foreignKeys.length})`}>
          <thead>
            <tr>
              {['Name', 'Columns', 'References', 'On Delete', 'On Update'].map((h) => (
                <th key={h} className={th}>
                  {h}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {tableInfo.foreignKeys.map((fk) => {
              const onDelete = fk.onDelete || 'NO ACTION';
              const onUpdate = fk.onUpdate || 'NO ACTION';
              return (
                <tr key={fk.name}>
                  <td className={cn(td, 'text-text-primary')}>{fk.name}</td>
                  <td className={cn(td, 'font-mono text-text-secondary')}>{fk.columns.join(', ')}</td>
                  <td className={cn(td, 'font-mono text-text-secondary')}>
                    {referencedTableLabel(fk, tableInfo.schema)}({fk.referencedColumns.join(', ')})
                  </td>
                  <td className={cn(td, actionClass(onDelete, 'delete'))}>{onDelete}</td>
                  <td className={cn(td, actionClass(onUpdate, 'update'))}>{onUpdate}</td>
                </tr>
              );
            })}
          </tbody>
        </Section>
      )}
    </div>
  );
}
