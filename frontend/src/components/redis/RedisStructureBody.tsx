// The Redis body of the sidebar's structure tree: the key browser with its New Key dialog.
// The dialog lives here, beside the browser, so that creating a key reloads the list that
// asked for it; the tree's own refresh counter reloads it too.

import { useState } from 'react';
import type { KeyBrowserBodyProps } from '../structure/structureSlots';
import { RedisKeyBrowser } from './RedisKeyBrowser';
import { RedisNewKeyDialog } from './RedisNewKeyDialog';

/**
 * One body per connection: showing another connection (a workspace switch keeps the tree in
 * place) starts afresh, so a dialog opened for a key of one connection, or a key typed into the
 * new-key form, never runs against the connection shown after it.
 */
export function RedisStructureBody(props: KeyBrowserBodyProps) {
  return <ConnectionBody key={props.connectionId} {...props} />;
}

function ConnectionBody({ connectionId, schemas, refreshCounter, onNewKey }: KeyBrowserBodyProps) {
  const [newKeyOpen, setNewKeyOpen] = useState(false);
  const [created, setCreated] = useState(0);
  return (
    <>
      <RedisKeyBrowser schemas={schemas} connectionId={connectionId} refreshToken={refreshCounter + created} onNewKey={() => setNewKeyOpen(true)} />
      <RedisNewKeyDialog
        open={newKeyOpen}
        connectionId={connectionId}
        onClose={() => setNewKeyOpen(false)}
        onCreated={() => {
          setCreated((n) => n + 1);
          onNewKey();
        }}
      />
    </>
  );
}
