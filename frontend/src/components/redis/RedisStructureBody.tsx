// The Redis body of the sidebar's structure tree: the key browser with its New Key dialog.
// The dialog lives here, beside the browser, so that creating a key reloads the list that
// asked for it; the tree's own refresh counter reloads it too.

import { useState } from 'react';
import type { KeyBrowserBodyProps } from '../structure/structureSlots';
import { RedisKeyBrowser } from './RedisKeyBrowser';
import { RedisNewKeyDialog } from './RedisNewKeyDialog';

export function RedisStructureBody({ connectionId, schemas, refreshCounter, onNewKey }: KeyBrowserBodyProps) {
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
