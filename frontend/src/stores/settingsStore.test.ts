import { beforeEach, describe, expect, it, vi } from 'vitest';
import { renderHook, act } from '@testing-library/react';
import { installMatchMedia } from '../test/matchMedia';
import {
  applyUiScale,
  interfaceScaleOptions,
  resetSystemThemeWatchForTests,
  resolveTheme,
  uiScaleRule,
  uiZoomFactors,
  UI_SCALE_STYLE_ID,
} from '../lib/appearance';
import { getUiZoom, readStoredSettings, useEditorFontSize, useSettingsStore } from './settingsStore';

beforeEach(() => {
  document.getElementById(UI_SCALE_STYLE_ID)?.remove();
  document.documentElement.removeAttribute('data-theme');
  resetSystemThemeWatchForTests();
  useSettingsStore.setState(readStoredSettings());
});

describe('stored settings', () => {
  it('defaults to dark, default scale, analytics on', () => {
    expect(readStoredSettings()).toEqual({ theme: 'dark', fontSize: 'default', analyticsEnabled: true });
  });

  it('only "false" switches analytics off', () => {
    localStorage.setItem('zentrova-analytics-enabled', 'no');
    expect(readStoredSettings().analyticsEnabled).toBe(true);
    localStorage.setItem('zentrova-analytics-enabled', 'false');
    expect(readStoredSettings().analyticsEnabled).toBe(false);
  });

  it('uses the defaults when storage throws, and ignores failed writes', () => {
    const get = vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    const set = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('denied');
    });
    expect(readStoredSettings()).toEqual({ theme: 'dark', fontSize: 'default', analyticsEnabled: true });
    expect(() => useSettingsStore.getState().setTheme('light')).not.toThrow();
    expect(useSettingsStore.getState().theme).toBe('light');
    get.mockRestore();
    set.mockRestore();
  });

  it('each action writes its key and applies at once', () => {
    installMatchMedia(true);
    const s = useSettingsStore.getState();
    s.setTheme('light');
    expect(localStorage.getItem('zentrova-theme')).toBe('light');
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
    s.setFontSize('compact');
    expect(localStorage.getItem('zentrova-font-size')).toBe('compact');
    expect(document.getElementById(UI_SCALE_STYLE_ID)?.textContent).toBe(
      'html #root{position:fixed;top:0;left:0;width:111.11111111111111vw;height:111.11111111111111vh;zoom:0.9}',
    );
    s.setAnalyticsEnabled(false);
    expect(localStorage.getItem('zentrova-analytics-enabled')).toBe('false');
    expect(useSettingsStore.getState()).toMatchObject({ theme: 'light', fontSize: 'compact', analyticsEnabled: false });
  });
});

describe('appearance helpers', () => {
  it('scales: factors, order and editor sizes', () => {
    expect(interfaceScaleOptions).toEqual(['compact', 'default', 'comfortable', 'large']);
    expect(uiZoomFactors).toEqual({ compact: 0.9, default: 1, comfortable: 1.1, large: 1.2 });
    expect(uiScaleRule(1.2)).toBe('html #root{position:fixed;top:0;left:0;width:83.33333333333334vw;height:83.33333333333334vh;zoom:1.2}');
    const { result } = renderHook(() => useEditorFontSize());
    expect(result.current).toBe(13);
    act(() => useSettingsStore.getState().setFontSize('large'));
    expect(result.current).toBe(17);
    expect(getUiZoom()).toBe(1.2);
  });

  it('an unknown scale gives factor 1 everywhere', () => {
    useSettingsStore.setState({ fontSize: 'huge' as never });
    expect(getUiZoom()).toBe(1);
    applyUiScale('huge');
    expect(document.getElementById(UI_SCALE_STYLE_ID)?.textContent).toContain('zoom:1}');
  });

  // The stored text is read as it is: a name that every object has is no scale either.
  it.each(['huge', 'constructor', '__proto__', 'toString', 'hasOwnProperty'])('a stored scale "%s" gives the default editor font size', (stored) => {
    localStorage.setItem('zentrova-font-size', stored);
    useSettingsStore.setState(readStoredSettings());
    const { result } = renderHook(() => useEditorFontSize());
    expect(result.current).toBe(13);
    expect(getUiZoom()).toBe(1);
    localStorage.removeItem('zentrova-font-size');
  });

  it('applyUiScale creates the style element once and clears an inline zoom', () => {
    document.documentElement.style.zoom = '1.5';
    applyUiScale('comfortable');
    applyUiScale('large');
    expect(document.querySelectorAll(`#${UI_SCALE_STYLE_ID}`)).toHaveLength(1);
    expect(document.documentElement.style.zoom).toBe('');
  });

  it('resolveTheme follows the system only for "system"', () => {
    const media = installMatchMedia(true);
    expect(resolveTheme('system')).toBe('dark');
    media.setDark(false);
    expect(resolveTheme('system')).toBe('light');
    expect(resolveTheme('dark')).toBe('dark');
    expect(resolveTheme('sepia')).toBe('sepia');
  });

  it('an unknown stored theme is set on the attribute unchanged', () => {
    useSettingsStore.setState({ theme: 'sepia' as never });
    useSettingsStore.getState().initialize();
    expect(document.documentElement.getAttribute('data-theme')).toBe('sepia');
  });

  it('initialize follows the system theme while the theme is "system", not while dark', () => {
    const media = installMatchMedia(true);
    useSettingsStore.setState({ theme: 'system' });
    useSettingsStore.getState().initialize();
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
    media.setDark(false);
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
    useSettingsStore.getState().setTheme('dark');
    media.setDark(false);
    media.setDark(true);
    media.setDark(false);
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
  });
});
