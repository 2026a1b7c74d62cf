// The documents an aggregation stage yields, drawn as the document cards draw their fields:
// arrays and sub-documents as trees, dates as dates, ids as ids — not as the JSON text the
// result's cells carry them in.

import type { Row } from '../../types';
import { MongoValue } from './MongoValue';

export const PREVIEW_DOCUMENTS = 5;

export function StagePreview({ rows }: { rows: Row[] }) {
  return (
    <div className="max-h-[150px] overflow-auto border-t border-border-default p-2 font-mono text-[11px]" data-testid="stage-preview">
      {rows.slice(0, PREVIEW_DOCUMENTS).map((row, i) => (
        <div key={i} className="border-b border-border-default/50 py-1 last:border-b-0" data-testid="stage-preview-document">
          {Object.keys(row).map((k) => (
            <div key={k} className="flex items-start gap-2">
              <span className="shrink-0 text-sky-600">{k}:</span>
              <div className="min-w-0 flex-1">
                <MongoValue value={row[k]} compact path={k} />
              </div>
            </div>
          ))}
        </div>
      ))}
    </div>
  );
}
