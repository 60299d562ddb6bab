// sqlite_lib.h - SQLite as the store uses it.
//
// SQLite is the package's own library, made from Debian's static one with
// a single symbol exported (sqlite_api.h): Debian's shared libsqlite3 cost a
// run with its own read state 1.4 M instructions of symbol binding before
// its first prompt, more than SQLite's own work there. Before the store's
// first use it is loaded, set up once for a program of one thread, and every
// file it opens is guarded.
#pragma once

#include <string>

#include "sqlite_api.h"

namespace readstate {

// SQLite's functions, once sqlite_ready has said yes.
extern const SqliteApi* sq;

// Loads and sets SQLite up once: one thread, no memory statistics, and the
// guard on its file opens. False, with the reason in `why`, when it cannot: the store
// is then out of use.
bool sqlite_ready(std::string& why);

// Whether the files SQLite opens must belong to the door's own user (they
// must, except where the sysop only looks at a database); links are refused
// either way.
void guard_owner(bool on);

}  // namespace readstate
