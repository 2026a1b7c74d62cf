import { describe, expect, it } from 'vitest';
import { assignSlots } from './sectionSlots';

describe('section slots', () => {
  const slots = (previous: Array<[string, number]>, ids: string[]) =>
    assignSlots(
      previous.map(([id, slot]) => ({ id, slot })),
      ids,
    ).map((s) => s.slot);

  it.each<[string, Array<[string, number]>, string[], number[]]>([
    ['the first drawing numbers the sections', [], ['actions', 'sample', 'connections'], [0, 1, 2]],
    ['a section drawn before keeps its slot, wherever it moves', [['connections', 0], ['catalog-Tables', 1]], ['catalog-Tables', 'connections'], [1, 0]],
    ['the sample takes the slot of the tables, and back', [['actions', 0], ['catalog-Tables', 1]], ['sample', 'actions'], [1, 0]],
    ['a new section takes the slot of one no longer drawn', [['connections', 0], ['actions', 1]], ['catalog-Tables', 'actions'], [0, 1]],
    ['free slots go in order, then new ones after the highest', [['a', 3], ['b', 0]], ['x', 'y', 'z', 'b'], [3, 4, 5, 0]],
  ])('%s', (_, previous, ids, expected) => {
    expect(slots(previous, ids)).toEqual(expected);
  });
});
