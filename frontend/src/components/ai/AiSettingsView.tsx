// The assistant's settings: the agent's write switch and one card per provider, where a key is
// added, changed or removed. Keys go to the system keyring; only a masked form comes back.

import { ArrowLeft, Eye, EyeOff, ExternalLink, Loader2 } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import type { AiProviderStatus } from '../../services/aiService';
import { useAiStore } from '../../stores/aiStore';

const GLYPHS: Record<string, string> = { google: '✦', openai: '◎', anthropic: '▲', deepseek: '◈' };
const KEY_PAGES: Record<string, string> = {
  google: 'https://aistudio.google.com/apikey',
  openai: 'https://platform.openai.com/api-keys',
  anthropic: 'https://console.anthropic.com/settings/keys',
  deepseek: 'https://platform.deepseek.com/api_keys',
};

/**
 * The local model server is reached at an address, not unlocked with a key: its value is the
 * server's base address (kept in the keyring like a key), asked for and shown as such.
 */
const isAddressProvider = (provider: AiProviderStatus) => provider.id === 'ollama';
const DEFAULT_SERVER_ADDRESS = 'http://localhost:11434';

export function ProviderKeyCard({ provider }: { provider: AiProviderStatus }) {
  const address = isAddressProvider(provider);
  const [editing, setEditing] = useState(false);
  const [value, setValue] = useState('');
  const [visible, setVisible] = useState(false);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (editing) input.current?.focus();
  }, [editing]);
  const cancel = () => {
    setEditing(false);
    setValue('');
    setError(null);
  };
  const save = async () => {
    const key = value.trim();
    if (!key || saving) return;
    setSaving(true);
    setError(null);
    try {
      await useAiStore.getState().saveApiKey(provider.id, key);
      setEditing(false);
      setValue('');
    } catch (e) {
      setError((e instanceof Error && e.message) || 'Failed to save');
    } finally {
      setSaving(false);
    }
  };
  const count = provider.models.length;
  return (
    <div className="rounded-lg border border-border-default bg-bg-secondary p-2.5" data-testid={`provider-${provider.id}`}>
      <div className="flex items-center gap-2">
        <span className="w-4 text-center text-sm text-accent-primary" aria-hidden="true">{GLYPHS[provider.id] ?? '●'}</span>
        <div className="min-w-0 flex-1">
          <div className="flex items-center gap-1.5 text-xs font-medium text-text-primary">
            {provider.name}
            {provider.isConfigured && <span className="rounded bg-accent-success-muted px-1 text-[9px] font-semibold text-accent-success">Active</span>}
          </div>
          <div className="text-[10px] text-text-muted">{count} {count === 1 ? 'model' : 'models'}</div>
        </div>
        {KEY_PAGES[provider.id] && (
          <a href={KEY_PAGES[provider.id]} target="_blank" rel="noopener noreferrer" className="inline-flex items-center gap-0.5 text-[10px] text-accent-primary">
            Get API key <ExternalLink className="h-2.5 w-2.5" />
          </a>
        )}
      </div>
      {editing ? (
        <div className="mt-2">
          {address && <div className="mb-1 text-[10px] text-text-muted">Server address</div>}
          <div className="flex items-center gap-1">
            <input
              ref={input}
              type={address ? 'url' : visible ? 'text' : 'password'}
              value={value}
              onChange={(e) => setValue(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter') void save();
                if (e.key === 'Escape') cancel();
              }}
              placeholder={address ? DEFAULT_SERVER_ADDRESS : `Paste your ${provider.name} API key`}
              autoComplete="off"
              spellCheck={false}
              aria-invalid={error !== null}
              aria-label={address ? `${provider.name} server address` : `${provider.name} API key`}
              className={`min-w-0 flex-1 rounded-md border bg-bg-primary px-2 py-1 font-mono text-[11px] text-text-primary outline-none ${error ? 'border-accent-danger' : 'border-border-default focus:border-accent-primary'}`}
            />
            {!address && (
              <button type="button" aria-label={visible ? 'Hide key' : 'Show key'} onClick={() => setVisible(!visible)} className="rounded p-1 text-text-muted hover:text-text-primary">
                {visible ? <EyeOff className="h-3.5 w-3.5" /> : <Eye className="h-3.5 w-3.5" />}
              </button>
            )}
          </div>
          {error && <div className="mt-1 text-[10px] text-accent-danger">{error}</div>}
          <div className="mt-1.5 flex gap-1.5">
            <button type="button" disabled={!value.trim() || saving} onClick={() => void save()} className="inline-flex items-center gap-1 rounded-md bg-accent-primary px-2 py-0.5 text-[11px] font-medium text-white disabled:opacity-50">
              {saving && <Loader2 className="h-3 w-3 animate-spin" />}
              {saving ? 'Saving...' : address ? 'Save Address' : 'Save Key'}
            </button>
            <button type="button" onClick={cancel} className="rounded-md px-2 py-0.5 text-[11px] text-text-secondary hover:bg-bg-hover">
              Cancel
            </button>
          </div>
        </div>
      ) : provider.isConfigured ? (
        <div className="mt-2 flex items-center gap-2">
          <span className="flex-1 truncate font-mono text-[11px] text-text-secondary" data-testid="masked-key">{provider.maskedKey || '••••••••'}</span>
          <button type="button" onClick={() => setEditing(true)} className="text-[11px] text-accent-primary">Change</button>
          <button type="button" onClick={() => void useAiStore.getState().deleteApiKey(provider.id).catch(() => undefined)} className="text-[11px] text-accent-danger">Remove</button>
        </div>
      ) : (
        <button type="button" onClick={() => setEditing(true)} className="mt-2 text-[11px] text-accent-primary">{address ? 'Set Server Address' : 'Add API Key'}</button>
      )}
    </div>
  );
}

export function AiSettingsView() {
  const providers = useAiStore((s) => s.providers);
  const loading = useAiStore((s) => s.providersLoading);
  const write = useAiStore((s) => s.writeToolsEnabled);
  useEffect(() => {
    void useAiStore.getState().loadProviders();
  }, []);
  const configured = providers.filter((p) => p.isConfigured).length;
  return (
    <div className="flex min-h-0 flex-1 flex-col overflow-y-auto p-3" data-testid="ai-settings">
      <div className="mb-3 flex items-center gap-2">
        <button type="button" aria-label="Back to chat" onClick={() => useAiStore.getState().setPanelView('chat')} className="rounded p-0.5 text-text-muted hover:text-text-primary">
          <ArrowLeft className="h-4 w-4" />
        </button>
        <div>
          <div className="text-sm font-semibold text-text-primary">AI Settings</div>
          <div className="text-[10px] text-text-muted" data-testid="providers-configured">{configured} of {providers.length} providers configured</div>
        </div>
      </div>
      <div className="mb-1 text-[10px] font-semibold tracking-wide text-text-muted uppercase">Agent Capabilities</div>
      <label className={`mb-3 flex items-start gap-2 rounded-lg border p-2.5 ${write ? 'border-accent-warning/50 bg-accent-warning-muted' : 'border-border-default bg-bg-secondary'}`}>
        <div className="flex-1">
          <div className="text-xs font-medium text-text-primary">Write Operations</div>
          <div className="text-[10px] text-text-muted">Allow AI to execute INSERT, UPDATE, DELETE, and DDL</div>
          {write && <div className="mt-1 text-[10px] text-accent-warning">Dangerous operations will always require your confirmation before executing.</div>}
        </div>
        <input type="checkbox" role="switch" aria-label="Write Operations" checked={write} onChange={(e) => useAiStore.getState().setWriteToolsEnabled(e.target.checked)} className="mt-1 accent-[var(--color-accent-warning)]" />
      </label>
      <div className="mb-3 text-[10px] text-text-muted">API keys are stored in your OS keychain and never leave your device.</div>
      <div className="mb-1 text-[10px] font-semibold tracking-wide text-text-muted uppercase">AI Providers</div>
      {loading ? (
        <Loader2 className="mx-auto h-4 w-4 animate-spin text-text-muted" />
      ) : (
        <div className="flex flex-col gap-2">
          {providers.map((p) => <ProviderKeyCard key={p.id} provider={p} />)}
        </div>
      )}
    </div>
  );
}
