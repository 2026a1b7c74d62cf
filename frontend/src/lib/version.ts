/** The application's version, a build constant of the page (the configuration's `version`). */
export const APP_VERSION = '0.0.77';
