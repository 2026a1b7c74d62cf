// A keyset page of the document browser taken in pieces. The reply holds the page's record
// (columns, ids, absent fields, cursor) with the rows of its first piece; the other rows come
// as events "mongo-page-{streamId}", a few documents each, so that no message the page reads
// is much bigger than one piece and the page keeps painting between them.
//
// Events may come before the reply (they leave the back end on their own task): they wait
// here until the reply has been handed on, and go on in the order they came.

import { invoke, listen, onConnectionLost } from '../platform/bridge';
import { createId } from '../lib/ids';
import type { MongoCursorPage, Row, StreamChunk } from '../types';
import { callCommand } from './call';
import { cursorQueryArgs, type MongoCursorQueryOptions } from './mongoService';

export interface PageStreamHandlers {
  /** The reply: the page's record, `result.rows` holding the rows of its first piece. */
  onHead(page: MongoCursorPage): void;
  /** The next rows of the page, in order. */
  onRows(rows: Row[]): void;
  /** Every row is in; or the back end could not send the rest (the error). Not called after a cancel. */
  onEnd(error: string | null): void;
}

export interface PageStream {
  /** Settles with the reply: rejects when the page could not be read. */
  head: Promise<void>;
  /** Stops the rows still to come; no handler is called after it. */
  cancel(): void;
}

export const pageEventName = (streamId: string) => `mongo-page-${streamId}`;

export function streamTableQueryCursor(
  connectionId: string,
  database: string,
  collection: string,
  options: MongoCursorQueryOptions,
  handlers: PageStreamHandlers,
): PageStream {
  const streamId = createId('mp');
  let headIn = false;
  let ended = false;
  let cancelled = false;
  const early: StreamChunk[] = [];
  const listening: { stop: (() => void) | null } = { stop: null };

  // The pieces come only on the connection the call went out on: once it is lost, the rest of
  // the page cannot come. Before the reply, the call's own failure says so.
  const stopHearingLoss = onConnectionLost((reason) => {
    if (headIn && !ended && !cancelled) end(reason);
  });
  const end = (error: string | null) => {
    ended = true;
    listening.stop?.();
    stopHearingLoss();
    handlers.onEnd(error);
  };
  const take = (chunk: StreamChunk) => {
    if (ended || cancelled) return;
    if (chunk.rows.length > 0) handlers.onRows(chunk.rows);
    if (chunk.error) end(chunk.error);
    else if (chunk.done) end(null);
  };
  const stopBackEnd = () => void invoke('mongo_cancel_page_stream', { streamId }).catch(() => undefined);

  // Subscribed before the call, so no event can be missed.
  void listen<StreamChunk>(pageEventName(streamId), (event) => {
    if (headIn) take(event.payload);
    else early.push(event.payload);
  }).then((unlisten) => {
    if (ended || cancelled) unlisten();
    else listening.stop = unlisten;
  });

  const head = (async () => {
    let page: MongoCursorPage;
    try {
      page = await callCommand<MongoCursorPage>('mongo_execute_table_query_cursor', {
        ...cursorQueryArgs(connectionId, database, collection, options),
        streamId,
      });
    } catch (error) {
      ended = true;
      listening.stop?.();
      stopHearingLoss();
      throw error;
    }
    const toFollow = page.rowsToFollow ?? 0;
    if (cancelled) {
      stopHearingLoss();
      // The cancel may have reached the back end before its stream began.
      if (toFollow > 0) stopBackEnd();
      return;
    }
    headIn = true;
    handlers.onHead(page);
    if (toFollow === 0) {
      end(null);
      return;
    }
    for (const chunk of early.splice(0)) take(chunk);
  })();

  return {
    head,
    cancel() {
      if (ended || cancelled) return;
      cancelled = true;
      listening.stop?.();
      stopHearingLoss();
      early.length = 0;
      stopBackEnd();
    },
  };
}
