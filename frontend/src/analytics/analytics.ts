// The usage-analytics sender. One event exists: "app_started".

import { analytics } from '../platform/bridge';
import { logger } from '../lib/logger';
import { useSettingsStore } from '../stores/settingsStore';

export const AnalyticsEvents = {
  AppStarted: 'app_started',
} as const;

export type AnalyticsProps = Record<string, string | number | boolean | null | undefined>;

/** Sends an event unless analytics is switched off (read at each call); never waits, never throws. */
export function trackEvent(name: string, props?: AnalyticsProps): void {
  if (!useSettingsStore.getState().analyticsEnabled) return;
  let converted: Record<string, unknown> | undefined;
  if (props !== undefined) {
    converted = {};
    for (const [key, value] of Object.entries(props)) converted[key] = typeof value === 'boolean' ? String(value) : value;
  }
  try {
    analytics.trackEvent(name, converted).catch((failure: unknown) => logger.warn(`Analytics event ${name} failed`, failure));
  } catch (failure) {
    logger.warn(`Analytics event ${name} failed`, failure);
  }
}
