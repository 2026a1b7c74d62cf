export * from './sqlText';
export * from './values';
export * from './copy';
export * from './engineStatements';
export * from './sqliteLexer';
export * from './wholeSecondKeys';
export * from './postgresJsonCells';
