// Appearance settings of the page: the local-storage keys, the interface scales,
// and applying the theme and the scale to the document. The entry document's boot script
// (index.html) does the same before the first paint; keep the two in step.

export type Theme = 'light' | 'dark' | 'system';
export type ResolvedTheme = 'light' | 'dark';
export type UiScale = 'compact' | 'default' | 'comfortable' | 'large';

export const THEME_KEY = 'zentrova-theme';
export const FONT_SIZE_KEY = 'zentrova-font-size';
export const ANALYTICS_KEY = 'zentrova-analytics-enabled';
export const UI_SCALE_STYLE_ID = 'zentrova-ui-scale';

export const uiZoomFactors: Record<UiScale, number> = {
  compact: 0.9,
  default: 1,
  comfortable: 1.1,
  large: 1.2,
};

export const editorFontSizes: Record<UiScale, number> = {
  compact: 11,
  default: 13,
  comfortable: 15,
  large: 17,
};

export const interfaceScaleOptions: UiScale[] = ['compact', 'default', 'comfortable', 'large'];

/** The query editor's font size in px of a scale name, the default scale's for an unknown name. */
export function editorFontSizeOf(scale: string): number {
  return Object.prototype.hasOwnProperty.call(editorFontSizes, scale) ? editorFontSizes[scale as UiScale] : editorFontSizes.default;
}

const DARK_QUERY = '(prefers-color-scheme: dark)';

/** The zoom factor of a scale name, 1 for an unknown name. */
export function zoomFactorOf(scale: string): number {
  return Object.prototype.hasOwnProperty.call(uiZoomFactors, scale) ? uiZoomFactors[scale as UiScale] : 1;
}

export function systemPrefersDark(): boolean {
  try {
    return typeof window !== 'undefined' && typeof window.matchMedia === 'function' && window.matchMedia(DARK_QUERY).matches;
  } catch {
    return false;
  }
}

/** "system" becomes the operating system's appearance; any other value is returned unchanged. */
export function resolveTheme(theme: string): ResolvedTheme {
  if (theme === 'system') return systemPrefersDark() ? 'dark' : 'light';
  return theme as ResolvedTheme;
}

export function applyTheme(theme: string): void {
  document.documentElement.setAttribute('data-theme', resolveTheme(theme));
}

/** The one rule that zooms and sizes the root so that it exactly fills the window. */
export function uiScaleRule(factor: number): string {
  const size = 100 / factor;
  return `html #root{position:fixed;top:0;left:0;width:${size}vw;height:${size}vh;zoom:${factor}}`;
}

export function applyUiScale(scale: string): void {
  const text = uiScaleRule(zoomFactorOf(scale));
  let style = document.getElementById(UI_SCALE_STYLE_ID);
  if (!style) {
    style = document.createElement('style');
    style.id = UI_SCALE_STYLE_ID;
    document.head.appendChild(style);
  }
  style.textContent = text;
  if (document.documentElement.style.zoom) document.documentElement.style.zoom = '';
}

let systemThemeWatched = false;

/** Installs, once per page, a listener that re-applies "system" while `currentTheme()` is "system". */
export function watchSystemTheme(currentTheme: () => string): void {
  if (systemThemeWatched || typeof window === 'undefined' || typeof window.matchMedia !== 'function') return;
  let query: MediaQueryList;
  try {
    query = window.matchMedia(DARK_QUERY);
  } catch {
    return;
  }
  systemThemeWatched = true;
  const onChange = () => {
    if (currentTheme() === 'system') applyTheme('system');
  };
  if (typeof query.addEventListener === 'function') query.addEventListener('change', onChange);
  else if (typeof (query as MediaQueryList).addListener === 'function') (query as MediaQueryList).addListener(onChange);
}

/** Test hook: forget that the system-theme listener was installed. */
export function resetSystemThemeWatchForTests(): void {
  systemThemeWatched = false;
}

export function readStoredText(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStoredText(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // Storage unavailable: the setting holds until the page is reloaded.
  }
}
