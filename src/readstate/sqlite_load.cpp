// sqlite_load.cpp - the door's SQLite: the package's own library, found
// beside the program and loaded the first time the store is used.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/host/unique_fd.h"
#include "sqlite_api.h"

// The install's folders, relative to its prefix.
#ifndef GAZETRON_BINDIR_REL
#define GAZETRON_BINDIR_REL "bin"
#endif
#ifndef GAZETRON_PRIVLIB_REL
#define GAZETRON_PRIVLIB_REL "lib/gazetron"
#endif

namespace {

constexpr const char kLibraryName[] = "gazetron-sqlite.so";

// Where the library is: under the prefix of the install this very program
// belongs to (<prefix>/bin/gazetron, its library
// <prefix>/lib/x86_64-linux-gnu/gazetron/gazetron-sqlite.so on Debian). A
// build tree (a CMakeCache.txt beside the program, which it has at its top)
// is its own prefix, as is the folder of a program outside any bin/.
// Nothing from the environment or the build's configuration decides it: a
// caller may set the one, and the other may name a folder others can write.
std::string library_path(std::string& why) {
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        why = std::string("cannot tell where the program is (/proc/self/exe: ") +
              std::strerror(errno) + "), so not where SQLite's library is";
        return "";
    }
    std::string dir(self, static_cast<size_t>(n));
    dir.erase(dir.rfind('/'));
    const std::string bin = "/" GAZETRON_BINDIR_REL;
    if (dir.size() > bin.size() && dir.compare(dir.size() - bin.size(), bin.size(), bin) == 0 &&
        access((dir + "/CMakeCache.txt").c_str(), F_OK) != 0)
        dir.erase(dir.size() - bin.size());
    return dir + "/" GAZETRON_PRIVLIB_REL "/" + kLibraryName;
}

// Opens the library as the door may run it: a regular file (not a link),
// of root or the door's own user, that nobody else may change. The checks
// are made on the descriptor that is then loaded, so the file cannot be
// swapped between them.
pc::UniqueFd checked_library(const std::string& path, std::string& why) {
    pc::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd || fstat(fd.get(), &st) != 0) {
        why = "SQLite's library " + path + ": " +
              (errno == ELOOP ? "a symbolic link: refused" : std::strerror(errno));
        return {};
    }
    if (!S_ISREG(st.st_mode)) {
        why = "SQLite's library " + path + " is not a regular file: refused";
    } else if (st.st_uid != 0 && st.st_uid != geteuid()) {
        why = "SQLite's library " + path + " belongs to another user (uid " +
              std::to_string(st.st_uid) + "): refused";
    } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        why = "SQLite's library " + path + " may be changed by other users (mode " + mode +
              "): refused";
    } else {
        return fd;
    }
    return {};
}

const readstate::SqliteApi* load(std::string& why) {
    std::string path = library_path(why);
    if (path.empty()) return nullptr;
    pc::UniqueFd fd = checked_library(path, why);
    if (!fd) return nullptr;
    // Loaded through the descriptor checked, not by its name again.
    std::string self = "/proc/self/fd/" + std::to_string(fd.get());
    void* lib = dlopen(self.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        const char* e = dlerror();
        why = "SQLite's library " + path + " cannot be loaded" + (e ? std::string(": ") + e : "");
        return nullptr;
    }
    auto entry = reinterpret_cast<decltype(&readstate::gazetron_sqlite_api)>(
        dlsym(lib, readstate::kSqliteApiSymbol));
    const readstate::SqliteApi* api = entry ? entry(sizeof(readstate::SqliteApi)) : nullptr;
    if (api == nullptr) {
        why = "SQLite's library " + path + " is not this Gazetron's (another build or version)";
        dlclose(lib);
    }
    return api;
}

}  // namespace

namespace readstate {

const SqliteApi* sqlite_api(std::string& why) {
    static bool tried = false;
    static const SqliteApi* api = nullptr;
    static std::string failure;
    if (!tried) {
        tried = true;
        api = load(failure);
    }
    if (api == nullptr) why = failure;
    return api;
}

}  // namespace readstate
