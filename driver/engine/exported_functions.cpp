// Which ODBC functions this build of the driver really provides. The driver
// answers SQLGetFunctions from its list of supported functions, but only for
// the functions whose entry points are linked in, so that an application is
// never told of a function the Driver Manager cannot find.
//
// The entry points are referenced weakly: a function that is not part of the
// build resolves to a null address. This file deliberately does not include
// the ODBC headers, whose prototypes the generic declarations would clash with.
#include <cstddef>
#include <cstdint>

#define EXPORTED_FUNCTIONS(X)                                                                              \
    X(1, SQLAllocConnect) X(2, SQLAllocEnv) X(3, SQLAllocStmt) X(4, SQLBindCol) X(5, SQLCancel)           \
    X(6, SQLColAttributes) X(7, SQLConnect) X(8, SQLDescribeCol) X(9, SQLDisconnect) X(10, SQLError)       \
    X(11, SQLExecDirect) X(12, SQLExecute) X(13, SQLFetch) X(14, SQLFreeConnect) X(15, SQLFreeEnv)         \
    X(16, SQLFreeStmt) X(17, SQLGetCursorName) X(18, SQLNumResultCols) X(19, SQLPrepare) X(20, SQLRowCount) \
    X(21, SQLSetCursorName) X(22, SQLSetParam) X(23, SQLTransact) X(40, SQLColumns) X(41, SQLDriverConnect) \
    X(42, SQLGetConnectOption) X(43, SQLGetData) X(44, SQLGetFunctions) X(45, SQLGetInfo)                   \
    X(46, SQLGetStmtOption) X(47, SQLGetTypeInfo) X(48, SQLParamData) X(49, SQLPutData)                    \
    X(50, SQLSetConnectOption) X(51, SQLSetStmtOption) X(52, SQLSpecialColumns) X(53, SQLStatistics)       \
    X(54, SQLTables) X(55, SQLBrowseConnect) X(56, SQLColumnPrivileges) X(57, SQLDataSources)              \
    X(58, SQLDescribeParam) X(59, SQLExtendedFetch) X(60, SQLForeignKeys) X(61, SQLMoreResults)            \
    X(62, SQLNativeSql) X(63, SQLNumParams) X(64, SQLParamOptions) X(65, SQLPrimaryKeys)                   \
    X(66, SQLProcedureColumns) X(67, SQLProcedures) X(68, SQLSetPos) X(69, SQLSetScrollOptions)            \
    X(70, SQLTablePrivileges) X(71, SQLDrivers) X(72, SQLBindParameter) X(1001, SQLAllocHandle)            \
    X(1002, SQLBindParam) X(1003, SQLCloseCursor) X(1004, SQLCopyDesc) X(1005, SQLEndTran)                 \
    X(1006, SQLFreeHandle) X(1007, SQLGetConnectAttr) X(1008, SQLGetDescField) X(1009, SQLGetDescRec)     \
    X(1010, SQLGetDiagField) X(1011, SQLGetDiagRec) X(1012, SQLGetEnvAttr) X(1014, SQLGetStmtAttr)        \
    X(1016, SQLSetConnectAttr) X(1017, SQLSetDescField) X(1018, SQLSetDescRec) X(1019, SQLSetEnvAttr)     \
    X(1020, SQLSetStmtAttr) X(1021, SQLFetchScroll) X(24, SQLBulkOperations)

#define DECLARE_WEAK(id, name) extern "C" void name() __attribute__((weak));
EXPORTED_FUNCTIONS(DECLARE_WEAK)
#undef DECLARE_WEAK

namespace {

struct Exported {
    uint16_t id;
    void (*address)();
};

#define ENTRY(id, name) {id, &name},
const Exported exported[] = {EXPORTED_FUNCTIONS(ENTRY)};
#undef ENTRY

}  // namespace

bool driver_function_linked(uint16_t id) {
    for (const Exported& e : exported) {
        if (e.id == id) return e.address != nullptr;
    }
    return false;
}
