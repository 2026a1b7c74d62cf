// The page's logger: every operation takes a message and further values and does
// nothing. Services report their calls to it; nothing reaches the user or a file.

export interface Logger {
  info(message: string, ...values: unknown[]): void;
  success(message: string, ...values: unknown[]): void;
  warn(message: string, ...values: unknown[]): void;
  error(message: string, ...values: unknown[]): void;
  debug(message: string, ...values: unknown[]): void;
}

const noop = (): void => {};

export function createLogger(name: string): Logger {
  void name;
  return { info: noop, success: noop, warn: noop, error: noop, debug: noop };
}

export const logger: Logger = createLogger('zentrova');
