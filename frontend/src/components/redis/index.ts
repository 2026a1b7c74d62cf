// The Redis views, for the host that shows a Redis connection's structure panel.
export { RedisKeyBrowser, type RedisKeyBrowserProps } from './RedisKeyBrowser';
export { RedisNewKeyDialog, type RedisNewKeyDialogProps } from './RedisNewKeyDialog';
export { RedisStringEditor, type RedisStringEditorProps } from './RedisStringEditor';
export * from './redisCommands';
