// sqlite_lib.cpp - the SQLite functions of the store, passed on to the
// shared library once it is loaded.
#include "sqlite_lib.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// The library's own functions, found by name once it is loaded.
struct Api {
    decltype(&::sqlite3_open_v2) open_v2 = nullptr;
    decltype(&::sqlite3_close) close = nullptr;
    decltype(&::sqlite3_errmsg) errmsg = nullptr;
    decltype(&::sqlite3_errcode) errcode = nullptr;
    decltype(&::sqlite3_system_errno) system_errno = nullptr;
    decltype(&::sqlite3_db_readonly) db_readonly = nullptr;
    decltype(&::sqlite3_busy_timeout) busy_timeout = nullptr;
    decltype(&::sqlite3_exec) exec = nullptr;
    decltype(&::sqlite3_prepare_v2) prepare_v2 = nullptr;
    decltype(&::sqlite3_finalize) finalize = nullptr;
    decltype(&::sqlite3_step) step = nullptr;
    decltype(&::sqlite3_reset) reset = nullptr;
    decltype(&::sqlite3_bind_text) bind_text = nullptr;
    decltype(&::sqlite3_bind_int) bind_int = nullptr;
    decltype(&::sqlite3_column_text) column_text = nullptr;
    decltype(&::sqlite3_column_int) column_int = nullptr;
    decltype(&::sqlite3_column_bytes) column_bytes = nullptr;
    decltype(&::sqlite3_column_type) column_type = nullptr;
    decltype(&::sqlite3_changes) changes = nullptr;
    decltype(&::sqlite3_sleep) sleep = nullptr;
    decltype(&::sqlite3_vfs_find) vfs_find = nullptr;
};

Api api;
bool tried = false;
std::string failure;

// The name of the shared library's ABI: what the runtime package holds.
constexpr const char kLibrary[] = "libsqlite3.so.0";

template <typename F>
bool find(void* lib, const char* name, F& fn) {
    fn = reinterpret_cast<F>(dlsym(lib, name));
    return fn != nullptr;
}

// Every file SQLite opens for the store (the database, its -wal, -shm or
// -journal) as the door's user's own: never through a symbolic link, never
// another user's file (the folder may be one others can write), and made
// private. SQLite gives a new -wal or -shm the database's own mode after.
bool owner_guarded = true;

int guarded_open(const char* path, int flags, int mode) {
    int fd = ::open(path, flags | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode) & 0600);
    if (fd < 0) return fd;
    struct stat st {};
    if (fstat(fd, &st) != 0 || (owner_guarded && S_ISREG(st.st_mode) && st.st_uid != geteuid())) {
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

bool guard_opens() {
    sqlite3_vfs* vfs = api.vfs_find(nullptr);
    return vfs != nullptr && vfs->iVersion >= 3 && vfs->xSetSystemCall != nullptr &&
           vfs->xSetSystemCall(vfs, "open", reinterpret_cast<sqlite3_syscall_ptr>(guarded_open)) ==
               SQLITE_OK;
}

}  // namespace

namespace readstate {

void guard_owner(bool on) {
    owner_guarded = on;
}

bool sqlite_loaded(std::string& why) {
    if (!tried) {
        tried = true;
        // Kept loaded to the end of the run: the store's calls go there.
        void* lib = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) {
            const char* e = dlerror();
            failure = std::string("cannot load ") + kLibrary + (e ? std::string(": ") + e : "");
        } else if (!(find(lib, "sqlite3_open_v2", api.open_v2) &&
                     find(lib, "sqlite3_close", api.close) &&
                     find(lib, "sqlite3_errmsg", api.errmsg) &&
                     find(lib, "sqlite3_errcode", api.errcode) &&
                     find(lib, "sqlite3_system_errno", api.system_errno) &&
                     find(lib, "sqlite3_db_readonly", api.db_readonly) &&
                     find(lib, "sqlite3_busy_timeout", api.busy_timeout) &&
                     find(lib, "sqlite3_exec", api.exec) &&
                     find(lib, "sqlite3_prepare_v2", api.prepare_v2) &&
                     find(lib, "sqlite3_finalize", api.finalize) &&
                     find(lib, "sqlite3_step", api.step) &&
                     find(lib, "sqlite3_reset", api.reset) &&
                     find(lib, "sqlite3_bind_text", api.bind_text) &&
                     find(lib, "sqlite3_bind_int", api.bind_int) &&
                     find(lib, "sqlite3_column_text", api.column_text) &&
                     find(lib, "sqlite3_column_int", api.column_int) &&
                     find(lib, "sqlite3_column_bytes", api.column_bytes) &&
                     find(lib, "sqlite3_column_type", api.column_type) &&
                     find(lib, "sqlite3_changes", api.changes) &&
                     find(lib, "sqlite3_sleep", api.sleep) &&
                     find(lib, "sqlite3_vfs_find", api.vfs_find))) {
            failure = std::string(kLibrary) + " lacks a function the store uses";
            api = Api{};
        } else if (!guard_opens()) {
            failure = std::string(kLibrary) + " does not let the door guard its file opens";
            api = Api{};
        }
    }
    if (!failure.empty()) why = failure;
    return failure.empty();
}

}  // namespace readstate

// Only called once sqlite_loaded has succeeded: Store::open asks first.
extern "C" {
int sqlite3_open_v2(const char* filename, sqlite3** db, int flags, const char* vfs) {
    return api.open_v2(filename, db, flags, vfs);
}
int sqlite3_close(sqlite3* db) {
    return api.close(db);
}
const char* sqlite3_errmsg(sqlite3* db) {
    return api.errmsg(db);
}
int sqlite3_errcode(sqlite3* db) {
    return api.errcode(db);
}
int sqlite3_system_errno(sqlite3* db) {
    return api.system_errno(db);
}
int sqlite3_db_readonly(sqlite3* db, const char* name) {
    return api.db_readonly(db, name);
}
int sqlite3_busy_timeout(sqlite3* db, int ms) {
    return api.busy_timeout(db, ms);
}
int sqlite3_exec(sqlite3* db, const char* sql, int (*callback)(void*, int, char**, char**),
                 void* arg, char** errmsg) {
    return api.exec(db, sql, callback, arg, errmsg);
}
int sqlite3_prepare_v2(sqlite3* db, const char* sql, int bytes, sqlite3_stmt** st,
                       const char** tail) {
    return api.prepare_v2(db, sql, bytes, st, tail);
}
int sqlite3_finalize(sqlite3_stmt* st) {
    return api.finalize(st);
}
int sqlite3_step(sqlite3_stmt* st) {
    return api.step(st);
}
int sqlite3_reset(sqlite3_stmt* st) {
    return api.reset(st);
}
int sqlite3_bind_text(sqlite3_stmt* st, int i, const char* text, int bytes,
                      void (*destructor)(void*)) {
    return api.bind_text(st, i, text, bytes, destructor);
}
int sqlite3_bind_int(sqlite3_stmt* st, int i, int value) {
    return api.bind_int(st, i, value);
}
const unsigned char* sqlite3_column_text(sqlite3_stmt* st, int i) {
    return api.column_text(st, i);
}
int sqlite3_column_int(sqlite3_stmt* st, int i) {
    return api.column_int(st, i);
}
int sqlite3_column_bytes(sqlite3_stmt* st, int i) {
    return api.column_bytes(st, i);
}
int sqlite3_column_type(sqlite3_stmt* st, int i) {
    return api.column_type(st, i);
}
int sqlite3_changes(sqlite3* db) {
    return api.changes(db);
}
int sqlite3_sleep(int ms) {
    return api.sleep(ms);
}
sqlite3_vfs* sqlite3_vfs_find(const char* name) {
    return api.vfs_find(name);
}
}
