// sqlite_lib.cpp - SQLite set up for the store, its file opens guarded.
#include "sqlite_lib.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

bool tried = false;
std::string failure;
bool owner_guarded = true;

// Every file SQLite opens for the store (the database, its -wal, -shm or
// -journal) as the door's user's own: never through a symbolic link, never
// another user's file (the folder may be one others can write), never a
// FIFO (whose open would wait for a writer that never comes), and made
// private. SQLite gives a new -wal or -shm the database's own mode after.
// (It opens the folder too, to sync it, and /dev/urandom.)
int guarded_open(const char* path, int flags, int mode) {
    int fd =
        ::open(path, flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, static_cast<mode_t>(mode) & 0600);
    if (fd < 0) return fd;
    struct stat st {};
    if (fstat(fd, &st) != 0 || S_ISFIFO(st.st_mode) ||
        (owner_guarded && S_ISREG(st.st_mode) && st.st_uid != geteuid()) ||
        ((flags & O_NONBLOCK) == 0 && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)) {
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

bool guard_opens() {
    sqlite3_vfs* vfs = readstate::sq->vfs_find(nullptr);
    return vfs != nullptr && vfs->iVersion >= 3 && vfs->xSetSystemCall != nullptr &&
           vfs->xSetSystemCall(vfs, "open", reinterpret_cast<sqlite3_syscall_ptr>(guarded_open)) ==
               SQLITE_OK;
}

}  // namespace

namespace readstate {

const SqliteApi* sq = nullptr;

void guard_owner(bool on) {
    owner_guarded = on;
}

bool sqlite_ready(std::string& why) {
    if (!tried) {
        tried = true;
        // Without the library, `failure` says why.
        const SqliteApi* api = sqlite_api(failure);
        if (api != nullptr && api->setup() != SQLITE_OK) {
            failure = "SQLite cannot be set up";
        } else if (api != nullptr) {
            sq = api;
            if (!guard_opens()) {
                sq = nullptr;
                failure = "SQLite does not let the door guard its file opens";
            }
        }
    }
    if (!failure.empty()) why = failure;
    return failure.empty();
}

}  // namespace readstate
