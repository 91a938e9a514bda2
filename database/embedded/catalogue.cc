#include "database/embedded/catalogue.h"

namespace db::embedded {

// The static is built on the first call, thread-safely in C++11, and lives for the whole program,
// so returning a reference to it stays valid.
const std::string& CatalogueSetupSql() {
  static const std::string sql = R"SQL(
CREATE TEMP TABLE systypes(name TEXT COLLATE TSQL, xtype INTEGER, xusertype INTEGER,
                           length INTEGER, prec INTEGER, scale INTEGER);
INSERT INTO temp.systypes VALUES
  ('image', 34, 34, 16, 0, 0), ('text', 35, 35, 16, 0, 0), ('uniqueidentifier', 36, 36, 16, 0, 0),
  ('date', 40, 40, 3, 10, 0), ('tinyint', 48, 48, 1, 3, 0), ('smallint', 52, 52, 2, 5, 0),
  ('int', 56, 56, 4, 10, 0), ('smalldatetime', 58, 58, 4, 16, 0), ('real', 59, 59, 4, 24, 0),
  ('money', 60, 60, 8, 19, 4), ('datetime', 61, 61, 8, 23, 3), ('float', 62, 62, 8, 53, 0),
  ('ntext', 99, 99, 16, 0, 0), ('bit', 104, 104, 1, 1, 0), ('decimal', 106, 106, 17, 38, 38),
  ('numeric', 108, 108, 17, 38, 38), ('smallmoney', 122, 122, 4, 10, 4),
  ('bigint', 127, 127, 8, 19, 0), ('varbinary', 165, 165, 8000, 0, 0),
  ('varchar', 167, 167, 8000, 0, 0), ('binary', 173, 173, 8000, 0, 0),
  ('char', 175, 175, 8000, 0, 0), ('timestamp', 189, 189, 8, 0, 0),
  ('nvarchar', 231, 231, 8000, 0, 0), ('nchar', 239, 239, 8000, 0, 0),
  ('sysname', 231, 256, 256, 0, 0);
CREATE TEMP TABLE sysdatabases(name TEXT COLLATE TSQL, dbid INTEGER, filename TEXT);
CREATE TEMP TABLE tsql_procedures(name TEXT COLLATE TSQL);
CREATE TEMP VIEW sysobjects AS
  SELECT m.name COLLATE TSQL AS name, tsql_object_id(m.name) AS id,
         CASE m.type WHEN 'table' THEN 'U' ELSE 'V' END AS xtype,
         CASE m.type WHEN 'table' THEN 'U' ELSE 'V' END AS type,
         1 AS uid, 0 AS parent_obj
    FROM main.sqlite_master m
   WHERE m.type IN ('table', 'view') AND substr(m.name, 1, 7) <> 'sqlite_'
  UNION ALL
  SELECT p.name, tsql_object_id(p.name), 'P', 'P', 1, 0 FROM temp.tsql_procedures p;
CREATE TEMP VIEW syscolumns AS
  SELECT c.name COLLATE TSQL AS name, tsql_object_id(m.name) AS id,
         tsql_type_info(c.type, 'xtype') AS xtype, tsql_type_info(c.type, 'xtype') AS xusertype,
         tsql_type_info(c.type, 'length') AS length, tsql_type_info(c.type, 'prec') AS prec,
         tsql_type_info(c.type, 'scale') AS scale, c.cid + 1 AS colid, c.cid + 1 AS colorder,
         CASE WHEN c."notnull" THEN 0 ELSE 1 END AS isnullable
    FROM main.sqlite_master m JOIN pragma_table_info(m.name, 'main') c
   WHERE m.type IN ('table', 'view') AND substr(m.name, 1, 7) <> 'sqlite_';
)SQL";
  return sql;
}

}  // namespace db::embedded
