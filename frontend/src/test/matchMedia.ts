// A controllable `window.matchMedia` for "(prefers-color-scheme: dark)".
export function installMatchMedia(initialDark: boolean) {
  let dark = initialDark;
  const listeners = new Set<(e: { matches: boolean }) => void>();
  const mql = {
    get matches() {
      return dark;
    },
    media: '(prefers-color-scheme: dark)',
    addEventListener: (_: string, l: (e: { matches: boolean }) => void) => listeners.add(l),
    removeEventListener: (_: string, l: (e: { matches: boolean }) => void) => listeners.delete(l),
    addListener: (l: (e: { matches: boolean }) => void) => listeners.add(l),
    removeListener: (l: (e: { matches: boolean }) => void) => listeners.delete(l),
    onchange: null,
    dispatchEvent: () => true,
  };
  window.matchMedia = ((query: string) => (query === '(prefers-color-scheme: dark)' ? mql : { ...mql, matches: false })) as never;
  return {
    setDark(value: boolean) {
      dark = value;
      for (const l of [...listeners]) l({ matches: value });
    },
  };
}
