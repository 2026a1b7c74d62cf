// One entry point for the editor's languages: the language definitions (once, when the editor
// loads) and the completion, hover and formatting providers (once per page, with data getters
// that every newly mounted query editor replaces).

import type { LanguageApi } from './languageTypes';
import { mongoLanguage, mongoLanguageConfiguration, mongoTokenizer, registerMongoLanguageSupport, type MongoDataGetter } from './mongoLanguage';
import { redisLanguage, redisLanguageConfiguration, redisTokenizer, registerRedisLanguageSupport } from './redisLanguage';
import { registerSqlLanguageSupport, type SqlDataGetter } from './sqlLanguage';

let defined = false;

export function defineEditorLanguages(api: LanguageApi): void {
  if (defined) return;
  defined = true;
  api.languages.register(redisLanguage);
  api.languages.setLanguageConfiguration('redis', redisLanguageConfiguration);
  api.languages.setMonarchTokensProvider('redis', redisTokenizer);
  api.languages.register(mongoLanguage);
  api.languages.setLanguageConfiguration('mongodb', mongoLanguageConfiguration);
  api.languages.setMonarchTokensProvider('mongodb', mongoTokenizer);
}

export function registerLanguageSupport(api: LanguageApi, getters: { sql: SqlDataGetter; mongo: MongoDataGetter }): void {
  registerSqlLanguageSupport(api, getters.sql);
  registerRedisLanguageSupport(api);
  registerMongoLanguageSupport(api, getters.mongo);
}
