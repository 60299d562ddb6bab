// example.cpp - `gazetron --example DIR`: a copy of the example node to try
// the door on, so that a trial run changes no file the install owns (a
// complete run clears a flag in the node's EXITINFO.BBS, and a door keeping
// its own read state makes gazetron.db in its folder).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/host/unique_fd.h"
#include "usage.h"

#ifndef GAZETRON_DATADIR
#define GAZETRON_DATADIR "/usr/share"
#endif
#ifndef GAZETRON_DATADIR_REL
#define GAZETRON_DATADIR_REL "share"
#endif

namespace {

const char kUsage[] =
    "Usage: gazetron --example DIR\n"
    "\n"
    "Copies the example node (a door folder with gazetron.cfg, three news items\n"
    "and the drop-file folder node1/) to DIR, which must not exist or be empty.\n"
    "Then: cd DIR && gazetron node1/\n";

// What the copy leaves out of the source tree's examples/: what the install
// does not put in the example node either.
bool left_out(const std::string& name) {
    return name == "door-line" || name == "README.md";
}

bool copy_file(const std::string& from, const std::string& to, std::string& error) {
    pc::UniqueFd in(open(from.c_str(), O_RDONLY | O_CLOEXEC));
    pc::UniqueFd out(open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!in || !out) {
        error = (in ? to : from) + ": " + std::strerror(errno);
        return false;
    }
    char buf[65536];
    for (;;) {
        ssize_t n = read(in.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = from + ": " + std::strerror(errno);
            return false;
        }
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(out.get(), buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                error = to + ": " + std::strerror(errno);
                return false;
            }
            done += w;
        }
    }
    return true;
}

// Copies the folder `from` into the existing folder `to`: regular files and
// folders (modes 0644 and 0755, the sysop's to change); nothing else.
bool copy_tree(const std::string& from, const std::string& to, bool top, std::string& error) {
    DIR* d = opendir(from.c_str());
    if (d == nullptr) {
        error = from + ": " + std::strerror(errno);
        return false;
    }
    bool ok = true;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == ".." || (top && left_out(name))) continue;
        std::string src = from + "/" + name, dst = to + "/" + name;
        struct stat st {};
        if (stat(src.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            ok = (mkdir(dst.c_str(), 0755) == 0 ||
                  (error = dst + ": " + std::strerror(errno), false)) &&
                 copy_tree(src, dst, false, error);
        } else if (S_ISREG(st.st_mode)) {
            ok = copy_file(src, dst, error);
        }
        if (!ok) break;
    }
    closedir(d);
    return ok;
}

bool empty_dir(const std::string& path) {
    DIR* d = opendir(path.c_str());
    if (d == nullptr) return false;
    bool empty = true;
    while (dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) empty = false;
    closedir(d);
    return empty;
}

}  // namespace

int example_command(int argc, char** argv) {
    if (argc == 3 && (std::strcmp(argv[2], "-h") == 0 || std::strcmp(argv[2], "--help") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc != 3 || argv[2][0] == '\0' || argv[2][0] == '-') {
        std::fprintf(stderr, "gazetron --example: name the folder to make\n%s", kUsage);
        return 2;
    }
    std::string to = argv[2];
    std::string from =
        program_file(GAZETRON_DATADIR_REL "/gazetron", GAZETRON_DATADIR "/gazetron", "examples");
    struct stat st {};
    if (stat((from + "/gazetron.cfg").c_str(), &st) != 0) {
        std::fprintf(stderr, "gazetron --example: no example node at %s\n", from.c_str());
        return 1;
    }
    bool made = false;
    if (lstat(to.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode) || !empty_dir(to)) {
            std::fprintf(stderr,
                         "gazetron --example: %s is there already and not an empty folder; "
                         "name a new one\n",
                         to.c_str());
            return 1;
        }
    } else if (mkdir(to.c_str(), 0755) != 0) {
        std::fprintf(stderr, "gazetron --example: cannot make %s: %s\n", to.c_str(),
                     std::strerror(errno));
        return 1;
    } else {
        made = true;
    }
    std::string error;
    if (!copy_tree(from, to, true, error)) {
        std::fprintf(stderr, "gazetron --example: cannot copy the example node: %s\n",
                     error.c_str());
        (void)made;
        return 1;
    }
    std::printf("The example node is in %s. Try it:\n\n    cd %s && gazetron node1/\n", to.c_str(),
                to.c_str());
    return 0;
}
