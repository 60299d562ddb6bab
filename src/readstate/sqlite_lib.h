// sqlite_lib.h - SQLite, loaded when the door first keeps its own read state.
//
// Most runs read and write the BBS's EXITINFO.BBS and never open the store;
// linking SQLite would make every one of them pay for its relocations at
// start-up (over a million instructions, more than the rest of the door to
// its first prompt). So the sqlite3_* functions the store calls are defined
// here, each passing the call on to the shared library, which is loaded
// once, on the first call of sqlite_loaded. A function the store comes to
// use is added there too (the link says which one is missing).
#pragma once

#include <string>

namespace readstate {

// Loads the shared library and every function the store uses, once. False,
// with the reason in `why`, when it cannot: the store is then out of use.
bool sqlite_loaded(std::string& why);

// Whether the files SQLite opens must belong to the door's own user (they
// must, except where the sysop only looks at a database); links are refused
// either way.
void guard_owner(bool on);

}  // namespace readstate
