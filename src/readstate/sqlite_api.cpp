// sqlite_api.cpp - SQLite's table of the functions the store calls: the one
// symbol the private library exports. Nothing here may need the C++
// runtime: the library links the C library alone.
#include "sqlite_api.h"

namespace {

int setup() {
    // The door has one thread: SQLite's mutexes and its count of the memory
    // in use are work for nobody. Both are set before it starts.
    if (sqlite3_config(SQLITE_CONFIG_SINGLETHREAD) != SQLITE_OK ||
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) != SQLITE_OK)
        return SQLITE_ERROR;
    return sqlite3_initialize();
}

constexpr readstate::SqliteApi kApi = {
    sizeof(readstate::SqliteApi),
    setup,
    sqlite3_open_v2,
    sqlite3_close,
    sqlite3_exec,
    sqlite3_prepare_v2,
    sqlite3_finalize,
    sqlite3_step,
    sqlite3_reset,
    sqlite3_bind_text,
    sqlite3_bind_int,
    sqlite3_column_text,
    sqlite3_column_bytes,
    sqlite3_column_int,
    sqlite3_column_type,
    sqlite3_errmsg,
    sqlite3_errcode,
    sqlite3_system_errno,
    sqlite3_db_readonly,
    sqlite3_busy_timeout,
    sqlite3_sleep,
    sqlite3_vfs_find,
};

}  // namespace

// Debian's SQLite sets up full-text search (two versions) and R-trees on
// every connection it opens: a sixth of the store's work before a
// returning caller's menu, for modules the store never uses. Their set-up
// is taken here in place of SQLite's own, so that the linker leaves those
// modules out (the private library is a third smaller); a database that
// uses one reads "no such module".
extern "C" int sqlite3Fts3Init(sqlite3*) {
    return SQLITE_OK;
}
extern "C" int sqlite3Fts5Init(sqlite3*) {
    return SQLITE_OK;
}
extern "C" int sqlite3RtreeInit(sqlite3*) {
    return SQLITE_OK;
}

extern "C" const readstate::SqliteApi* gazetron_sqlite_api(unsigned size) {
    return size == sizeof(readstate::SqliteApi) ? &kApi : nullptr;
}
