// The scripted provider fake (build/zentrova_fake_llm) for the assistant's browser tests:
// started per test, scripted and read through its control routes, and the environment that
// points every provider of `zentrova --serve` at it.

import { spawn, type ChildProcess } from 'node:child_process';
import path from 'node:path';
import { frontendDir } from './backend';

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
