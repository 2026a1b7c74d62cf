// What the Redis editor knows: the command and option words its tokenizer colours, one line of
// syntax and description per documented command, and the command snippets.

import type { Snippet } from './sqlVocabulary';

export const redisCommands = `GET SET MGET MSET MSETNX INCR INCRBY INCRBYFLOAT DECR DECRBY APPEND STRLEN GETRANGE SETRANGE SETNX SETEX PSETEX GETSET GETDEL GETEX LCS
HSET HGET HDEL HGETALL HMSET HMGET HINCRBY HINCRBYFLOAT HKEYS HVALS HLEN HEXISTS HSCAN HRANDFIELD HSETNX
LPUSH RPUSH LPUSHX RPUSHX LPOP RPOP LRANGE LLEN LINDEX LSET LINSERT LREM LTRIM BLPOP BRPOP RPOPLPUSH BRPOPLPUSH LPOS LMPOP BLMPOP LMOVE BLMOVE
SADD SREM SMEMBERS SISMEMBER SCARD SUNION SUNIONSTORE SINTER SINTERSTORE SINTERCARD SDIFF SDIFFSTORE SPOP SRANDMEMBER SMOVE SMISMEMBER SSCAN
ZADD ZREM ZRANGE ZRANGEBYSCORE ZRANGEBYLEX ZREVRANGE ZREVRANGEBYSCORE ZREVRANGEBYLEX ZRANK ZREVRANK ZSCORE ZCARD ZCOUNT ZLEXCOUNT ZINCRBY ZUNIONSTORE
ZINTERSTORE ZDIFFSTORE ZPOPMIN ZPOPMAX BZPOPMIN BZPOPMAX ZRANDMEMBER ZSCAN ZRANGESTORE ZMSCORE ZDIFF ZUNION ZINTER ZMPOP BZMPOP
DEL EXISTS EXPIRE EXPIREAT EXPIRETIME PEXPIRE PEXPIREAT PEXPIRETIME TTL PTTL PERSIST RENAME RENAMENX TYPE KEYS SCAN DUMP RESTORE OBJECT UNLINK COPY TOUCH
WAIT WAITAOF RANDOMKEY SORT SORT_RO INFO DBSIZE FLUSHDB FLUSHALL CONFIG SLOWLOG CLIENT MONITOR DEBUG SAVE BGSAVE BGREWRITEAOF LASTSAVE SHUTDOWN COMMAND
TIME REPLICAOF SLAVEOF SWAPDB ACL LATENCY MEMORY MODULE FAILOVER RESET SUBSCRIBE UNSUBSCRIBE PUBLISH PSUBSCRIBE PUNSUBSCRIBE PUBSUB SSUBSCRIBE SUNSUBSCRIBE
MULTI EXEC DISCARD WATCH UNWATCH EVAL EVALSHA EVALRO EVALSHA_RO SCRIPT FCALL FCALL_RO FUNCTION XADD XREAD XREADGROUP XRANGE XREVRANGE XLEN XINFO XACK
XDEL XTRIM XCLAIM XPENDING XGROUP XAUTOCLAIM XSETID AUTH PING ECHO SELECT QUIT HELLO CLUSTER READONLY READWRITE ASKING PFADD PFCOUNT PFMERGE PFDEBUG
PFSELFTEST GEOADD GEODIST GEOHASH GEOPOS GEORADIUS GEORADIUSBYMEMBER GEOSEARCH GEOSEARCHSTORE SETBIT GETBIT BITCOUNT BITOP BITPOS BITFIELD BITFIELD_RO`
  .split(/\s+/)
  .map((w) => w.toLowerCase());

export const redisOptions = `EX PX EXAT PXAT NX XX GT LT CH KEEPTTL WITHSCORES WITHVALUES REV BYSCORE BYLEX LIMIT MATCH COUNT TYPE ASC DESC ALPHA STORE
AGGREGATE SUM MIN MAX WEIGHTS BEFORE AFTER LEFT RIGHT REPLACE ABSTTL IDLETIME FREQ BLOCK STREAMS GROUP NOACK MAXLEN MINID NOMKSTREAM IDLE TIME
RETRYCOUNT FORCE JUSTID CREATE SETID DESTROY DELCONSUMER CREATECONSUMER CONSUMERS GROUPS STREAM FULL NODES SLOTS REPLICAS MEET ADDSLOTS DELSLOTS
FAILOVER FORGET REPLICATE SAVECONFIG SETSLOT GETKEYS GETKEYSINRANGE KEYSLOT MYID INFO RESETSTAT REWRITE ENCODING REFCOUNT HELP YES NO SCHEDULE
ABORT ASYNC SYNC DB DOCTOR MALLOC PURGE STATS USAGE LIST LOAD DELETE FLUSH EXISTS DUMP ID SETNAME GETNAME KILL UNPAUSE PAUSE REPLY ON OFF SKIP
OBJECT CHANNELS NUMSUB NUMPAT SHARDCHANNELS SHARDNUMSUB`
  .split(/\s+/)
  .map((w) => w.toLowerCase());

export interface RedisCommandDoc {
  name: string;
  syntax: string;
  description: string;
  category: string;
}

type Rows = [name: string, syntax: string, description: string][];

const DOCS: Record<string, Rows> = {
  String: [
    ['GET', 'GET key', 'Get the string value of a key'],
    ['SET', 'SET key value [EX seconds | PX ms | EXAT ts | PXAT ts | KEEPTTL] [NX | XX] [GET]', 'Set the string value of a key'],
    ['MGET', 'MGET key [key ...]', 'Get the values of all the given keys'],
    ['MSET', 'MSET key value [key value ...]', 'Set multiple keys to multiple values'],
    ['MSETNX', 'MSETNX key value [key value ...]', 'Set multiple keys only if none of them exist'],
    ['INCR', 'INCR key', 'Increment the integer value of a key by one'],
    ['INCRBY', 'INCRBY key increment', 'Increment the integer value of a key by the given amount'],
    ['INCRBYFLOAT', 'INCRBYFLOAT key increment', 'Increment the float value of a key by the given amount'],
    ['DECR', 'DECR key', 'Decrement the integer value of a key by one'],
    ['DECRBY', 'DECRBY key decrement', 'Decrement the integer value of a key by the given number'],
    ['APPEND', 'APPEND key value', 'Append a value to a key'],
    ['STRLEN', 'STRLEN key', 'Get the length of the value stored in a key'],
    ['GETRANGE', 'GETRANGE key start end', 'Get a substring of the string stored at a key'],
    ['SETRANGE', 'SETRANGE key offset value', 'Overwrite part of a string at key starting at the specified offset'],
    ['SETNX', 'SETNX key value', 'Set the value of a key, only if the key does not exist'],
    ['SETEX', 'SETEX key seconds value', 'Set the value and expiration of a key'],
    ['PSETEX', 'PSETEX key milliseconds value', 'Set the value and expiration in milliseconds of a key'],
    ['GETSET', 'GETSET key value', 'Set the string value of a key and return its old value'],
    ['GETDEL', 'GETDEL key', 'Get the value of a key and delete the key'],
    ['GETEX', 'GETEX key [EX seconds | PX ms | EXAT ts | PXAT ts | PERSIST]', 'Get the value of a key and optionally set its expiration'],
  ],
  Hash: [
    ['HSET', 'HSET key field value [field value ...]', 'Set the string value of one or more hash fields'],
    ['HGET', 'HGET key field', 'Get the value of a hash field'],
    ['HDEL', 'HDEL key field [field ...]', 'Delete one or more hash fields'],
    ['HGETALL', 'HGETALL key', 'Get all the fields and values in a hash'],
    ['HMSET', 'HMSET key field value [field value ...]', 'Set multiple hash fields to multiple values'],
    ['HMGET', 'HMGET key field [field ...]', 'Get the values of all the given hash fields'],
    ['HINCRBY', 'HINCRBY key field increment', 'Increment the integer value of a hash field by the given number'],
    ['HINCRBYFLOAT', 'HINCRBYFLOAT key field increment', 'Increment the float value of a hash field by the given amount'],
    ['HKEYS', 'HKEYS key', 'Get all the fields in a hash'],
    ['HVALS', 'HVALS key', 'Get all the values in a hash'],
    ['HLEN', 'HLEN key', 'Get the number of fields in a hash'],
    ['HEXISTS', 'HEXISTS key field', 'Determine if a hash field exists'],
    ['HSCAN', 'HSCAN key cursor [MATCH pattern] [COUNT count]', 'Incrementally iterate hash fields and associated values'],
    ['HRANDFIELD', 'HRANDFIELD key [count [WITHVALUES]]', 'Get one or multiple random fields from a hash'],
    ['HSETNX', 'HSETNX key field value', 'Set the value of a hash field, only if the field does not exist'],
  ],
  List: [
    ['LPUSH', 'LPUSH key element [element ...]', 'Prepend one or multiple elements to a list'],
    ['RPUSH', 'RPUSH key element [element ...]', 'Append one or multiple elements to a list'],
    ['LPOP', 'LPOP key [count]', 'Remove and get the first elements in a list'],
    ['RPOP', 'RPOP key [count]', 'Remove and get the last elements in a list'],
    ['LRANGE', 'LRANGE key start stop', 'Get a range of elements from a list'],
    ['LLEN', 'LLEN key', 'Get the length of a list'],
    ['LINDEX', 'LINDEX key index', 'Get an element from a list by its index'],
    ['LSET', 'LSET key index element', 'Set the value of an element in a list by its index'],
    ['LINSERT', 'LINSERT key BEFORE | AFTER pivot element', 'Insert an element before or after another element in a list'],
    ['LREM', 'LREM key count element', 'Remove elements from a list'],
    ['LTRIM', 'LTRIM key start stop', 'Trim a list to the specified range'],
    ['BLPOP', 'BLPOP key [key ...] timeout', 'Remove and get the first element in a list, or block until one is available'],
    ['BRPOP', 'BRPOP key [key ...] timeout', 'Remove and get the last element in a list, or block until one is available'],
    ['LPOS', 'LPOS key element [RANK rank] [COUNT num] [MAXLEN len]', 'Return the index of matching elements in a list'],
    ['LMOVE', 'LMOVE source destination LEFT | RIGHT LEFT | RIGHT', 'Pop an element from a list, push it to another list and return it'],
  ],
  Set: [
    ['SADD', 'SADD key member [member ...]', 'Add one or more members to a set'],
    ['SREM', 'SREM key member [member ...]', 'Remove one or more members from a set'],
    ['SMEMBERS', 'SMEMBERS key', 'Get all the members in a set'],
    ['SISMEMBER', 'SISMEMBER key member', 'Determine if a given value is a member of a set'],
    ['SCARD', 'SCARD key', 'Get the number of members in a set'],
    ['SUNION', 'SUNION key [key ...]', 'Add multiple sets'],
    ['SINTER', 'SINTER key [key ...]', 'Intersect multiple sets'],
    ['SDIFF', 'SDIFF key [key ...]', 'Subtract multiple sets'],
    ['SPOP', 'SPOP key [count]', 'Remove and return one or multiple random members from a set'],
    ['SRANDMEMBER', 'SRANDMEMBER key [count]', 'Get one or multiple random members from a set'],
    ['SMOVE', 'SMOVE source destination member', 'Move a member from one set to another'],
    ['SSCAN', 'SSCAN key cursor [MATCH pattern] [COUNT count]', 'Incrementally iterate set elements'],
  ],
  'Sorted Set': [
    ['ZADD', 'ZADD key [NX | XX] [GT | LT] [CH] [INCR] score member [score member ...]', 'Add one or more members to a sorted set, or update their scores'],
    ['ZREM', 'ZREM key member [member ...]', 'Remove one or more members from a sorted set'],
    ['ZRANGE', 'ZRANGE key start stop [BYSCORE | BYLEX] [REV] [LIMIT offset count] [WITHSCORES]', 'Return a range of members in a sorted set'],
    ['ZRANGEBYSCORE', 'ZRANGEBYSCORE key min max [WITHSCORES] [LIMIT offset count]', 'Return a range of members in a sorted set, by score'],
    ['ZREVRANGE', 'ZREVRANGE key start stop [WITHSCORES]', 'Return a range of members in a sorted set, by index, with scores ordered from high to low'],
    ['ZRANK', 'ZRANK key member', 'Determine the index of a member in a sorted set'],
    ['ZREVRANK', 'ZREVRANK key member', 'Determine the index of a member in a sorted set, with scores ordered from high to low'],
    ['ZSCORE', 'ZSCORE key member', 'Get the score associated with the given member in a sorted set'],
    ['ZCARD', 'ZCARD key', 'Get the number of members in a sorted set'],
    ['ZCOUNT', 'ZCOUNT key min max', 'Count the members in a sorted set with scores within the given values'],
    ['ZINCRBY', 'ZINCRBY key increment member', 'Increment the score of a member in a sorted set'],
    ['ZUNIONSTORE', 'ZUNIONSTORE destination numkeys key [key ...] [WEIGHTS weight ...] [AGGREGATE SUM | MIN | MAX]', 'Add multiple sorted sets and store the resulting sorted set in a new key'],
    ['ZINTERSTORE', 'ZINTERSTORE destination numkeys key [key ...] [WEIGHTS weight ...] [AGGREGATE SUM | MIN | MAX]', 'Intersect multiple sorted sets and store the resulting sorted set in a new key'],
    ['ZPOPMIN', 'ZPOPMIN key [count]', 'Remove and return members with the lowest scores in a sorted set'],
    ['ZPOPMAX', 'ZPOPMAX key [count]', 'Remove and return members with the highest scores in a sorted set'],
    ['ZRANDMEMBER', 'ZRANDMEMBER key [count [WITHSCORES]]', 'Get one or multiple random elements from a sorted set'],
    ['ZSCAN', 'ZSCAN key cursor [MATCH pattern] [COUNT count]', 'Incrementally iterate sorted sets elements and associated scores'],
    ['ZMSCORE', 'ZMSCORE key member [member ...]', 'Get the score associated with the given members in a sorted set'],
  ],
  Key: [
    ['DEL', 'DEL key [key ...]', 'Delete a key'],
    ['EXISTS', 'EXISTS key [key ...]', 'Determine if a key exists'],
    ['EXPIRE', 'EXPIRE key seconds [NX | XX | GT | LT]', "Set a key's time to live in seconds"],
    ['EXPIREAT', 'EXPIREAT key unix-time-seconds [NX | XX | GT | LT]', 'Set the expiration for a key as a UNIX timestamp'],
    ['PEXPIRE', 'PEXPIRE key milliseconds [NX | XX | GT | LT]', "Set a key's time to live in milliseconds"],
    ['TTL', 'TTL key', 'Get the time to live for a key in seconds'],
    ['PTTL', 'PTTL key', 'Get the time to live for a key in milliseconds'],
    ['PERSIST', 'PERSIST key', 'Remove the expiration from a key'],
    ['RENAME', 'RENAME key newkey', 'Rename a key'],
    ['RENAMENX', 'RENAMENX key newkey', 'Rename a key, only if the new key does not exist'],
    ['TYPE', 'TYPE key', 'Determine the type stored at key'],
    ['KEYS', 'KEYS pattern', 'Find all keys matching the given pattern'],
    ['SCAN', 'SCAN cursor [MATCH pattern] [COUNT count] [TYPE type]', 'Incrementally iterate the keys space'],
    ['DUMP', 'DUMP key', 'Return a serialized version of the value stored at the specified key'],
    ['RESTORE', 'RESTORE key ttl serialized-value [REPLACE] [ABSTTL] [IDLETIME seconds] [FREQ frequency]', 'Create a key using the provided serialized value'],
    ['UNLINK', 'UNLINK key [key ...]', 'Delete a key asynchronously in another thread'],
    ['COPY', 'COPY source destination [DB destination-db] [REPLACE]', 'Copy a key'],
    ['OBJECT', 'OBJECT ENCODING | FREQ | IDLETIME | REFCOUNT key', 'Inspect the internals of Redis objects'],
    ['SORT', 'SORT key [BY pattern] [LIMIT offset count] [GET pattern ...] [ASC | DESC] [ALPHA] [STORE destination]', 'Sort the elements in a list, set or sorted set'],
    ['RANDOMKEY', 'RANDOMKEY', 'Return a random key from the keyspace'],
  ],
  Stream: [
    ['XADD', 'XADD key [NOMKSTREAM] [MAXLEN | MINID [= | ~] threshold] * | id field value [field value ...]', 'Append a new entry to a stream'],
    ['XREAD', 'XREAD [COUNT count] [BLOCK milliseconds] STREAMS key [key ...] id [id ...]', 'Return never seen elements in multiple streams'],
    ['XREADGROUP', 'XREADGROUP GROUP group consumer [COUNT count] [BLOCK ms] [NOACK] STREAMS key [key ...] id [id ...]', 'Return new entries from a stream using a consumer group'],
    ['XRANGE', 'XRANGE key start end [COUNT count]', 'Return a range of elements in a stream'],
    ['XREVRANGE', 'XREVRANGE key end start [COUNT count]', 'Return a range of elements in a stream, in reverse order'],
    ['XLEN', 'XLEN key', 'Return the number of entries in a stream'],
    ['XINFO', 'XINFO STREAM | GROUPS | CONSUMERS key [group]', 'Get information on streams and consumer groups'],
    ['XACK', 'XACK key group id [id ...]', 'Mark pending messages as correctly processed'],
    ['XDEL', 'XDEL key id [id ...]', 'Remove the specified entries from the stream'],
    ['XTRIM', 'XTRIM key MAXLEN | MINID [= | ~] threshold [LIMIT count]', 'Trim the stream to a given number of items'],
    ['XGROUP', 'XGROUP CREATE | SETID | DESTROY | CREATECONSUMER | DELCONSUMER key group ...', 'Create, destroy, and manage consumer groups'],
    ['XPENDING', 'XPENDING key group [[IDLE min-idle-time] start end count [consumer]]', 'Return information about pending entries of a consumer group'],
    ['XCLAIM', 'XCLAIM key group consumer min-idle-time id [id ...] [JUSTID]', 'Change the ownership of a pending message'],
    ['XAUTOCLAIM', 'XAUTOCLAIM key group consumer min-idle-time start [COUNT count] [JUSTID]', 'Claim pending messages idle for longer than a given time'],
  ],
  Server: [
    ['INFO', 'INFO [section [section ...]]', 'Get information and statistics about the server'],
    ['DBSIZE', 'DBSIZE', 'Return the number of keys in the selected database'],
    ['FLUSHDB', 'FLUSHDB [ASYNC | SYNC]', 'Remove all keys from the current database'],
    ['FLUSHALL', 'FLUSHALL [ASYNC | SYNC]', 'Remove all keys from all databases'],
    ['CONFIG', 'CONFIG GET | SET | RESETSTAT | REWRITE parameter [value]', 'Get or set configuration parameters'],
    ['SLOWLOG', 'SLOWLOG GET [count] | LEN | RESET', 'Manage the Redis slow queries log'],
    ['CLIENT', 'CLIENT LIST | KILL | SETNAME | GETNAME | ID | PAUSE | UNPAUSE ...', 'Manage client connections'],
    ['COMMAND', 'COMMAND [COUNT | DOCS | INFO | LIST | GETKEYS ...]', 'Get details about Redis commands'],
    ['SAVE', 'SAVE', 'Synchronously save the dataset to disk'],
    ['BGSAVE', 'BGSAVE [SCHEDULE]', 'Asynchronously save the dataset to disk'],
    ['BGREWRITEAOF', 'BGREWRITEAOF', 'Asynchronously rewrite the append-only file'],
    ['LASTSAVE', 'LASTSAVE', 'Get the UNIX time stamp of the last successful save to disk'],
    ['TIME', 'TIME', 'Return the current server time'],
    ['MEMORY', 'MEMORY USAGE key | STATS | DOCTOR | PURGE | MALLOC-STATS', 'Inspect memory usage'],
    ['LATENCY', 'LATENCY LATEST | HISTORY event | RESET | DOCTOR', 'Inspect latency monitoring data'],
    ['ACL', 'ACL LIST | USERS | WHOAMI | SETUSER | DELUSER | GETUSER ...', 'Manage access control lists'],
    ['MONITOR', 'MONITOR', 'Listen for all requests received by the server in real time'],
    ['SHUTDOWN', 'SHUTDOWN [NOSAVE | SAVE] [NOW] [FORCE] [ABORT]', 'Synchronously save the dataset to disk and then shut down the server'],
    ['SWAPDB', 'SWAPDB index1 index2', 'Swap two Redis databases'],
    ['REPLICAOF', 'REPLICAOF host port | NO ONE', 'Make the server a replica of another instance, or promote it as master'],
  ],
  'Pub/Sub': [
    ['SUBSCRIBE', 'SUBSCRIBE channel [channel ...]', 'Listen for messages published to the given channels'],
    ['UNSUBSCRIBE', 'UNSUBSCRIBE [channel [channel ...]]', 'Stop listening for messages posted to the given channels'],
    ['PUBLISH', 'PUBLISH channel message', 'Post a message to a channel'],
    ['PSUBSCRIBE', 'PSUBSCRIBE pattern [pattern ...]', 'Listen for messages published to channels matching the given patterns'],
    ['PUBSUB', 'PUBSUB CHANNELS [pattern] | NUMSUB [channel ...] | NUMPAT', 'Inspect the state of the Pub/Sub subsystem'],
  ],
  Transaction: [
    ['MULTI', 'MULTI', 'Mark the start of a transaction block'],
    ['EXEC', 'EXEC', 'Execute all commands issued after MULTI'],
    ['DISCARD', 'DISCARD', 'Discard all commands issued after MULTI'],
    ['WATCH', 'WATCH key [key ...]', 'Watch the given keys to determine execution of the MULTI/EXEC block'],
    ['UNWATCH', 'UNWATCH', 'Forget about all watched keys'],
  ],
  Scripting: [
    ['EVAL', 'EVAL script numkeys [key ...] [arg ...]', 'Execute a Lua script server side'],
    ['EVALSHA', 'EVALSHA sha1 numkeys [key ...] [arg ...]', 'Execute a cached Lua script by its SHA1 digest'],
    ['SCRIPT', 'SCRIPT LOAD script | EXISTS sha1 ... | FLUSH | KILL', 'Manage the Lua scripts cache'],
    ['FCALL', 'FCALL function numkeys [key ...] [arg ...]', 'Invoke a function'],
    ['FUNCTION', 'FUNCTION LOAD | LIST | DELETE | FLUSH | DUMP | RESTORE | STATS ...', 'Manage server-side functions'],
  ],
  Connection: [
    ['AUTH', 'AUTH [username] password', 'Authenticate to the server'],
    ['PING', 'PING [message]', 'Ping the server'],
    ['ECHO', 'ECHO message', 'Echo the given string'],
    ['SELECT', 'SELECT index', 'Change the selected database for the current connection'],
    ['QUIT', 'QUIT', 'Close the connection'],
    ['HELLO', 'HELLO [protover [AUTH username password] [SETNAME clientname]]', 'Handshake with the server'],
    ['RESET', 'RESET', 'Reset the connection'],
  ],
  Cluster: [
    ['CLUSTER', 'CLUSTER INFO | NODES | SLOTS | KEYSLOT key | ...', 'Manage and inspect a Redis Cluster'],
    ['READONLY', 'READONLY', 'Enable read queries for a connection to a cluster replica node'],
    ['READWRITE', 'READWRITE', 'Disable read queries for a connection to a cluster replica node'],
  ],
  HyperLogLog: [
    ['PFADD', 'PFADD key [element [element ...]]', 'Add the specified elements to the specified HyperLogLog'],
    ['PFCOUNT', 'PFCOUNT key [key ...]', 'Return the approximated cardinality of the set(s) observed by the HyperLogLog'],
    ['PFMERGE', 'PFMERGE destkey [sourcekey [sourcekey ...]]', 'Merge N different HyperLogLogs into a single one'],
  ],
  Geo: [
    ['GEOADD', 'GEOADD key [NX | XX] [CH] longitude latitude member [longitude latitude member ...]', 'Add one or more geospatial items to a sorted set'],
    ['GEODIST', 'GEODIST key member1 member2 [M | KM | FT | MI]', 'Return the distance between two members of a geospatial index'],
    ['GEOHASH', 'GEOHASH key [member [member ...]]', 'Return members of a geospatial index as standard geohash strings'],
    ['GEOPOS', 'GEOPOS key [member [member ...]]', 'Return longitude and latitude of members of a geospatial index'],
    ['GEOSEARCH', 'GEOSEARCH key FROMMEMBER member | FROMLONLAT lon lat BYRADIUS radius unit | BYBOX w h unit [ASC | DESC] [COUNT n]', 'Query a geospatial index for members inside an area'],
    ['GEOSEARCHSTORE', 'GEOSEARCHSTORE destination source FROMMEMBER member | FROMLONLAT lon lat BYRADIUS radius unit | BYBOX w h unit', 'Query a geospatial index and store the result in a key'],
  ],
  Bitmap: [
    ['SETBIT', 'SETBIT key offset value', 'Set or clear the bit at offset in the string value stored at key'],
    ['GETBIT', 'GETBIT key offset', 'Return the bit value at offset in the string value stored at key'],
    ['BITCOUNT', 'BITCOUNT key [start end [BYTE | BIT]]', 'Count set bits in a string'],
    ['BITOP', 'BITOP AND | OR | XOR | NOT destkey key [key ...]', 'Perform bitwise operations between strings'],
    ['BITPOS', 'BITPOS key bit [start [end [BYTE | BIT]]]', 'Find first bit set or clear in a string'],
  ],
};

export const redisCommandDocs: RedisCommandDoc[] = Object.entries(DOCS).flatMap(([category, rows]) =>
  rows.map(([name, syntax, description]) => ({ name, syntax, description, category })),
);

export const redisDocsByName = new Map(redisCommandDocs.map((doc) => [doc.name.toLowerCase(), doc]));

export const redisSnippets: Snippet[] = [
  { label: 'set-ex', insertText: 'SET ${1:key} ${2:value} EX ${3:3600}', description: 'SET with expiration (seconds)' },
  { label: 'set-px', insertText: 'SET ${1:key} ${2:value} PX ${3:60000}', description: 'SET with expiration (milliseconds)' },
  { label: 'set-nx', insertText: 'SET ${1:key} ${2:value} NX', description: 'SET only if key does not exist' },
  { label: 'hset-multi', insertText: 'HSET ${1:key} ${2:field1} ${3:value1} ${4:field2} ${5:value2}', description: 'HSET multiple fields' },
  { label: 'zadd-multi', insertText: 'ZADD ${1:key} ${2:1} ${3:member1} ${4:2} ${5:member2}', description: 'ZADD multiple members with scores' },
  { label: 'xadd', insertText: 'XADD ${1:stream} * ${2:field} ${3:value}', description: 'XADD entry with auto-generated ID' },
  { label: 'xread-block', insertText: 'XREAD COUNT ${1:10} BLOCK ${2:5000} STREAMS ${3:stream} ${4:$}', description: 'XREAD with blocking' },
  { label: 'scan-match', insertText: 'SCAN ${1:0} MATCH ${2:prefix:*} COUNT ${3:100}', description: 'SCAN with pattern match' },
  { label: 'pipeline', insertText: 'MULTI\n${1:SET key1 value1}\n${2:SET key2 value2}\nEXEC', description: 'Transaction pipeline (MULTI/EXEC)' },
  { label: 'subscribe', insertText: 'SUBSCRIBE ${1:channel}', description: 'Subscribe to a channel' },
  { label: 'eval-lua', insertText: 'EVAL "${1:return redis.call(\'GET\', KEYS[1])}" ${2:1} ${3:key}', description: 'EVAL Lua script' },
  { label: 'xgroup-create', insertText: 'XGROUP CREATE ${1:stream} ${2:group} ${3:$} MKSTREAM', description: 'Create consumer group' },
  { label: 'config-get', insertText: 'CONFIG GET ${1:maxmemory}', description: 'Get a configuration parameter' },
  { label: 'info-section', insertText: 'INFO ${1:server}', description: 'Get INFO for a specific section' },
  { label: 'client-list', insertText: 'CLIENT LIST', description: 'List connected clients' },
  { label: 'slowlog-get', insertText: 'SLOWLOG GET ${1:32}', description: 'Get slow log entries' },
];
