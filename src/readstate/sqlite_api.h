// sqlite_api.h - the SQLite functions the store calls, as one table.
//
// The door does not link SQLite: it is the package's own shared object
// (gazetron-sqlite.so, made from Debian's static library), loaded when the
// store is first used, so that a run without a store of its own maps none
// of it and binds none of the functions it calls. That object exports one
// symbol, the table below; the store calls SQLite through it. The tests,
// fuzz targets and benchmarks link the same table with SQLite itself.
#pragma once

#include <sqlite3.h>

#include <string>

namespace readstate {

struct SqliteApi {
    // sizeof(SqliteApi) where the table was made: a library of another
    // build, whose table is laid out otherwise, is refused.
    unsigned size;
    // One thread, no count of the memory in use, initialised: before
    // anything else, once.
    int (*setup)();
    decltype(&sqlite3_open_v2) open_v2;
    decltype(&sqlite3_close) close;
    decltype(&sqlite3_exec) exec;
    decltype(&sqlite3_prepare_v2) prepare_v2;
    decltype(&sqlite3_finalize) finalize;
    decltype(&sqlite3_step) step;
    decltype(&sqlite3_reset) reset;
    decltype(&sqlite3_bind_text) bind_text;
    decltype(&sqlite3_bind_int) bind_int;
    decltype(&sqlite3_column_text) column_text;
    decltype(&sqlite3_column_bytes) column_bytes;
    decltype(&sqlite3_column_int) column_int;
    decltype(&sqlite3_column_type) column_type;
    decltype(&sqlite3_errmsg) errmsg;
    decltype(&sqlite3_errcode) errcode;
    decltype(&sqlite3_system_errno) system_errno;
    decltype(&sqlite3_db_readonly) db_readonly;
    decltype(&sqlite3_busy_timeout) busy_timeout;
    decltype(&sqlite3_sleep) sleep;
    decltype(&sqlite3_vfs_find) vfs_find;
};

// SQLite's table, or null when it is not the table of this build: what the
// private library exports, by this name.
extern "C" const SqliteApi* gazetron_sqlite_api(unsigned size);
constexpr const char kSqliteApiSymbol[] = "gazetron_sqlite_api";

// The table the store uses: from the private library, loaded and checked
// the first time (sqlite_load.cpp), or linked in (sqlite_linked.cpp).
// Null, with the reason in `why`, when there is none.
const SqliteApi* sqlite_api(std::string& why);

}  // namespace readstate
