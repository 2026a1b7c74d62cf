import { afterEach, describe, expect, it } from 'vitest';
import { discardQuestion, tabRunKeyApplies, type RunKeyEvent } from './runKey';

const key = (extra: Partial<RunKeyEvent> = {}): RunKeyEvent => ({ key: 'Enter', ctrlKey: true, metaKey: false, shiftKey: false, altKey: false, defaultPrevented: false, ...extra });

function element(html: string, selector: string): Element {
  document.body.innerHTML = html;
  return document.querySelector(selector)!;
}

afterEach(() => {
  document.body.innerHTML = '';
});

describe('the tab run key', () => {
  it.each<[string, RunKeyEvent, () => Element | null, boolean]>([
    ['Ctrl+Enter on the tab body', key(), () => element('<div id="tab"><button>Run</button></div>', '#tab'), true],
    ['Ctrl+Enter on a grid cell', key(), () => element('<table><tr><td tabindex="0">1</td></tr></table>', 'td'), true],
    ['Meta+Enter with nothing focused', key({ ctrlKey: false, metaKey: true }), () => null, true],
    ['a key a cell editor already took', key({ defaultPrevented: true }), () => element('<div id="x"></div>', '#x'), false],
    ['a text area of a cell editor', key(), () => element('<div data-cell-editor="text"><textarea></textarea></div>', 'textarea'), false],
    ['a button inside a cell editor', key(), () => element('<div data-cell-editor="boolean"><button>true</button></div>', 'button'), false],
    ['a filter field in the grid', key(), () => element('<input aria-label="Filter">', 'input'), false],
    ['the code editor (its own action runs)', key(), () => element('<div class="monaco-editor"><div id="c"></div></div>', '#c'), false],
    ['a dialog', key(), () => element('<div role="alertdialog"><button>Keep</button></div>', 'button'), false],
    ['Enter without Ctrl', key({ ctrlKey: false }), () => null, false],
    ['Ctrl+Shift+Enter', key({ shiftKey: true }), () => null, false],
  ])('%s', (_name, event, focused, applies) => {
    expect(tabRunKeyApplies(event, focused())).toBe(applies);
  });

  it('asks in the singular or the plural', () => {
    expect(discardQuestion(1)).toBe('Discard 1 pending change and run?');
    expect(discardQuestion(1200)).toBe('Discard 1,200 pending changes and run?');
  });
});
