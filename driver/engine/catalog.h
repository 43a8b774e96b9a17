// Catalog functions: SQLTables, SQLColumns and the others are answered by
// the server's catalog procedures in the SYSIBM schema. Each call converts
// its name arguments, encodes them as the procedure's argument data and runs
// the CALL (drda_execute_metadata); the procedure's result set becomes the
// statement's result and is fetched like any other.
//
// What the procedures return is brought into ODBC's shape here and in the
// fetch: only the ODBC columns of SQLColumns and SQLTables are shown, the
// JDBC type codes Derby reports for some types become the ODBC codes the
// driver describes such columns with, and the special enumerations of
// SQLTables (catalogs, schemas, table types) get ODBC's five columns.
#pragma once

#include <cstdint>
#include <vector>

struct DrdaStatement;
struct TextValue;
struct fetched_row;

// One argument of a catalog procedure call, read as its type letter says:
// 'S' `text` (null: SQL NULL), 's' `chars` (null: SQL NULL), 'i' `number`.
struct MetadataArg {
    const TextValue* text = nullptr;
    const char* chars = nullptr;
    int16_t number = 0;
};

// Encodes the argument data of a catalog procedure call into *out (cleared
// first): an FDODSC object describing one field per type letter ('S' and
// 's' a nullable VARCHAR, 'i' a nullable SMALLINT) and an FDODTA object with
// the values (texts in UTF-8). `args` holds one entry per letter. Returns 0,
// or -1 with a diagnostic on `stmt`: HY000 for an unknown letter, HY090 when
// the texts do not fit one FDODTA object, HY001.
int drda_create_metadata_sqldta(DrdaStatement* stmt, std::vector<unsigned char>* out, const char* letters,
                                const MetadataArg* args);

// A name argument as the application passes it: narrow bytes or UTF-16
// units (as the call is narrow or wide) and their length or SQL_NTS. A null
// pointer is an absent argument.
struct NameArg {
    const void* chars = nullptr;
    int32_t length = 0;
};

// The bodies of the catalog entry points (the frame has run: handle checked,
// api lock held, diagnostics cleared, asynchronous operations refused).
// `wide` tells how the names are passed. Each closes the statement's open
// result, runs its procedure and returns an ODBC return code with its
// diagnostics posted on the statement: HY090 for a negative length other
// than SQL_NTS, 01S02 when the cursor type was changed to forward-only.
int drda_tables(DrdaStatement* stmt, bool wide, NameArg catalog, NameArg schema, NameArg table,
                NameArg table_type);
int drda_columns(DrdaStatement* stmt, bool wide, NameArg catalog, NameArg schema, NameArg table,
                 NameArg column);
int drda_primary_keys(DrdaStatement* stmt, bool wide, NameArg catalog, NameArg schema, NameArg table);
int drda_foreign_keys(DrdaStatement* stmt, bool wide, NameArg pk_catalog, NameArg pk_schema,
                      NameArg pk_table, NameArg fk_catalog, NameArg fk_schema, NameArg fk_table);
int drda_procedures(DrdaStatement* stmt, bool wide, NameArg catalog, NameArg schema, NameArg procedure);
int drda_procedure_columns(DrdaStatement* stmt, bool wide, NameArg catalog, NameArg schema,
                           NameArg procedure, NameArg column);
int drda_special_columns(DrdaStatement* stmt, bool wide, int16_t identifier_type, NameArg catalog,
                         NameArg schema, NameArg table, int16_t scope, int16_t nullable);
int drda_statistics(DrdaStatement* stmt, bool wide, NameArg catalog, NameArg schema, NameArg table,
                    int16_t unique, int16_t reserved);
int drda_table_privileges(DrdaStatement* stmt, bool wide, NameArg catalog, NameArg schema,
                          NameArg table);
int drda_column_privileges(DrdaStatement* stmt, bool wide, NameArg catalog, NameArg schema,
                           NameArg table, NameArg column);

// The ODBC type code for a type code of a catalog result: Derby reports
// JDBC's codes for BOOLEAN (16), JAVA_OBJECT (2000), BLOB (2004), CLOB (2005)
// and XML (2009); they become the SQL type SQLDescribeCol gives a column of
// that type. Any other code is returned as it is.
int32_t drda_catalog_odbc_type(int32_t code);

// Applies drda_catalog_odbc_type to the columns of a freshly decoded row of
// a catalog result named by `columns` (bit n - 1 for column n), and for an
// ODBC 2 application (`odbc2`) gives dates, times and timestamps their ODBC 2
// codes (9, 10, 11); the fetch calls it before the row reaches bound buffers
// or SQLGetData.
void drda_catalog_type_codes(uint32_t columns, fetched_row* row, bool odbc2);
