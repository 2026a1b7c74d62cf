import { describe, expect, it } from 'vitest';
import { credentialStoreName, isMacPlatform, shortcutLabel } from './platform';

describe('platform labels', () => {
  it.each([
    [{ userAgentData: { platform: 'macOS' }, platform: 'Linux x86_64' }, true],
    [{ platform: 'MacIntel' }, true],
    [{ platform: 'Linux x86_64' }, false],
    [{ userAgentData: { platform: 'Linux' }, platform: 'MacIntel' }, false],
    [{}, false],
  ])('isMacPlatform(%j) = %s', (nav, expected) => {
    expect(isMacPlatform(nav)).toBe(expected);
  });

  it.each([
    ['t', {}, true, '⌘T'],
    ['t', { shift: true }, true, '⌘⇧T'],
    ['1', {}, true, '⌘1'],
    ['t', {}, false, 'Ctrl+T'],
    ['t', { shift: true }, false, 'Ctrl+Shift+T'],
    ['1', {}, false, 'Ctrl+1'],
  ])('shortcutLabel(%j, %j, mac=%s) = %s', (key, mods, mac, expected) => {
    expect(shortcutLabel(key, mods, mac)).toBe(expected);
  });

  it.each([
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 'the macOS Keychain'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'Windows Credential Manager'],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', 'your system keyring'],
  ])('credentialStoreName(%j)', (ua, expected) => {
    expect(credentialStoreName(ua)).toBe(expected);
  });
});
