// The statements with which the PostgreSQL driver reads the catalogs. Every value from the
// caller is a bound parameter ($1 = table or schema, $2 = schema); nothing is spliced in.
#pragma once

namespace zentrova::infrastructure::database::pg_catalog_sql {

// The schemas of the sessions' temporary tables (pg_temp_N and pg_toast_temp_N, which the server
// keeps after their session ends) are left out with the system's: their tables belong to
// another session and no other can open them. Names beginning "pg_" are reserved, so no schema
// of the user's is named so; the escape is not a backslash, which reads the same whatever
// standard_conforming_strings says.
inline constexpr const char* kSchemas = R"sql(
SELECT s.schema_name, COALESCE(t.table_name, '') AS table_name, COALESCE(t.table_type, '') AS table_type
FROM information_schema.schemata s
LEFT JOIN information_schema.tables t
  ON t.table_schema = s.schema_name AND t.table_type IN ('BASE TABLE', 'VIEW')
WHERE s.schema_name NOT IN ('pg_catalog', 'information_schema', 'pg_toast')
  AND s.schema_name NOT LIKE 'pg!_temp!_%' ESCAPE '!' AND s.schema_name NOT LIKE 'pg!_toast!_temp!_%' ESCAPE '!'
ORDER BY s.schema_name, t.table_type, t.table_name)sql";

inline constexpr const char* kTablesAndViews = R"sql(
SELECT table_name AS name, table_type,
  obj_description((quote_ident(table_schema) || '.' || quote_ident(table_name))::regclass, 'pg_class') AS comment
FROM information_schema.tables
WHERE table_schema = $1
ORDER BY table_type, table_name)sql";

// Overloads share a name; their identity arguments keep the order stable.
inline constexpr const char* kFunctions = R"sql(
SELECT p.proname AS name,
  CASE p.prokind WHEN 'p' THEN 'procedure' ELSE 'function' END AS object_kind,
  pg_catalog.obj_description(p.oid, 'pg_proc') AS comment,
  pg_catalog.pg_get_function_identity_arguments(p.oid) AS identity_args
FROM pg_catalog.pg_proc p
JOIN pg_catalog.pg_namespace n ON n.oid = p.pronamespace
WHERE n.nspname = $1 AND p.prokind IN ('f', 'p', 'a', 'w')
ORDER BY p.proname, identity_args)sql";

// $1 = table, $2 = schema. Unique flags come from every unique, non-primary index. full_type is
// the type as declared, with its length, precision or array brackets (numeric(8,2), not numeric).
inline constexpr const char* kColumns = R"sql(
WITH table_oid AS (
  SELECT c.oid FROM pg_catalog.pg_class c
  JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace
  WHERE c.relname = $1 AND n.nspname = $2
), pk_cols AS (
  SELECT a.attname FROM pg_catalog.pg_index i
  JOIN pg_catalog.pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = ANY(i.indkey)
  WHERE i.indrelid = (SELECT oid FROM table_oid) AND i.indisprimary
), uq_cols AS (
  SELECT a.attname FROM pg_catalog.pg_index i
  JOIN pg_catalog.pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = ANY(i.indkey)
  WHERE i.indrelid = (SELECT oid FROM table_oid) AND i.indisunique AND NOT i.indisprimary
)
SELECT c.column_name, c.data_type, c.udt_schema, c.udt_name, c.is_nullable, c.column_default, c.ordinal_position,
  c.is_identity, c.is_generated,
  EXISTS (SELECT 1 FROM pk_cols WHERE pk_cols.attname = c.column_name) AS is_primary,
  EXISTS (SELECT 1 FROM uq_cols WHERE uq_cols.attname = c.column_name) AS is_unique,
  pgd.description AS comment,
  pg_catalog.format_type(att.atttypid, att.atttypmod) AS full_type
FROM information_schema.columns c
LEFT JOIN pg_catalog.pg_attribute att
  ON att.attrelid = (SELECT oid FROM table_oid) AND att.attname = c.column_name AND NOT att.attisdropped
LEFT JOIN pg_catalog.pg_description pgd
  ON pgd.objoid = (SELECT oid FROM table_oid) AND pgd.classoid = 'pg_catalog.pg_class'::regclass
  AND pgd.objsubid = c.ordinal_position
WHERE c.table_name = $1 AND c.table_schema = $2
ORDER BY c.ordinal_position)sql";

// $1 = schemas, $2 = type names, as text arrays paired by position: one type each.
inline constexpr const char* kEnumLabels = R"sql(
SELECT n.nspname AS enum_schema, t.typname AS enum_name, e.enumlabel AS enum_value
FROM pg_catalog.pg_type t
JOIN pg_catalog.pg_namespace n ON n.oid = t.typnamespace
JOIN pg_catalog.pg_enum e ON t.oid = e.enumtypid
WHERE (n.nspname::text, t.typname::text) IN (SELECT * FROM unnest($1::text[], $2::text[]))
ORDER BY n.nspname, t.typname, e.enumsortorder)sql";

inline constexpr const char* kPrimaryKey = R"sql(
SELECT a.attname
FROM pg_catalog.pg_index i
JOIN pg_catalog.pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = ANY(i.indkey)
JOIN pg_catalog.pg_class c ON c.oid = i.indrelid
JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace
WHERE i.indisprimary AND c.relname = $1 AND n.nspname = $2
ORDER BY a.attnum)sql";

// A key into a partitioned table is enforced through a clone of it for each partition of the
// referenced table, on the same table under a name of its own; only the declared key is one.
// (A partition's own copy of its parent's key is on another table and stays.)
#define ZENTROVA_PG_NOT_A_PARTITION_CLONE(con)                                                       \
    "NOT EXISTS (SELECT 1 FROM pg_catalog.pg_constraint declared WHERE declared.oid = " con          \
    ".conparentid AND declared.conrelid = " con ".conrelid)"

#define ZENTROVA_PG_RULE_TEXT(code)                                                                 \
    "CASE " code " WHEN 'a' THEN 'NO ACTION' WHEN 'r' THEN 'RESTRICT' WHEN 'c' THEN 'CASCADE' "    \
    "WHEN 'n' THEN 'SET NULL' WHEN 'd' THEN 'SET DEFAULT' END"

inline constexpr const char* kForeignKeys =
    "SELECT con.conname AS constraint_name, att.attname AS column_name, ref_class.relname AS foreign_table_name, "
    "ref_nsp.nspname AS foreign_table_schema, ref_att.attname AS foreign_column_name, " ZENTROVA_PG_RULE_TEXT("con.confdeltype") " AS delete_rule, "
    ZENTROVA_PG_RULE_TEXT("con.confupdtype") R"sql( AS update_rule
FROM pg_catalog.pg_constraint con
JOIN pg_catalog.pg_class cls ON con.conrelid = cls.oid
JOIN pg_catalog.pg_namespace nsp ON cls.relnamespace = nsp.oid
JOIN pg_catalog.pg_class ref_class ON con.confrelid = ref_class.oid
JOIN pg_catalog.pg_namespace ref_nsp ON ref_class.relnamespace = ref_nsp.oid
CROSS JOIN LATERAL UNNEST(con.conkey, con.confkey) WITH ORDINALITY AS cols(conkey, confkey, ord)
JOIN pg_catalog.pg_attribute att ON att.attrelid = con.conrelid AND att.attnum = cols.conkey
JOIN pg_catalog.pg_attribute ref_att ON ref_att.attrelid = con.confrelid AND ref_att.attnum = cols.confkey
WHERE con.contype = 'f' AND cls.relname = $1 AND nsp.nspname = $2 AND )sql" ZENTROVA_PG_NOT_A_PARTITION_CLONE("con") R"sql(
ORDER BY con.conname, cols.ord)sql";

// Columns in table column order; expression parts of an index have no column and drop out.
inline constexpr const char* kIndexes = R"sql(
SELECT i.relname AS index_name, a.attname AS column_name, ix.indisunique AS is_unique,
  ix.indisprimary AS is_primary, am.amname AS index_type
FROM pg_catalog.pg_class t
JOIN pg_catalog.pg_index ix ON t.oid = ix.indrelid
JOIN pg_catalog.pg_class i ON i.oid = ix.indexrelid
JOIN pg_catalog.pg_attribute a ON a.attrelid = t.oid AND a.attnum = ANY(ix.indkey)
JOIN pg_catalog.pg_am am ON i.relam = am.oid
JOIN pg_catalog.pg_namespace n ON n.oid = t.relnamespace
WHERE t.relname = $1 AND n.nspname = $2
ORDER BY i.relname, a.attnum)sql";

// With the table's oid, which names it as a result column's origin does.
inline constexpr const char* kRowEstimate = R"sql(
SELECT c.reltuples::bigint AS estimate, c.oid::text AS origin
FROM pg_catalog.pg_class c
JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace
WHERE c.relname = $1 AND n.nspname = $2
LIMIT 1)sql";

// The columns of a schema's relations read from pg_catalog directly, with the values and
// the visibility rules of information_schema.columns (a column the user may not see is left
// out; data_type, udt_name, is_nullable and column_default as that view computes them). The
// view itself is several times slower on schemas of thousands of tables. `relkinds` picks the
// relations: the ordinary and partitioned tables are information_schema's BASE TABLEs.
// The planner guesses a few thousand columns where a large schema has tens of thousands, and
// with the type names and defaults joined row by row it sorted and hashed those wide rows on
// disk. So the visible columns are read narrow first, each type they use is named once, and a
// default is read only for a column that has one. `order_by` is empty where the caller orders
// the rows itself: sorting them in the server cost a third of the statement.
#define ZENTROVA_PG_SCHEMA_COLUMNS(relkinds, key_columns_cte, key_flags, order_by)                       \
    "WITH key_columns AS (" key_columns_cte "), "                                                       \
    "cols AS MATERIALIZED ("                                                                            \
    "  SELECT c.relname, a.attrelid, a.attnum, a.attname, a.atttypid, a.attnotnull, a.attgenerated, "   \
    "    a.atthasdef "                                                                                  \
    "  FROM pg_catalog.pg_attribute a "                                                                 \
    "  JOIN pg_catalog.pg_class c ON c.oid = a.attrelid "                                               \
    "  JOIN pg_catalog.pg_namespace nc ON nc.oid = c.relnamespace "                                     \
    "  WHERE nc.nspname = $1 AND a.attnum > 0 AND NOT a.attisdropped AND c.relkind IN " relkinds " "    \
    "  AND nc.oid <> pg_catalog.pg_my_temp_schema() AND NOT pg_catalog.pg_is_other_temp_schema(nc.oid) "\
    "  AND (pg_catalog.pg_has_role(c.relowner, 'USAGE') "                                               \
    "       OR pg_catalog.has_column_privilege(c.oid, a.attnum, 'SELECT, INSERT, UPDATE, REFERENCES'))), " \
    "types AS MATERIALIZED ("                                                                           \
    "  SELECT t.oid, "                                                                                  \
    "  CASE WHEN t.typtype = 'd' THEN "                                                                 \
    "    CASE WHEN bt.typelem <> 0 AND bt.typlen = -1 THEN 'ARRAY' "                                   \
    "         WHEN nbt.nspname = 'pg_catalog' THEN pg_catalog.format_type(t.typbasetype, NULL) "        \
    "         ELSE 'USER-DEFINED' END "                                                                 \
    "  ELSE "                                                                                           \
    "    CASE WHEN t.typelem <> 0 AND t.typlen = -1 THEN 'ARRAY' "                                     \
    "         WHEN nt.nspname = 'pg_catalog' THEN pg_catalog.format_type(t.oid, NULL) "                 \
    "         ELSE 'USER-DEFINED' END "                                                                 \
    "  END AS data_type, "                                                                              \
    "  COALESCE(bt.typname, t.typname) AS udt_name, "                                                   \
    "  (t.typtype = 'd' AND t.typnotnull) AS domain_not_null "                                          \
    "  FROM pg_catalog.pg_type t "                                                                      \
    "  JOIN pg_catalog.pg_namespace nt ON nt.oid = t.typnamespace "                                     \
    "  LEFT JOIN pg_catalog.pg_type bt ON t.typtype = 'd' AND bt.oid = t.typbasetype "                  \
    "  LEFT JOIN pg_catalog.pg_namespace nbt ON nbt.oid = bt.typnamespace "                             \
    "  WHERE t.oid IN (SELECT DISTINCT atttypid FROM cols)) "                                           \
    "SELECT a.relname AS table_name, a.attname AS column_name, t.data_type, t.udt_name, "               \
    "CASE WHEN a.attnotnull OR t.domain_not_null THEN 'NO' ELSE 'YES' END AS is_nullable, "             \
    "CASE WHEN a.attgenerated = '' AND a.atthasdef THEN "                                               \
    "  (SELECT pg_catalog.pg_get_expr(ad.adbin, ad.adrelid) FROM pg_catalog.pg_attrdef ad "             \
    "   WHERE ad.adrelid = a.attrelid AND ad.adnum = a.attnum) END AS column_default, "                 \
    "a.attnum AS ordinal_position, " key_flags " "                                                     \
    "FROM cols a "                                                                                      \
    "JOIN types t ON t.oid = a.atttypid "                                                               \
    "LEFT JOIN key_columns kc ON kc.conrelid = a.attrelid AND kc.attnum = a.attnum " order_by

#define ZENTROVA_PG_KEY_COLUMNS(flags, contypes)                                                         \
    "SELECT con.conrelid, k.attnum, " flags " FROM pg_catalog.pg_constraint con "                      \
    "JOIN pg_catalog.pg_namespace n ON n.oid = con.connamespace "                                       \
    "CROSS JOIN LATERAL UNNEST(con.conkey) AS k(attnum) "                                               \
    "WHERE n.nspname = $1 AND con.contype IN " contypes " GROUP BY con.conrelid, k.attnum"

// $1 = schema: the columns of its tables and views, in no order (the caller groups them by
// table and orders each table's by position). Primary and unique flags come from declared
// constraints only; a column in several constraints is still one row.
inline constexpr const char* kAllColumns = ZENTROVA_PG_SCHEMA_COLUMNS(
    "('r', 'p', 'v')",
    ZENTROVA_PG_KEY_COLUMNS("bool_or(con.contype = 'p') AS is_primary, bool_or(con.contype = 'u') AS is_unique",
                            "('p', 'u')"),
    "COALESCE(kc.is_primary, false) AS is_primary, COALESCE(kc.is_unique, false) AS is_unique", "");

// With what makes a table more than its columns: whether it is unlogged, its storage
// parameters, the server and options of a foreign table, the key of a partitioned table, the
// parent and bounds of a partition, the parents of an inheriting table (names as the server
// quotes them).
inline constexpr const char* kObjectKind = R"sql(
SELECT c.relkind::text AS relkind, c.relpersistence::text AS persistence,
  pg_catalog.array_to_string(c.reloptions, ', ') AS storage_parameters,
  (SELECT pg_catalog.quote_ident(s.srvname) FROM pg_catalog.pg_foreign_table ft
   JOIN pg_catalog.pg_foreign_server s ON s.oid = ft.ftserver WHERE ft.ftrelid = c.oid) AS foreign_server,
  (SELECT pg_catalog.string_agg(pg_catalog.quote_ident(o.option_name) || ' ' || pg_catalog.quote_literal(o.option_value), ', ')
   FROM pg_catalog.pg_foreign_table ft, pg_catalog.pg_options_to_table(ft.ftoptions) o
   WHERE ft.ftrelid = c.oid) AS foreign_options,
  CASE WHEN c.relkind = 'p' THEN pg_catalog.pg_get_partkeydef(c.oid) END AS partition_key,
  CASE WHEN c.relispartition THEN pg_catalog.pg_get_expr(c.relpartbound, c.oid) END AS partition_bound,
  (SELECT pg_catalog.string_agg(pg_catalog.format('%I.%I', pn.nspname, p.relname), ', ' ORDER BY i.inhseqno)
   FROM pg_catalog.pg_inherits i
   JOIN pg_catalog.pg_class p ON p.oid = i.inhparent
   JOIN pg_catalog.pg_namespace pn ON pn.oid = p.relnamespace
   WHERE i.inhrelid = c.oid) AS parents
FROM pg_catalog.pg_class c
JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace
WHERE c.relname = $1 AND n.nspname = $2)sql";

inline constexpr const char* kViewDefinition = "SELECT pg_get_viewdef($1::regclass, true) AS def";

inline constexpr const char* kTableColumns = R"sql(
SELECT a.attname AS col_name, pg_catalog.format_type(a.atttypid, a.atttypmod) AS col_type,
  a.attnotnull AS not_null, pg_catalog.pg_get_expr(d.adbin, d.adrelid) AS col_default,
  a.attidentity::text AS identity, a.attgenerated::text AS generated,
  CASE WHEN a.attcollation <> ty.typcollation THEN
    (SELECT pg_catalog.format('%I.%I', cn.nspname, co.collname) FROM pg_catalog.pg_collation co
     JOIN pg_catalog.pg_namespace cn ON cn.oid = co.collnamespace WHERE co.oid = a.attcollation)
  END AS col_collation,
  (SELECT pg_catalog.string_agg(pg_catalog.quote_ident(o.option_name) || ' ' || pg_catalog.quote_literal(o.option_value), ', ')
   FROM pg_catalog.pg_options_to_table(a.attfdwoptions) o) AS col_options,
  CASE WHEN a.attidentity <> '' THEN
    (SELECT pg_catalog.concat_ws(' ',
       CASE WHEN s.seqstart <> CASE WHEN s.seqincrement > 0 THEN s.seqmin ELSE s.seqmax END
         THEN 'START WITH ' || s.seqstart END,
       CASE WHEN s.seqincrement <> 1 THEN 'INCREMENT BY ' || s.seqincrement END,
       CASE WHEN s.seqmin <> CASE WHEN s.seqincrement > 0 THEN 1 ELSE limits.low END THEN 'MINVALUE ' || s.seqmin END,
       CASE WHEN s.seqmax <> CASE WHEN s.seqincrement > 0 THEN limits.high ELSE -1 END THEN 'MAXVALUE ' || s.seqmax END,
       CASE WHEN s.seqcache <> 1 THEN 'CACHE ' || s.seqcache END,
       CASE WHEN s.seqcycle THEN 'CYCLE' END)
     FROM pg_catalog.pg_depend dep
     JOIN pg_catalog.pg_sequence s ON s.seqrelid = dep.objid
     CROSS JOIN LATERAL (SELECT
       CASE s.seqtypid WHEN 'pg_catalog.int2'::regtype THEN -32768 WHEN 'pg_catalog.int4'::regtype THEN -2147483648
         ELSE -9223372036854775808 END AS low,
       CASE s.seqtypid WHEN 'pg_catalog.int2'::regtype THEN 32767 WHEN 'pg_catalog.int4'::regtype THEN 2147483647
         ELSE 9223372036854775807 END AS high) limits
     WHERE dep.classid = 'pg_catalog.pg_class'::regclass AND dep.refclassid = 'pg_catalog.pg_class'::regclass
       AND dep.refobjid = a.attrelid AND dep.refobjsubid = a.attnum AND dep.deptype = 'i')
  END AS identity_options
FROM pg_catalog.pg_attribute a
JOIN pg_catalog.pg_class c ON c.oid = a.attrelid
JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace
JOIN pg_catalog.pg_type ty ON ty.oid = a.atttypid
LEFT JOIN pg_catalog.pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum
WHERE c.relname = $1 AND n.nspname = $2 AND a.attnum > 0 AND NOT a.attisdropped
ORDER BY a.attnum)sql";

// The server writes a foreign key's table without its schema when the session's search_path
// finds it: for a foreign key, fk_head is the text the definition starts with up to the table
// ("FOREIGN KEY (a, b) REFERENCES "), and ref_schema and ref_table the table's parts as the
// server quotes them, so that the caller can put the schema in.
inline constexpr const char* kTableConstraints = R"sql(
SELECT con.conname AS name, pg_catalog.pg_get_constraintdef(con.oid, true) AS def,
  CASE WHEN con.contype = 'f' THEN
    (SELECT 'FOREIGN KEY (' || pg_catalog.string_agg(pg_catalog.quote_ident(a.attname), ', ' ORDER BY k.ord) || ') REFERENCES '
     FROM pg_catalog.unnest(con.conkey) WITH ORDINALITY AS k(attnum, ord)
     JOIN pg_catalog.pg_attribute a ON a.attrelid = con.conrelid AND a.attnum = k.attnum)
  END AS fk_head,
  pg_catalog.quote_ident(rn.nspname) AS ref_schema, pg_catalog.quote_ident(rc.relname) AS ref_table
FROM pg_catalog.pg_constraint con
JOIN pg_catalog.pg_class c ON c.oid = con.conrelid
JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace
LEFT JOIN pg_catalog.pg_class rc ON con.contype = 'f' AND rc.oid = con.confrelid
LEFT JOIN pg_catalog.pg_namespace rn ON rn.oid = rc.relnamespace
WHERE c.relname = $1 AND n.nspname = $2 AND )sql" ZENTROVA_PG_NOT_A_PARTITION_CLONE("con") R"sql(
ORDER BY CASE con.contype WHEN 'p' THEN 0 WHEN 'u' THEN 1 WHEN 'f' THEN 2 WHEN 'c' THEN 3 ELSE 4 END, con.conname)sql";

// Indexes that back no constraint of the table (those are written as constraints already).
// A unique index made with CREATE UNIQUE INDEX backs none and is kept.
inline constexpr const char* kPlainIndexes = R"sql(
SELECT pg_catalog.pg_get_indexdef(i.indexrelid) AS def
FROM pg_catalog.pg_index i
JOIN pg_catalog.pg_class c ON c.oid = i.indrelid
JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace
WHERE c.relname = $1 AND n.nspname = $2 AND NOT i.indisprimary
  AND NOT EXISTS (SELECT 1 FROM pg_catalog.pg_constraint con
                  WHERE con.conrelid = i.indrelid AND con.conindid = i.indexrelid)
ORDER BY i.indexrelid)sql";

inline constexpr const char* kComments = R"sql(
SELECT CASE WHEN a.attname IS NULL THEN 'TABLE' ELSE 'COLUMN' END AS kind,
  COALESCE(a.attname, '') AS col_name, d.description
FROM pg_catalog.pg_description d
JOIN pg_catalog.pg_class c ON c.oid = d.objoid AND d.classoid = 'pg_catalog.pg_class'::regclass
JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace
LEFT JOIN pg_catalog.pg_attribute a ON a.attrelid = c.oid AND a.attnum = d.objsubid AND a.attnum > 0
WHERE c.relname = $1 AND n.nspname = $2 AND d.description IS NOT NULL AND d.description <> ''
ORDER BY d.objsubid)sql";

// $1 = schema, $2 = function name, $3 = identity arguments.
inline constexpr const char* kFunctionDefinition = R"sql(
SELECT pg_catalog.pg_get_functiondef(p.oid) AS ddl
FROM pg_catalog.pg_proc p
JOIN pg_catalog.pg_namespace n ON n.oid = p.pronamespace
WHERE n.nspname = $1 AND p.proname = $2 AND pg_catalog.pg_get_function_identity_arguments(p.oid) = $3)sql";

// $1 = schema: every column of every ordinary table, with its key membership.
inline constexpr const char* kErColumns = ZENTROVA_PG_SCHEMA_COLUMNS(
    "('r', 'p')",
    ZENTROVA_PG_KEY_COLUMNS("bool_or(con.contype = 'p') AS is_pk, bool_or(con.contype = 'f') AS is_fk", "('p', 'f')"),
    "COALESCE(kc.is_pk, false) AS is_pk, COALESCE(kc.is_fk, false) AS is_fk", "ORDER BY a.relname, a.attnum");

// $1 = schema: its tables that have no column at all (CREATE TABLE t ()), which the column
// rows above cannot name, visible as information_schema.tables shows them.
inline constexpr const char* kErTablesWithoutColumns = R"sql(
SELECT c.relname AS table_name
FROM pg_catalog.pg_class c
JOIN pg_catalog.pg_namespace nc ON nc.oid = c.relnamespace
WHERE nc.nspname = $1 AND c.relkind IN ('r', 'p')
  AND nc.oid <> pg_catalog.pg_my_temp_schema() AND NOT pg_catalog.pg_is_other_temp_schema(nc.oid)
  AND NOT EXISTS (SELECT 1 FROM pg_catalog.pg_attribute a
                  WHERE a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped)
  AND (pg_catalog.pg_has_role(c.relowner, 'USAGE')
       OR pg_catalog.has_table_privilege(c.oid, 'SELECT, INSERT, UPDATE, DELETE, TRUNCATE, REFERENCES, TRIGGER'))
ORDER BY c.relname)sql";

// $1 = schema: one row per column pair of each foreign key of its tables, with the schema
// of the referenced table.
inline constexpr const char* kErForeignKeys =
    "SELECT con.conname AS constraint_name, cls.relname AS from_table, att.attname AS from_column, "
    "ref_nsp.nspname AS to_schema, ref_class.relname AS to_table, ref_att.attname AS to_column, "
    ZENTROVA_PG_RULE_TEXT("con.confdeltype") R"sql( AS delete_rule, cols.ord AS ordinal_position
FROM pg_catalog.pg_constraint con
JOIN pg_catalog.pg_class cls ON con.conrelid = cls.oid
JOIN pg_catalog.pg_namespace nsp ON cls.relnamespace = nsp.oid
JOIN pg_catalog.pg_class ref_class ON con.confrelid = ref_class.oid
JOIN pg_catalog.pg_namespace ref_nsp ON ref_class.relnamespace = ref_nsp.oid
CROSS JOIN LATERAL UNNEST(con.conkey, con.confkey) WITH ORDINALITY AS cols(conkey, confkey, ord)
JOIN pg_catalog.pg_attribute att ON att.attrelid = con.conrelid AND att.attnum = cols.conkey
JOIN pg_catalog.pg_attribute ref_att ON ref_att.attrelid = con.confrelid AND ref_att.attnum = cols.confkey
WHERE con.contype = 'f' AND nsp.nspname = $1 AND )sql" ZENTROVA_PG_NOT_A_PARTITION_CLONE("con") R"sql(
ORDER BY con.conname, cls.relname, cols.ord)sql";

#undef ZENTROVA_PG_RULE_TEXT
#undef ZENTROVA_PG_NOT_A_PARTITION_CLONE
#undef ZENTROVA_PG_SCHEMA_COLUMNS
#undef ZENTROVA_PG_KEY_COLUMNS

}  // namespace zentrova::infrastructure::database::pg_catalog_sql
