// The entry document's boot script must do what appearance.ts does: run it here
// for every scale and theme and compare.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { beforeEach, describe, expect, it } from 'vitest';
import { installMatchMedia } from '../test/matchMedia';
import { UI_SCALE_STYLE_ID, resolveTheme, uiScaleRule, zoomFactorOf } from './appearance';

const html = readFileSync(path.resolve(__dirname, '../../index.html'), 'utf8');
const boot = /<script>([\s\S]*?)<\/script>/.exec(html)?.[1] ?? '';

function runBoot() {
  document.getElementById(UI_SCALE_STYLE_ID)?.remove();
  new Function(boot)();
}

beforeEach(() => document.documentElement.removeAttribute('data-theme'));

describe('boot script', () => {
  it('is found in index.html, before the entry module', () => {
    expect(boot).toContain('zentrova-ui-scale');
    expect(html.indexOf(boot)).toBeLessThan(html.indexOf('type="module"'));
  });

  it.each(['compact', 'default', 'comfortable', 'large', 'unknown', null])('scale %s gives the same rule as applyUiScale', (scale) => {
    if (scale === null) localStorage.removeItem('zentrova-font-size');
    else localStorage.setItem('zentrova-font-size', scale);
    runBoot();
    expect(document.getElementById(UI_SCALE_STYLE_ID)?.textContent).toBe(uiScaleRule(zoomFactorOf(scale ?? 'default')));
  });

  it.each([
    ['light', false],
    ['dark', false],
    ['system', true],
    ['system', false],
    ['sepia', false],
    [null, false],
  ] as const)('theme %s (system dark: %s) sets the resolved attribute', (theme, systemDark) => {
    installMatchMedia(systemDark);
    if (theme === null) localStorage.removeItem('zentrova-theme');
    else localStorage.setItem('zentrova-theme', theme);
    runBoot();
    expect(document.documentElement.getAttribute('data-theme')).toBe(resolveTheme(theme ?? 'dark'));
  });

  it('keeps the inline background rules that cover the load', () => {
    expect(html).toMatch(/html,\s*body\s*\{\s*background:\s*#111113;/);
    expect(html).toMatch(/\[data-theme='light'\] body\s*\{\s*background:\s*#f8f9fb;/);
    expect(html).toContain('<title>Zentrova - SQL Client</title>');
  });
});
