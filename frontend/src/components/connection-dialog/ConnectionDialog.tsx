// Creates and edits saved connections: choose a database kind, then configure it by URL or field
// by field, test it and save it. Mounted by the frame the first time it opens; shows itself
// while the application store's dialog flag is set.

import { useEffect, useRef, useState, type ReactNode } from 'react';
import { ArrowLeft, CheckCircle2, Copy, FolderOpen, KeyRound, Loader2, Lock, Search, XCircle } from 'lucide-react';
import { cn } from '../../lib/classNames';
import { credentialStoreName } from '../../lib/platform';
import { chooseFile } from '../../platform/hostFallbacks';
import { connectionService, toError } from '../../services';
import { useAppStore } from '../../stores/appStore';
import { notifyError, notifySuccess } from '../../stores/notificationStore';
import { copyText } from '../../sql/copy';
import type { ConnectionConfig, ConnectionInfo } from '../../types';
import { Button } from '../ui/Button';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '../ui/Dialog';
import { Input } from '../ui/Input';
import { SimpleTooltip } from '../ui/Tooltip';
import {
  applyDriverDefaults,
  baseName,
  CATALOGUE,
  checkUrlText,
  isConfigComplete,
  isRedisDatabaseIndex,
  newConnectionConfig,
  PALETTE,
  parsePort,
  SCHEME_ERROR,
  searchCatalogue,
  uriSchemeLabel,
  urlPlaceholder,
  type CatalogueEntry,
} from './catalogue';
import { LocalInstanceStep } from './LocalInstanceStep';

type Step = 'select-database' | 'configure' | 'docker-configure';
type TestResult = { success: boolean; message: string } | null;

const PARSE_DELAY_MS = 500;

/** A URL parsed for a test or save of an opening the user has closed since: nothing is sent. */
class ClosedMeanwhile extends Error {}

const parseKey = (url: string, name: string) => JSON.stringify([url.trim(), name.trim()]);

function EntryIcon({ entry, size = 20 }: { entry: CatalogueEntry; size?: number }) {
  if ('logo' in entry.icon) return <img src={entry.icon.logo} alt="" width={size} height={size} draggable={false} />;
  return (
    <span aria-hidden="true" style={{ fontSize: size * 0.8, lineHeight: 1 }}>
      {entry.icon.emoji}
    </span>
  );
}

function configFromConnection(c: ConnectionInfo): ConnectionConfig {
  return {
    name: c.name,
    driver: c.driver,
    host: c.host,
    port: c.port,
    username: c.username,
    password: '',
    database: c.database,
    sslMode: c.sslMode,
    color: c.color ?? null,
    folderId: c.folderId ?? null,
    useSrv: c.useSrv,
    options: c.options ?? null,
  };
}

const entryFor = (driver: string): CatalogueEntry | undefined => CATALOGUE.flatMap((c) => c.entries).find((e) => e.id === driver && !e.local);

function SummaryRow({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="flex gap-3 text-xs">
      <span className="w-16 shrink-0 text-text-muted">{label}</span>
      <span className="min-w-0 flex-1 truncate font-mono text-text-primary">{children}</span>
    </div>
  );
}

function Field({ label, children }: { label: string; children: ReactNode }) {
  return (
    <label className="flex flex-col gap-1">
      <span className="text-[11px] font-medium tracking-wide text-text-muted uppercase">{label}</span>
      {children}
    </label>
  );
}

export function ConnectionDialog() {
  const isOpen = useAppStore((s) => s.isConnectionDialogOpen);
  const editing = useAppStore((s) => s.editingConnection);
  const [step, setStep] = useState<Step>('select-database');
  const [search, setSearch] = useState('');
  const [selectedDriver, setSelectedDriver] = useState('postgresql');
  const [inputMode, setInputMode] = useState<'url' | 'manual'>('url');
  const [connectionUrl, setConnectionUrl] = useState('');
  const [config, setConfig] = useState<ConnectionConfig>(() => newConnectionConfig());
  const [testResult, setTestResult] = useState<TestResult>(null);
  const [urlError, setUrlError] = useState<string | null>(null);
  const [isParsingUrl, setIsParsingUrl] = useState(false);
  const [testing, setTesting] = useState(false);
  const [saving, setSaving] = useState(false);
  const [copying, setCopying] = useState<'safe' | 'secret' | null>(null);
  const [typePath, setTypePath] = useState(false);
  // The port field's text while it names no port (empty, or being typed); null when it shows config.port.
  const [portText, setPortText] = useState<string | null>(null);
  const fileField = useRef<HTMLInputElement>(null);
  // Counts the openings: a test, save or copy answers into the opening that started it only,
  // not into the dialog of another connection opened since.
  const opening = useRef(0);
  const parseSeq = useRef(0);
  const configRef = useRef(config);
  configRef.current = config;
  // The URL text and typed name the config was last parsed from.
  const parsedFrom = useRef<string | null>(null);
  const parseTypedUrl = (url: string, typedName: string) => connectionService.parseUrl(url.trim(), typedName.trim() ? typedName : undefined);
  const applyParsed = (parsed: ConnectionConfig, url: string): ConnectionConfig => {
    const current = configRef.current;
    const next = { ...parsed, color: current.color, folderId: current.folderId, name: current.name.trim() ? current.name : parsed.name };
    configRef.current = next;
    setPortText(null);
    // A name taken from the URL fills the name field: that is no new text to parse.
    parsedFrom.current = parseKey(url, next.name);
    setConfig(next);
    setUrlError(null);
    return next;
  };

  // Opening (or a change of the connection being edited) starts afresh.
  useEffect(() => {
    if (!isOpen) return;
    opening.current += 1;
    if (editing) {
      setStep('configure');
      setInputMode('manual');
      setSelectedDriver(editing.driver);
      setConfig(configFromConnection(editing));
    } else {
      setStep('select-database');
      setSearch('');
      setSelectedDriver('postgresql');
      setInputMode('url');
      setConnectionUrl('');
      setConfig(newConnectionConfig());
    }
    setTestResult(null);
    setUrlError(null);
    setTypePath(false);
    setPortText(null);
    setTesting(false);
    setSaving(false);
    setCopying(null);
    parsedFrom.current = null;
  }, [isOpen, editing]);

  // URL mode: check the scheme at once, parse 500 ms after the last change. A reply for an
  // older text than the one in the field is ignored.
  const name = config.name;
  useEffect(() => {
    parseSeq.current += 1;
    const seq = parseSeq.current;
    if (inputMode !== 'url' || editing) {
      parsedFrom.current = null; // back in URL mode the text is parsed again
      setUrlError(null);
      setIsParsingUrl(false);
      return;
    }
    const check = checkUrlText(connectionUrl);
    if (check !== 'parse') {
      setUrlError(check === 'scheme-error' ? SCHEME_ERROR : null);
      setIsParsingUrl(false);
      return;
    }
    setUrlError(null);
    // Test may have parsed this very text already.
    if (parsedFrom.current === parseKey(connectionUrl, name)) return;
    const timer = setTimeout(() => {
      if (parsedFrom.current === parseKey(connectionUrl, name)) return;
      setIsParsingUrl(true);
      parseTypedUrl(connectionUrl, name)
        .then((parsed) => {
          if (seq === parseSeq.current) applyParsed(parsed, connectionUrl);
        })
        .catch((error) => {
          if (seq === parseSeq.current) setUrlError(toError(error) || 'Invalid connection URL');
        })
        .finally(() => {
          if (seq === parseSeq.current) setIsParsingUrl(false);
        });
    }, PARSE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [connectionUrl, inputMode, name, editing]);

  // The fields as the user sees them now: in URL mode a text not parsed yet is parsed first.
  const currentConfig = async (session: number): Promise<ConnectionConfig> => {
    if (inputMode !== 'url' || editing || checkUrlText(connectionUrl) !== 'parse' || parsedFrom.current === parseKey(connectionUrl, name)) {
      return configRef.current;
    }
    parseSeq.current += 1; // a parse still on its way is older than this one
    const seq = parseSeq.current;
    setIsParsingUrl(true);
    try {
      const parsed = await parseTypedUrl(connectionUrl, name);
      if (session !== opening.current) throw new ClosedMeanwhile();
      return applyParsed(parsed, connectionUrl);
    } catch (error) {
      if (error instanceof ClosedMeanwhile) throw error;
      if (seq === parseSeq.current) setUrlError(toError(error) || 'Invalid connection URL');
      throw error;
    } finally {
      if (seq === parseSeq.current) setIsParsingUrl(false);
    }
  };

  const close = () => useAppStore.getState().setConnectionDialogOpen(false);
  // Counts the user's changes of the fields: a test answers for the fields it was started with.
  const edits = useRef(0);
  const fieldsChanged = () => {
    edits.current += 1;
    setTestResult(null);
  };
  const update = (fields: Partial<ConnectionConfig>) => {
    setConfig((c) => ({ ...c, ...fields }));
    fieldsChanged();
  };

  const choose = (entry: CatalogueEntry) => {
    if (entry.local) {
      setSelectedDriver(entry.id.replace(/^local-/, ''));
      setStep('docker-configure');
      return;
    }
    setSelectedDriver(entry.id);
    setConfig((c) => applyDriverDefaults(c, entry));
    setPortText(null);
    if (entry.id === 'sqlite') setInputMode('manual');
    fieldsChanged();
    setStep('configure');
  };

  // The config as sent: when editing, an empty password field keeps the stored password.
  const outgoing = (shown: ConnectionConfig): ConnectionConfig => {
    const c = { ...shown };
    if (editing && !c.password) delete c.password;
    return c;
  };

  const runTest = async () => {
    const session = opening.current;
    const tested = edits.current;
    const stillOpen = () => session === opening.current;
    const stillShown = () => stillOpen() && tested === edits.current;
    setTestResult(null);
    setTesting(true);
    try {
      const shown = outgoing(await currentConfig(session));
      // Editing: the back end takes the stored password when the field was left empty.
      const ok = await connectionService.test(shown, editing?.id);
      if (stillShown()) setTestResult(ok === true ? { success: true, message: '✓ Connection successful!' } : { success: false, message: 'Connection failed' });
    } catch (error) {
      if (stillShown() && !(error instanceof ClosedMeanwhile)) setTestResult({ success: false, message: toError(error) || 'Connection failed' });
    } finally {
      if (stillOpen()) setTesting(false);
    }
  };

  const save = async () => {
    const session = opening.current;
    const stillOpen = () => session === opening.current;
    setSaving(true);
    try {
      const store = useAppStore.getState();
      const shown = outgoing(await currentConfig(session));
      // What the back end saved is listed whatever the dialog shows by now.
      if (editing) store.updateConnection(await connectionService.update(editing.id, shown));
      else store.addConnection(await connectionService.create(shown));
      if (stillOpen()) close();
    } catch (error) {
      if (stillOpen() && !(error instanceof ClosedMeanwhile)) setTestResult({ success: false, message: toError(error) || 'Failed to save connection' });
    } finally {
      if (stillOpen()) setSaving(false);
    }
  };

  // Where the host has no file dialog (the served page), Browse puts the caret in the path field.
  const browse = async () => {
    const choice = await chooseFile({
      title: 'Select SQLite database file',
      filters: [
        { name: 'SQLite databases', extensions: ['db', 'sqlite', 'sqlite3', 's3db', 'sl3'] },
        { name: 'All files', extensions: ['*'] },
      ],
      multiple: false,
    });
    if (choice.kind === 'unavailable') {
      setTypePath(true);
      fileField.current?.focus();
      fileField.current?.select();
      return;
    }
    if (choice.kind !== 'chosen') return;
    const path = choice.path;
    setConfig((c) => ({ ...c, database: path, name: c.name.trim() ? c.name : baseName(path) }));
    fieldsChanged();
  };

  const copyUri = async (includePassword: boolean) => {
    if (!editing) return;
    const session = opening.current;
    setCopying(includePassword ? 'secret' : 'safe');
    try {
      const exported = await connectionService.getUri(editing.id, includePassword);
      await copyText(exported.uri);
      if (includePassword && !exported.includedPassword) notifySuccess('URI copied', 'No saved password was found, so the copied URI does not include one.');
      else notifySuccess(exported.includedPassword ? 'URI copied with password' : 'URI copied');
    } catch (error) {
      notifyError('Could not copy URI', toError(error));
    } finally {
      if (session === opening.current) setCopying(null);
    }
  };

  const entry = entryFor(selectedDriver);
  const driver = config.driver;
  // A URL box holding text that is no URL (or that failed to parse) shows no settings to save:
  // the config still holds the last URL parsed, which the box no longer says.
  const urlUnusable = inputMode === 'url' && !editing && checkUrlText(connectionUrl) !== 'blank' && (checkUrlText(connectionUrl) !== 'parse' || urlError !== null);
  const complete = isConfigComplete(config) && (portText === null || driver === 'sqlite') && !urlUnusable;
  const showSummary = inputMode === 'url' && !editing && !!config.database && !!connectionUrl.trim() && !urlError;
  const categories = searchCatalogue(search);

  return (
    <Dialog open={isOpen} onOpenChange={(open) => !open && close()}>
      <DialogContent className={cn('max-h-[90vh] overflow-y-auto p-0', step === 'select-database' ? 'max-w-[640px]' : 'max-w-[520px]')} data-testid="connection-dialog">
        {step === 'select-database' ? (
          <div className="flex flex-col">
            <DialogHeader className="px-6 pt-5 pb-3">
              <DialogTitle>New Connection</DialogTitle>
              <DialogDescription>Choose a database to connect</DialogDescription>
            </DialogHeader>
            <div className="px-6">
              <div className="relative">
                <Search className="pointer-events-none absolute top-1/2 left-2.5 h-3.5 w-3.5 -translate-y-1/2 text-text-muted" aria-hidden="true" />
                <input
                  autoFocus
                  value={search}
                  onChange={(e) => setSearch(e.target.value)}
                  placeholder="Search..."
                  aria-label="Search databases"
                  className="h-8 w-full rounded-md border border-border-default bg-bg-tertiary pr-2 pl-8 text-xs text-text-primary placeholder:text-text-muted focus:border-accent-primary focus:outline-none"
                />
              </div>
            </div>
            <div className="flex max-h-[56vh] flex-col gap-4 overflow-y-auto px-6 py-4">
              {categories.length === 0 && <div className="py-8 text-center text-xs text-text-muted">No databases found</div>}
              {categories.map((category) => (
                <section key={category.id} aria-label={category.title}>
                  <div className="mb-2 flex items-baseline gap-2">
                    <h3 className="text-xs font-semibold text-text-primary">{category.title}</h3>
                    <span className="text-[11px] text-text-muted">{category.subtitle}</span>
                  </div>
                  <div className="grid grid-cols-3 gap-2">
                    {category.entries.map((e) => (
                      <button
                        key={e.id}
                        type="button"
                        disabled={!e.available}
                        onClick={() => choose(e)}
                        title={e.description}
                        className={cn(
                          'flex items-center gap-2 rounded-lg border border-border-muted bg-bg-primary/40 px-2.5 py-2 text-left transition-colors',
                          e.available ? 'hover:border-border-default hover:bg-bg-tertiary' : 'cursor-not-allowed opacity-50',
                        )}
                      >
                        <span className="flex h-7 w-7 shrink-0 items-center justify-center rounded-md" style={{ backgroundColor: `${e.color}18` }}>
                          <EntryIcon entry={e} size={16} />
                        </span>
                        <span className="min-w-0 flex-1 truncate text-xs font-medium text-text-primary">{e.name}</span>
                        {e.local && e.available && <span className="rounded bg-sky-500/15 px-1 text-[9px] font-semibold text-sky-400">DOCKER</span>}
                        {!e.available && <span className="rounded bg-bg-tertiary px-1 text-[9px] text-text-muted">soon</span>}
                      </button>
                    ))}
                  </div>
                </section>
              ))}
            </div>
            <DialogFooter className="border-t border-border-muted px-6 py-3">
              <Button variant="ghost" size="sm" onClick={close}>
                Cancel
              </Button>
            </DialogFooter>
          </div>
        ) : step === 'docker-configure' ? (
          <LocalInstanceStep
            initialEngine={selectedDriver}
            onBack={() => {
              setSearch('');
              setStep('select-database');
            }}
            onClose={close}
          />
        ) : (
          <div className="flex flex-col">
            <DialogHeader className="flex-row items-center gap-2 px-6 pt-5 pb-3">
              {!editing && (
                <button
                  type="button"
                  aria-label="Back"
                  onClick={() => {
                    setSearch('');
                    setStep('select-database');
                  }}
                  className="rounded-md p-1 text-text-muted hover:bg-bg-tertiary hover:text-text-primary"
                >
                  <ArrowLeft className="h-4 w-4" />
                </button>
              )}
              {entry && (
                <span className="flex h-7 w-7 items-center justify-center rounded-md" style={{ backgroundColor: `${entry.color}18` }}>
                  <EntryIcon entry={entry} size={16} />
                </span>
              )}
              <DialogTitle>{editing ? 'Edit Connection' : (entry?.name ?? 'Connection')}</DialogTitle>
              <DialogDescription className="sr-only">Connection settings</DialogDescription>
            </DialogHeader>

            <div className="flex flex-col gap-4 px-6 pb-4">
              {!editing && (
                <div role="radiogroup" aria-label="Input mode" className="flex w-fit rounded-md border border-border-default bg-bg-tertiary p-0.5 text-xs">
                  {(['url', 'manual'] as const).map((mode) => (
                    <button
                      key={mode}
                      type="button"
                      role="radio"
                      aria-checked={inputMode === mode}
                      onClick={() => setInputMode(mode)}
                      className={cn('rounded px-3 py-1 font-medium transition-colors', inputMode === mode ? 'bg-bg-elevated text-text-primary shadow-sm' : 'text-text-muted hover:text-text-secondary')}
                    >
                      {mode === 'url' ? 'URL' : 'Manual'}
                    </button>
                  ))}
                </div>
              )}

              {inputMode === 'url' && !editing ? (
                <>
                  <Field label="Connection URL">
                    <div className="relative">
                      <textarea
                        rows={2}
                        value={connectionUrl}
                        onChange={(e) => {
                          setConnectionUrl(e.target.value);
                          fieldsChanged();
                        }}
                        placeholder={urlPlaceholder(driver)}
                        spellCheck={false}
                        aria-invalid={urlError ? true : undefined}
                        className={cn(
                          'w-full resize-none rounded-md border bg-bg-tertiary px-2.5 py-2 font-mono text-xs text-text-primary placeholder:text-text-muted focus:outline-none',
                          urlError ? 'border-accent-danger' : 'border-border-default focus:border-accent-primary',
                        )}
                      />
                      {isParsingUrl && <Loader2 className="absolute top-2 right-2 h-3.5 w-3.5 animate-spin text-text-muted" aria-label="Parsing URL" />}
                    </div>
                    {urlError && (
                      <span role="alert" className="text-[11px] text-accent-danger">
                        {urlError}
                      </span>
                    )}
                  </Field>
                  {showSummary && (
                    <div className="flex flex-col gap-1 rounded-lg border border-border-muted bg-bg-primary/50 p-3" data-testid="url-summary">
                      {driver === 'sqlite' ? (
                        <SummaryRow label="File">{config.database}</SummaryRow>
                      ) : (
                        <>
                          <SummaryRow label="Host">
                            {config.useSrv ? (
                              <>
                                {config.host} <span className="ml-1 rounded bg-accent-primary-muted px-1 text-[9px] text-accent-primary">SRV</span>
                              </>
                            ) : (
                              `${config.host}:${config.port}`
                            )}
                          </SummaryRow>
                          <SummaryRow label="User">{config.username}</SummaryRow>
                          <SummaryRow label="Database">{config.database}</SummaryRow>
                          {config.options && <SummaryRow label="Options">{config.options}</SummaryRow>}
                        </>
                      )}
                    </div>
                  )}
                  <Input label="Name" placeholder="My Database" value={config.name} onChange={(e) => update({ name: e.target.value })} />
                </>
              ) : (
                <>
                  <Input label="Name" placeholder="My Database" value={config.name} onChange={(e) => update({ name: e.target.value })} />
                  {driver === 'sqlite' ? (
                    <div className="flex flex-col gap-1">
                      <div className="flex items-end gap-2">
                        <div className="flex-1">
                          <Input
                            ref={fileField}
                            label="Database File"
                            placeholder="/path/to/database.db"
                            value={config.database}
                            onChange={(e) => update({ database: e.target.value })}
                          />
                        </div>
                        <Button variant="secondary" size="sm" className="h-8" aria-label="Browse for file" title="Browse for file" onClick={() => void browse()}>
                          <FolderOpen className="h-3.5 w-3.5" />
                        </Button>
                      </div>
                      {typePath && (
                        <p role="status" className="text-[11px] text-accent-warning">
                          No file dialog is available here: type the file&apos;s path in the field above.
                        </p>
                      )}
                      <p className="text-[11px] text-text-muted">
                        Absolute path to your <code className="font-mono">.db</code> file. Use <code className="font-mono">:memory:</code> for an in-memory database.
                      </p>
                    </div>
                  ) : (
                    <>
                      <div className="grid grid-cols-[1fr_96px] gap-2">
                        <Input label="Host" placeholder="localhost" value={config.host} onChange={(e) => update({ host: e.target.value })} />
                        <Input
                          label="Port"
                          inputMode="numeric"
                          value={portText ?? String(config.port)}
                          onChange={(e) => {
                            const port = parsePort(e.target.value);
                            setPortText(port === null ? e.target.value : null);
                            if (port === null) fieldsChanged();
                            else update({ port });
                          }}
                        />
                      </div>
                      <div className="grid grid-cols-2 gap-2">
                        <Input label="Username" placeholder="postgres" value={config.username} onChange={(e) => update({ username: e.target.value })} />
                        <Input label="Password" type="password" placeholder="••••••••" value={config.password ?? ''} onChange={(e) => update({ password: e.target.value })} />
                      </div>
                      <div className={cn('grid gap-2', driver === 'redis' || driver === 'mongodb' ? 'grid-cols-1' : 'grid-cols-2')}>
                        <Input
                          label={driver === 'redis' ? 'Database Index' : 'Database'}
                          placeholder={driver === 'redis' ? '0' : driver === 'mongodb' ? 'test' : 'mydatabase'}
                          value={config.database}
                          onChange={(e) => update({ database: e.target.value })}
                          error={driver === 'redis' && !isRedisDatabaseIndex(config.database) ? 'A database number from 0 to 255' : undefined}
                        />
                        {driver !== 'redis' && driver !== 'mongodb' && (
                          <Field label="SSL Mode">
                            <select
                              aria-label="SSL Mode"
                              value={config.sslMode}
                              onChange={(e) => update({ sslMode: e.target.value })}
                              className="h-8 rounded-md border border-border-default bg-bg-tertiary px-2 text-xs text-text-primary focus:border-accent-primary focus:outline-none"
                            >
                              <option value="disable">Disable</option>
                              <option value="prefer">Prefer</option>
                              <option value="require">Require</option>
                            </select>
                          </Field>
                        )}
                      </div>
                    </>
                  )}
                </>
              )}

              {driver !== 'sqlite' && (
                <p className="flex items-start gap-2 rounded-md bg-bg-primary/50 px-3 py-2 text-[11px] text-text-muted" data-testid="keyring-note">
                  <Lock className="mt-px h-3 w-3 shrink-0" aria-hidden="true" />
                  <span>
                    <strong className="font-semibold text-text-secondary">Stored securely.</strong> Saved in {credentialStoreName()} and encrypted by your system — never as plain text.
                  </span>
                </p>
              )}

              {editing && (
                <div className="flex flex-col gap-2 rounded-lg border border-border-muted p-3" data-testid="connection-uri">
                  <div className="flex items-center justify-between">
                    <span className="text-[11px] font-medium tracking-wide text-text-muted uppercase">Connection URI</span>
                    <code className="font-mono text-[11px] text-text-secondary">{uriSchemeLabel(editing.driver, editing.useSrv)}</code>
                  </div>
                  <div className="flex gap-2">
                    <Button variant="secondary" size="sm" disabled={copying !== null} isLoading={copying === 'safe'} onClick={() => void copyUri(false)}>
                      {copying !== 'safe' && <Copy className="h-3.5 w-3.5" />}
                      Copy
                    </Button>
                    {editing.driver !== 'sqlite' && (
                      <SimpleTooltip content="Retrieves the saved password through the OS credential store before copying">
                        <Button variant="secondary" size="sm" disabled={copying !== null} isLoading={copying === 'secret'} onClick={() => void copyUri(true)}>
                          {copying !== 'secret' && <KeyRound className="h-3.5 w-3.5" />}
                          Copy with password
                        </Button>
                      </SimpleTooltip>
                    )}
                  </div>
                  <p className="text-[11px] text-text-muted">
                    Passwords stay out of the URI unless you choose the secret copy action. That action asks the OS credential store for the saved password.
                  </p>
                </div>
              )}

              <div className="flex flex-col gap-1.5">
                <span className="text-[11px] font-medium tracking-wide text-text-muted uppercase">Color</span>
                <div className="flex gap-2" role="radiogroup" aria-label="Color">
                  {PALETTE.map((p) => (
                    <button
                      key={p.value}
                      type="button"
                      role="radio"
                      aria-checked={config.color === p.value}
                      aria-label={p.name}
                      title={p.name}
                      onClick={() => update({ color: p.value })}
                      className={cn('h-5 w-5 rounded-full transition-transform hover:scale-110', config.color === p.value && 'ring-2 ring-text-primary ring-offset-2 ring-offset-bg-secondary')}
                      style={{ backgroundColor: p.value }}
                    />
                  ))}
                </div>
              </div>

              {testResult && (
                <div
                  role="status"
                  data-testid="test-result"
                  className={cn(
                    'flex items-start gap-2 rounded-md px-3 py-2 text-xs',
                    testResult.success ? 'bg-accent-success-muted text-accent-success' : 'bg-accent-danger-muted text-accent-danger',
                  )}
                >
                  {testResult.success ? <CheckCircle2 className="mt-px h-3.5 w-3.5 shrink-0" /> : <XCircle className="mt-px h-3.5 w-3.5 shrink-0" />}
                  <span className="min-w-0 break-words">{testResult.message}</span>
                </div>
              )}
            </div>

            <DialogFooter className="border-t border-border-muted px-6 py-3">
              <Button variant="ghost" size="sm" onClick={close}>
                Cancel
              </Button>
              <Button variant="secondary" size="sm" disabled={!complete || saving} isLoading={testing} onClick={() => void runTest()}>
                Test
              </Button>
              <Button size="sm" disabled={!complete || testing} isLoading={saving} onClick={() => void save()}>
                {editing ? 'Save' : 'Create'}
              </Button>
            </DialogFooter>
          </div>
        )}
      </DialogContent>
    </Dialog>
  );
}
