// dosname.h - DOS file names on the host's file system.
//
// A DOS name uses the backslash (or the slash) as separator and may start
// with a drive ("C:"); the one drive's root is the host's root. When the
// exact name does not exist, each part of it is matched against the host's
// directory entries without regard to case, as DOS would find it.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace pc {

// The entries of an open folder, in the directory's order ("." and ".."
// among them), read with getdents64 a few kilobytes at a time rather than
// through readdir, whose 32 kB buffer raises the heap's top for good. The
// folder's descriptor stays the caller's.
class FolderEntries {
  public:
    explicit FolderEntries(int fd);
    // The next entry's name; null at the end, or where the folder cannot
    // be read on.
    const char* next();

  private:
    int fd_;
    std::unique_ptr<char[]> buf_;
    long got_ = 0, at_ = 0;
};

// A DOS name in the host's form as written: the drive letter dropped and
// backslashes made slashes. No directory is looked at.
std::string host_form(const char* name);

// The host path for a DOS name. With `creating`, a last part that matches
// nothing is kept as written (the file is about to be made); the folders on
// the way are still matched. A name that matches nothing comes back as
// written, separators converted, so that opening it fails as it should.
std::string dos_to_host(const char* name, bool creating);

// The entries folder `dir` (a host path) held when it was just listed. The
// names of the folder listed last are kept, so that a name looked for by
// case there a moment later (the exit-information file beside the drop
// file) needs no second listing: an entry taken from them is used only
// while it is still there, and a name they do not hold is looked for in a
// fresh listing, so a file made since is never missed. A folder of more
// than kListingKept names is no node's and is not kept: a listing may stop
// taking names once it has one more than that.
constexpr size_t kListingKept = 1024;
void note_listing(const std::string& dir, std::vector<std::string> names);

// The host path of DOS name `name` (as dos_to_host finds it) into `host`,
// and stat's word on it into `st`; false when nothing is there (errno says
// why). The name as written is looked at first, and the folders searched by
// case only when it is not there.
bool stat_dos_name(const char* name, bool creating, std::string& host, struct stat& st);

// The DOS form of a host path: "\WORK\NODE" style separators (case kept),
// with the leading backslash.
std::string host_to_dos(const char* host_path);

}  // namespace pc
