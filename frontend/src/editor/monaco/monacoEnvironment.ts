// The page runs Monaco without background workers: a worker would be a second script the
// window has to load, and Monaco falls back to doing that work in the page when none starts.
// Set before any Monaco module runs, because Monaco reads it when it first needs a worker.

declare global {
  interface Window {
    MonacoEnvironment?: { getWorker(workerId: string, label: string): Worker };
  }
}

self.MonacoEnvironment = {
  getWorker(): Worker {
    throw new Error('Workers disabled');
  },
};

export {};
