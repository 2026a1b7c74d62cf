import { describe, expect, it } from 'vitest';
import { mergeClassNames } from '../../lib/classNames';
import { BUTTON_SIZES, BUTTON_VARIANTS, buttonClasses, type ButtonSize, type ButtonVariant } from './buttonClasses';

describe('buttonClasses', () => {
  // The first screen draws its buttons from these lists without merging them: they must be
  // exactly what the merging Button gives, for every variant and size.
  it('holds no two utilities of one group, for every variant and size', () => {
    for (const variant of Object.keys(BUTTON_VARIANTS) as ButtonVariant[]) {
      for (const size of Object.keys(BUTTON_SIZES) as ButtonSize[]) {
        const plain = buttonClasses(variant, size);
        expect(mergeClassNames(plain), `${variant}/${size}`).toBe(plain);
      }
    }
  });
});
