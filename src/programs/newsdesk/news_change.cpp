// news_change.cpp - staging, committing and applying a change to the news.
#include "programs/newsdesk/news_change.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "programs/newsdesk/door_folder.h"
#include "programs/newsdesk/newsdesk.h"

namespace newsdesk {

namespace {

const std::string kDir = kStaging;
const std::string kCommit = kDir + "/commit";

std::string system_error(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// Flushes what was written to `path` (a file or a folder) to the disk.
bool sync_path(const std::string& path) {
    pc::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return fd && fsync(fd.get()) == 0;
}

// Whose the files a change writes are, and who may read them: those of
// gazetron.cfg, or of the folder while it has none. Run as root in a BBS
// user's folder, a change must not leave files that the door, running as
// that user, cannot read or cannot finish; and a sysop's umask is not the
// door's.
struct Owner {
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
    mode_t folder_mode = 0755;
    mode_t file_mode = 0644;
};

Owner folder_owner() {
    Owner o;
    struct stat st {};
    if (stat(".", &st) == 0) {
        o.uid = st.st_uid;
        o.gid = st.st_gid;
        o.folder_mode = st.st_mode & 07777;
        o.file_mode = st.st_mode & 0666;
    }
    if (stat(find_name(kConfig).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        o.uid = st.st_uid;
        o.gid = st.st_gid;
        o.file_mode = st.st_mode & 07777;
    }
    return o;
}

// Gives `fd` the owner's user (as root) and group (where this user may).
void take_owner(int fd, const Owner& o) {
    if (geteuid() == 0 && fchown(fd, o.uid, o.gid) == 0) return;
    if (fchown(fd, static_cast<uid_t>(-1), o.gid) != 0) {
        // Not a group of ours: the file stays in our own group.
    }
}

bool write_all(int fd, const char* bytes, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Writes `bytes` (or, with `from` set, that file's bytes, a piece at a time)
// to a new file `path` with `o`'s owner and mode, flushed to the disk.
// `name` is in the folder `dir` (a descriptor), shown as `path`.
bool write_new(int dir, const char* name, const std::string& bytes, const Owner& o,
               std::string& error, const char* from = nullptr) {
    const std::string path = kDir + "/" + name;
    pc::UniqueFd in;
    if (from != nullptr && !(in = pc::UniqueFd(open(from, O_RDONLY | O_CLOEXEC)))) {
        error = system_error(std::string("cannot read ") + from);
        return false;
    }
    pc::UniqueFd fd(openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
        error = system_error("cannot write " + path);
        return false;
    }
    take_owner(fd.get(), o);
    fchmod(fd.get(), o.file_mode);
    if (!in && !write_all(fd.get(), bytes.data(), bytes.size())) {
        error = system_error("cannot write " + path);
        return false;
    }
    for (char buf[65536]; in;) {
        ssize_t n = read(in.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) break;
        if (n < 0) {
            error = system_error(std::string("cannot read ") + from);
            return false;
        }
        if (!write_all(fd.get(), buf, static_cast<size_t>(n))) {
            error = system_error("cannot write " + path);
            return false;
        }
    }
    if (fsync(fd.get()) != 0) {
        error = system_error("cannot write " + path);
        return false;
    }
    return true;
}

// The next word of `text` from `at` on (words are parted by white space);
// false when there is none.
bool next_word(const std::string& text, size_t& at, std::string& word) {
    const char* blanks = " \t\r\n\v\f";
    size_t start = text.find_first_not_of(blanks, at);
    if (start == std::string::npos) return false;
    size_t end = text.find_first_of(blanks, start);
    if (end == std::string::npos) end = text.size();
    word.assign(text, start, end - start);
    at = end;
    return true;
}

// A file of the new set in the staging folder: a hard link to the old file
// it renames (no copy, and the old name stays until the commit), else a
// copy of its bytes. A file the sysop names is always copied: the news
// must not change when the sysop edits the draft it came from.
bool stage(int dir, const NewsChange::Put& put, const Owner& o, std::string& error) {
    if (!put.outside && linkat(AT_FDCWD, put.from.c_str(), dir, put.name.c_str(), 0) == 0)
        return true;
    return write_new(dir, put.name.c_str(), "", o, error, put.from.c_str());
}

// Removes the staging folder and what it holds, the commit list last: a
// stop on the way leaves a list that can still be done, or none.
//
// Everything in it is reached through one descriptor of the folder itself,
// never through its name: a symbolic link planted in its place by whoever
// else may write the door folder (the BBS user) must not make a command run
// as root empty the folder the link points to.
pc::UniqueFd open_staging() {
    return pc::UniqueFd(open(kDir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

void remove_staging() {
    pc::UniqueFd dfd = open_staging();
    if (!dfd) return;
    pc::UniqueFd listing(dup(dfd.get()));
    if (DIR* d = listing ? fdopendir(listing.get()) : nullptr) {
        listing.release();  // the DIR has it now
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0 &&
                std::strcmp(e->d_name, "commit") != 0)
                unlinkat(dfd.get(), e->d_name, 0);
        closedir(d);
    }
    unlinkat(dfd.get(), "commit", 0);
    rmdir(kDir.c_str());
}

// Does what a commit list says; every step may have been done already.
bool roll_forward(std::string& error) {
    pc::UniqueFd dfd = open_staging();
    pc::UniqueFd commit;
    if (dfd) commit = pc::UniqueFd(openat(dfd.get(), "commit", O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    std::string list;
    char buf[4096];
    for (ssize_t n; commit && (n = read(commit.get(), buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            commit.reset();
        else
            list.append(buf, static_cast<size_t>(n));
    }
    if (!commit) {
        error = system_error("cannot read " + kCommit);
        return false;
    }
    std::string op, name;
    for (size_t at = 0; next_word(list, at, op) && next_word(list, at, name);) {
        // The names are the door's own (nwsfile<n>.ANS, gazetron.cfg): no
        // separator, so nothing outside the folder can be named.
        if (name.find('/') != std::string::npos || name == "." || name == "..") {
            error = kCommit + " names " + name + ", which is no file of the door folder";
            return false;
        }
        if (op == "R") {
            std::string staged = kDir + "/" + name;
            if (renameat(dfd.get(), name.c_str(), AT_FDCWD, name.c_str()) != 0 && errno != ENOENT) {
                error = system_error("cannot rename " + staged + " to " + name);
                return false;
            }
        } else if (op == "D") {
            if (unlink(name.c_str()) != 0 && errno != ENOENT) {
                error = system_error("cannot remove " + name);
                return false;
            }
        }
    }
    sync_path(".");
    remove_staging();
    sync_path(".");
    return true;
}

}  // namespace

bool finish_news_change_before_run(std::string& why) {
    if (!change_pending()) return true;
    FolderLock lock;
    if (!lock.held()) {
        why = system_error("cannot lock the door folder");
        return false;
    }
    return finish_pending_change(why);
}

FolderLock::FolderLock() : fd_(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ && flock(fd_.get(), LOCK_EX) != 0) fd_.reset();
}

bool change_pending() {
    struct stat st {};
    return lstat(kDir.c_str(), &st) == 0;
}

bool finish_pending_change(std::string& error) {
    if (!change_pending()) return true;
    struct stat st {};
    if (lstat(kDir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        error = kDir + " is " + (S_ISLNK(st.st_mode) ? "a symbolic link" : "no folder") +
                ", not the staging folder of a news command: nothing was done; remove it if "
                "you did not put it there";
        return false;
    }
    if (lstat(kCommit.c_str(), &st) == 0) return roll_forward(error);
    // A commit list that cannot be looked for may be there: taking the
    // change for one never committed would leave a half-applied set.
    if (errno != ENOENT) {
        error = system_error("cannot look into " + kDir);
        return false;
    }
    // Stopped before its commit point: the old set stands.
    remove_staging();
    return true;
}

bool apply_change(const NewsChange& change, std::string& error) {
    const Owner o = folder_owner();
    if (mkdir(kDir.c_str(), 0700) != 0) {
        error = system_error("cannot make " + kDir);
        return false;
    }
    // Everything is staged through this descriptor: the folder's name may
    // be changed under us by whoever else may write the door folder.
    pc::UniqueFd staging = open_staging();
    if (!staging) {
        error = system_error("cannot open " + kDir);
        return false;
    }
    // Whoever runs the door in this folder can finish or drop the change.
    take_owner(staging.get(), o);
    fchmod(staging.get(), o.folder_mode);
    const int dir = staging.get();
    std::string plan;
    bool ok = true;
    for (const NewsChange::Put& put : change.puts) {
        ok = stage(dir, put, o, error);
        if (!ok) break;
        plan += "R " + put.name + "\n";
    }
    // The configuration keeps the owner and rights the sysop gave it.
    if (ok) ok = write_new(dir, kConfig, change.config, o, error);
    if (ok) {
        for (const std::string& name : change.removes) plan += "D " + name + "\n";
        // The configuration last: a door that reads it finds its files.
        plan += "R gazetron.cfg\n";
        ok = write_new(dir, "plan", plan, o, error) && fsync(dir) == 0;
    }
    // The commit point.
    if (ok && renameat(dir, "plan", dir, "commit") != 0) {
        error = system_error("cannot commit " + kCommit);
        ok = false;
    }
    if (!ok) {
        remove_staging();
        return false;
    }
    fsync(dir);
    return roll_forward(error);
}

}  // namespace newsdesk
