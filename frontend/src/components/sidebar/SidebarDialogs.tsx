// The sidebar's small dialogs: the folder name (create or rename) and the password prompt.

import { useEffect, useRef, useState, type FormEvent } from 'react';
import { Button } from '../ui/Button';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '../ui/Dialog';
import { Input } from '../ui/Input';

export interface FolderNameDialogProps {
  isOpen: boolean;
  mode: 'create' | 'rename';
  initialName: string;
  onSubmit(name: string): Promise<boolean>;
  onClose(): void;
}

export function FolderNameDialog({ isOpen, mode, initialName, onSubmit, onClose }: FolderNameDialogProps) {
  const [name, setName] = useState(initialName);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    if (isOpen) setName(initialName);
  }, [isOpen, initialName]);
  const trimmed = name.trim();
  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (!trimmed || busy) return;
    setBusy(true);
    const ok = await onSubmit(trimmed);
    setBusy(false);
    if (ok) onClose();
  };
  return (
    <Dialog open={isOpen} onOpenChange={(open) => !open && onClose()}>
      <DialogContent className="w-[320px] max-w-[320px] p-5" aria-describedby={undefined}>
        <form onSubmit={(e) => void submit(e)} className="flex flex-col gap-4">
          <DialogHeader>
            <DialogTitle>{mode === 'create' ? 'New Folder' : 'Rename Folder'}</DialogTitle>
          </DialogHeader>
          <Input autoFocus aria-label="Folder name" placeholder="Folder name" value={name} onChange={(e) => setName(e.target.value)} />
          <DialogFooter>
            <Button variant="ghost" size="sm" onClick={onClose}>
              Cancel
            </Button>
            <Button type="submit" size="sm" disabled={!trimmed} isLoading={busy}>
              {mode === 'create' ? 'Create' : 'Rename'}
            </Button>
          </DialogFooter>
        </form>
      </DialogContent>
    </Dialog>
  );
}

export interface PasswordPromptProps {
  isOpen: boolean;
  connectionName: string;
  /** The server's reason for refusing the last attempt; empty when there is none to show. */
  reason?: string;
  onSubmit(password: string): void;
  onClose(): void;
}

export function PasswordPrompt({ isOpen, connectionName, reason, onSubmit, onClose }: PasswordPromptProps) {
  const [password, setPassword] = useState('');
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (isOpen) setPassword('');
  }, [isOpen]);
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (!password) return;
    onSubmit(password);
  };
  return (
    <Dialog open={isOpen} onOpenChange={(open) => !open && onClose()}>
      <DialogContent
        className="w-[380px] max-w-[380px] p-5"
        onOpenAutoFocus={(event) => {
          event.preventDefault();
          field.current?.focus();
        }}
      >
        <form onSubmit={submit} className="flex flex-col gap-4">
          <DialogHeader>
            <DialogTitle>Authentication Required</DialogTitle>
            <DialogDescription>
              Enter password for <span className="font-medium text-text-primary">{connectionName}</span>
            </DialogDescription>
          </DialogHeader>
          {reason && (
            <p role="alert" className="rounded-md border border-accent-danger/30 bg-accent-danger-muted px-2.5 py-1.5 text-xs break-words whitespace-pre-wrap text-accent-danger" data-testid="password-prompt-reason">
              {reason}
            </p>
          )}
          <Input
            ref={field}
            type="password"
            aria-label="Database password"
            placeholder="Enter password..."
            value={password}
            onChange={(e) => setPassword(e.target.value)}
          />
          <DialogFooter>
            <Button variant="ghost" size="sm" onClick={onClose}>
              Cancel
            </Button>
            <Button type="submit" size="sm" disabled={!password}>
              Connect
            </Button>
          </DialogFooter>
        </form>
      </DialogContent>
    </Dialog>
  );
}
