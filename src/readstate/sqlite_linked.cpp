// sqlite_linked.cpp - SQLite's table linked in, for the programs that link
// SQLite itself (the tests, the fuzz targets, the benchmarks) in place of
// loading the door's private library.
#include "sqlite_api.h"

namespace readstate {

const SqliteApi* sqlite_api(std::string& why) {
    const SqliteApi* api = gazetron_sqlite_api(sizeof(SqliteApi));
    if (api == nullptr) why = "SQLite's table is not this build's";
    return api;
}

}  // namespace readstate
