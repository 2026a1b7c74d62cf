// Platform-dependent labels. Every shortcut hint and the keyring note come from here, so the
// desktop window on Linux says "Ctrl+T" while a Mac build would say "⌘T".

interface NavigatorWithUaData {
  userAgentData?: { platform?: string };
  platform?: string;
  userAgent?: string;
}

function currentNavigator(): NavigatorWithUaData | undefined {
  return typeof navigator === 'undefined' ? undefined : (navigator as unknown as NavigatorWithUaData);
}

/**
 * True on macOS: the platform name (client hints first) contains "Mac". Ignoring case matters:
 * client hints name it "macOS", the older property "MacIntel".
 */
export function isMacPlatform(nav: NavigatorWithUaData | undefined = currentNavigator()): boolean {
  const platform = nav?.userAgentData?.platform ?? nav?.platform ?? '';
  return /mac/i.test(platform);
}

export interface ShortcutModifiers {
  shift?: boolean;
}

// The page's own platform does not change while it runs, and reading the client hints is slow
// enough to show when a view draws many labels.
let pagePlatformIsMac: boolean | undefined;
const pageIsMac = (): boolean => (pagePlatformIsMac ??= isMacPlatform());

/** "⌘T" / "⌘⇧T" on macOS, "Ctrl+T" / "Ctrl+Shift+T" elsewhere. */
export function shortcutLabel(key: string, modifiers: ShortcutModifiers = {}, mac: boolean = pageIsMac()): string {
  const upper = key.length === 1 ? key.toUpperCase() : key;
  if (mac) return `⌘${modifiers.shift ? '⇧' : ''}${upper}`;
  return `Ctrl+${modifiers.shift ? 'Shift+' : ''}${upper}`;
}

/** The credential store's name as the connection dialog's note shows it, from the user agent. */
export function credentialStoreName(userAgent: string = currentNavigator()?.userAgent ?? ''): string {
  if (userAgent.includes('Mac')) return 'the macOS Keychain';
  if (userAgent.includes('Win')) return 'Windows Credential Manager';
  return 'your system keyring';
}
