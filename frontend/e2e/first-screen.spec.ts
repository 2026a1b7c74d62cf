// The first screen comes from the scripts the document itself names; the rest of the page is
// fetched after it is drawn. Here every other script is held back until the test lets it go.

import type { Route } from '@playwright/test';
import { testWithOwnBackend as test, expect } from './support/fixtures';

test('the first screen is drawn and usable with the later scripts held back; a right-click meanwhile opens the list menu on arrival', async ({ page, backend }) => {
  const html = await (await fetch(backend.url)).text();
  const named = new Set([...html.matchAll(/(?:src|href)="(\/assets\/[^"]+\.js)"/g)].map((m) => m[1]));
  expect(named.size).toBeGreaterThan(0);
  const held: Route[] = [];
  let holding = true;
  await page.route('**/assets/*.js', (route) => (!holding || named.has(new URL(route.request().url()).pathname) ? route.continue() : void held.push(route)));

  await page.goto(backend.url);
  const list = page.getByTestId('connection-list');
  await expect(list.getByText('No connections')).toBeVisible();
  await expect(page.getByRole('heading', { name: 'Welcome to Zentrova' })).toBeVisible();
  await expect(page.getByText('No connections yet')).toBeVisible();
  await expect(page.getByRole('button', { name: 'New Folder' })).toBeVisible();
  await expect(page.getByTestId('floating-dock')).toBeVisible();
  await expect.poll(() => held.length).toBeGreaterThan(0);
  // The header's buttons work before their tooltips arrive.
  await page.getByRole('button', { name: /^Collapse sidebar/ }).click();
  await page.getByRole('button', { name: /^Expand sidebar/ }).click();

  const box = (await list.boundingBox())!;
  const point = { x: box.x + 30, y: box.y + box.height / 2 };
  await page.mouse.click(point.x, point.y, { button: 'right' });
  const menu = page.getByTestId('sidebar-context-menu');
  await expect(menu).toHaveCount(0);

  holding = false;
  for (const route of held.splice(0)) await route.continue();
  await expect(menu).toBeVisible();
  const m = (await menu.boundingBox())!;
  expect(Math.abs(m.x - point.x)).toBeLessThanOrEqual(2);
  expect(Math.abs(m.y - point.y)).toBeLessThanOrEqual(2);
  await menu.getByRole('menuitem', { name: 'New Folder' }).click();
  await expect(page.getByRole('dialog')).toBeVisible();
});

test('the first screen is laid out in the bundled fonts from its first frame, not in a system font swapped later', async ({ page, backend }) => {
  // What the page holds when the connection list first enters the document, before any frame
  // shows it: the faces its text uses, and whether each is ready.
  await page.addInitScript(() => {
    new MutationObserver((_, observer) => {
      if (!document.querySelector('[data-testid="connection-list"]')) return;
      observer.disconnect();
      (window as unknown as { faces: string[] }).faces = [...document.fonts].filter((f) => f.status !== 'unloaded').map((f) => `${f.family} ${f.weight} ${f.status}`);
    }).observe(document, { subtree: true, childList: true });
  });
  await page.goto(backend.url);
  await expect(page.getByTestId('connection-list')).toBeVisible();
  const faces = await page.evaluate(() => (window as unknown as { faces: string[] }).faces);
  expect([...faces].sort()).toEqual(['DM Sans 400 loaded', 'DM Sans 500 loaded', 'DM Sans 600 loaded', 'JetBrains Mono 400 loaded']);
  // The faces asked for are the ones its text is drawn in.
  const used = await page.evaluate(() => {
    const styles = new Set<string>();
    const walker = document.createTreeWalker(document.getElementById('root')!, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const element = node.parentElement!;
      if (!node.textContent!.trim() || element.getClientRects().length === 0) continue;
      const style = getComputedStyle(element);
      styles.add(`${style.fontFamily.split(',')[0].replaceAll('"', '')} ${style.fontWeight}`);
    }
    return [...styles].sort();
  });
  expect(used).toEqual(['DM Sans 400', 'DM Sans 500', 'DM Sans 600', 'JetBrains Mono 400']);
});

test('the first screen draws its logo and icons in the document: no image the browser must load and lay out first', async ({ page, backend }) => {
  await page.goto(backend.url);
  await expect(page.getByRole('heading', { name: 'Welcome to Zentrova' })).toBeVisible();
  await expect(page.getByRole('img', { name: 'Zentrova' })).toBeVisible();
  await expect(page.getByTestId('floating-dock').getByRole('button', { name: /^Docker/ }).locator('svg')).toBeVisible();
  const images = await page.evaluate(() =>
    [...document.querySelectorAll('#root *, [data-testid="floating-dock"] *')]
      .filter((element) => {
        if (element instanceof HTMLImageElement) return true;
        const style = getComputedStyle(element);
        return [style.backgroundImage, style.maskImage, style.webkitMaskImage].some((value) => value && value.includes('url('));
      })
      .map((element) => element.outerHTML.slice(0, 80)),
  );
  expect(images).toEqual([]);
});
