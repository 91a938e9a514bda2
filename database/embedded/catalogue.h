// The SQL Server catalogue views of an embedded connection.
//
// Every connection creates, in its temp schema: systypes (the SQL Server types with xtype and
// xusertype codes), sysdatabases (the folder's databases, filled before each statement that
// reads it), sysobjects (tables 'U', views 'V' and registered procedures 'P') and syscolumns
// (name, id, xtype, xusertype, length, prec, scale, colid, colorder, isnullable), so that
// catalogue queries written for SQL Server return the same rows.
#pragma once

#include <string>

namespace db::embedded {

// SQL that creates the catalogue objects on a fresh connection.
const std::string& CatalogueSetupSql();

}  // namespace db::embedded
