// The scripted provider fake (build/zentrova_fake_llm) for the assistant's browser tests:
// started per test, scripted and read through its control routes, and the environment that
// points every provider of `zentrova --serve` at it.

import { spawn, type ChildProcess } from 'node:child_process';
import path from 'node:path';
import { frontendDir, startBackend, type Backend } from './backend';
import { callBackend } from './shell';

export interface FakeModels {
  url: string;
  env: Record<string, string>;
  control(route: string, body?: unknown): Promise<unknown>;
  /** Queues one reply of the provider (the fake's reply JSON: steps, httpStatus, writeGapMs, …). */
  enqueue(provider: string, reply: unknown): Promise<void>;
  requests(): Promise<{ provider: string; path: string; body: string }[]>;
  stop(): Promise<void>;
}

export async function startFakeModels(): Promise<FakeModels> {
  const child: ChildProcess = spawn(path.resolve(frontendDir, '..', 'build', 'zentrova_fake_llm'), [], { stdio: ['ignore', 'pipe', 'inherit'] });
  const url = await new Promise<string>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the fake model server did not start')), 10_000);
    let out = '';
    child.stdout?.on('data', (d: Buffer) => {
      out += d.toString();
      const m = /Fake model server at (http:\/\/127\.0\.0\.1:\d+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
  });
  const control = async (route: string, body?: unknown) => {
    const response = await fetch(`${url}/_control/${route}`, body === undefined ? {} : { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) });
    if (!response.ok) throw new Error(`fake ${route}: ${response.status} ${await response.text()}`);
    return response.json();
  };
  return {
    url,
    env: {
      ZENTROVA_GEMINI_BASE_URL: `${url}/gemini`,
      ZENTROVA_OPENAI_BASE_URL: `${url}/openai`,
      ZENTROVA_ANTHROPIC_BASE_URL: `${url}/anthropic`,
      ZENTROVA_DEEPSEEK_BASE_URL: `${url}/deepseek`,
      OLLAMA_HOST: `${url}/ollama`,
    },
    control,
    enqueue: async (provider, reply) => {
      await control('enqueue', { provider, reply });
    },
    requests: async () => (await control('requests')) as { provider: string; path: string; body: string }[],
    stop: async () => {
      if (child.exitCode === null && child.signalCode === null) {
        const exited = new Promise((r) => child.once('exit', r));
        child.kill('SIGTERM');
        await exited;
      }
    },
  };
}

/** The Gemini key the fake accepts in the specs that use `fakeModelFixtures`. */
export const FAKE_GEMINI_KEY = 'AIzaFakeKeyForTests-7f3c9d';

/**
 * The fixtures of a spec that talks to the provider fake: the fake, accepting
 * `FAKE_GEMINI_KEY`, and a back end pointed at it. A key saved during the test lives in the
 * session's keyring, which outlasts the back end, so it is removed before the back end stops:
 * later spec files expect none.
 */
export const fakeModelFixtures = {
  fake: async ({}: object, use: (fake: FakeModels) => Promise<void>) => {
    const fake = await startFakeModels();
    await fake.control('key', { provider: 'gemini', key: FAKE_GEMINI_KEY });
    await use(fake);
    await fake.stop();
  },
  backend: async ({ fake }: { fake: FakeModels }, use: (backend: Backend) => Promise<void>) => {
    const backend = await startBackend({ env: fake.env });
    await use(backend);
    await callBackend(backend, 'ai_delete_api_key', { providerId: 'google' });
    await backend.stop();
  },
};
