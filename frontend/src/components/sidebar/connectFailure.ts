// What a failed connect shows. The sidebar and quick open test the same texts in the same order;
// they differ only in what a login failure does (the sidebar asks for the password, quick open
// points to the sidebar).

import { isolatedName } from '../../lib/isolatedName';
import { shortcutLabel } from '../../lib/platform';

export interface FailureNotice {
  title: string;
  message: string;
  hint: string;
}

/** A login failure carries the server's reason, which the password prompt shows. */
export type ConnectFailure = { kind: 'notice'; notice: FailureNotice } | { kind: 'password'; reason: string };

function keychainNotice(message: string, quoted: string): FailureNotice | null {
  if (message.includes('KEYCHAIN_DENIED'))
    return {
      title: 'Credential access denied',
      message: `The system denied access to the stored password for ${quoted}.`,
      hint: 'Grant access when prompted, or re-enter your password in the connection settings',
    };
  if (message.includes('KEYCHAIN_UNAVAILABLE'))
    return {
      title: 'Credential store unavailable',
      message: `Cannot access the system credential store to retrieve the password for ${quoted}.`,
      hint: 'Ensure your system keychain or credential manager is running, then try again',
    };
  if (message.includes('KEYCHAIN_CORRUPTED'))
    return {
      title: 'Stored credential corrupted',
      message: `The saved password for ${quoted} is corrupted.`,
      hint: 'Edit the connection and re-enter your password to fix this',
    };
  return null;
}

const isLoginFailure = (message: string): boolean => /password|authentication/.test(message.toLowerCase());

const genericNotice = (message: string, quoted: string): FailureNotice => ({
  title: `Failed to connect to ${quoted}`,
  message,
  hint: 'Check your connection settings and try again',
});

/** The sidebar: keychain notices first, then the password prompt, then the driver's text. */
export function classifySidebarConnectFailure(message: string, name: string): ConnectFailure {
  const quoted = `"${isolatedName(name)}"`;
  const keychain = keychainNotice(message, quoted);
  if (keychain) return { kind: 'notice', notice: keychain };
  if (isLoginFailure(message)) return { kind: 'password', reason: message };
  return { kind: 'notice', notice: genericNotice(message, quoted) };
}

/** Quick open: the same order, with a login failure pointing to the sidebar. */
export function quickOpenConnectNotice(message: string, name: string): FailureNotice {
  const quoted = `"${isolatedName(name)}"`;
  const keychain = keychainNotice(message, quoted);
  if (keychain) return keychain;
  if (isLoginFailure(message))
    return {
      title: 'Password required',
      message: `Use the sidebar to connect to ${quoted} and enter your password when prompted.`,
      hint: `${shortcutLabel('b')} to open the sidebar, then click this connection`,
    };
  return genericNotice(message, quoted);
}
