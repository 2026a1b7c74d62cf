import { create } from 'zustand';
import {
  ANALYTICS_KEY,
  FONT_SIZE_KEY,
  THEME_KEY,
  applyTheme,
  applyUiScale,
  editorFontSizeOf,
  readStoredText,
  watchSystemTheme,
  writeStoredText,
  zoomFactorOf,
  type Theme,
  type UiScale,
} from '../lib/appearance';

export interface SettingsState {
  theme: Theme;
  fontSize: UiScale;
  analyticsEnabled: boolean;
  setTheme(theme: Theme): void;
  setFontSize(fontSize: UiScale): void;
  setAnalyticsEnabled(enabled: boolean): void;
  initialize(): void;
}

/** The three fields as stored, with their defaults (an unknown stored value is kept as it is). */
export function readStoredSettings(): Pick<SettingsState, 'theme' | 'fontSize' | 'analyticsEnabled'> {
  return {
    theme: (readStoredText(THEME_KEY) ?? 'dark') as Theme,
    fontSize: (readStoredText(FONT_SIZE_KEY) ?? 'default') as UiScale,
    analyticsEnabled: readStoredText(ANALYTICS_KEY) !== 'false',
  };
}

export const useSettingsStore = create<SettingsState>()((set, get) => ({
  ...readStoredSettings(),
  setTheme(theme) {
    writeStoredText(THEME_KEY, theme);
    applyTheme(theme);
    set({ theme });
  },
  setFontSize(fontSize) {
    writeStoredText(FONT_SIZE_KEY, fontSize);
    applyUiScale(fontSize);
    set({ fontSize });
  },
  setAnalyticsEnabled(enabled) {
    writeStoredText(ANALYTICS_KEY, enabled ? 'true' : 'false');
    set({ analyticsEnabled: enabled });
  },
  initialize() {
    const { theme, fontSize } = get();
    applyTheme(theme);
    applyUiScale(fontSize);
    watchSystemTheme(() => get().theme);
  },
}));

/** The zoom factor of the current scale (1 for an unknown name): window pixels ÷ this = page pixels. */
export function getUiZoom(): number {
  return zoomFactorOf(useSettingsStore.getState().fontSize);
}

/** The query editor's font size in px for the current scale. */
export function useEditorFontSize(): number {
  const fontSize = useSettingsStore((s) => s.fontSize);
  return editorFontSizeOf(fontSize);
}
