// news_change.h - one change to a door folder's news: gazetron.cfg and the
// nwsfile<n> files together, or not at all.
//
// A change is staged, committed and applied:
//   1. every file of the new set that differs from the old one is written
//      (or hard-linked from the old file it renames) into the staging
//      folder .gazetron-news/ beside them, the new gazetron.cfg too, and
//      each is flushed to the disk;
//   2. the list of renames and removals is written to .gazetron-news/plan
//      and renamed to .gazetron-news/commit: that rename is the commit
//      point. Before it the old set stands and the staging folder is
//      thrown away; after it the new set is owed;
//   3. the staged files are renamed over the old names, the names the new
//      set no longer has are removed, and the staging folder goes.
// Step 3 can be done again from the commit list at any point (a rename of
// a staged file that is gone already, or a removal of a name that is gone,
// is skipped), so whoever finds a commit list finishes it: the next news
// command, `gazetron --check` reports it, and the door finishes it before a
// run. A folder lock (flock on the folder) keeps two commands apart.
#pragma once

#include <string>
#include <vector>

#include "platform/host/unique_fd.h"

namespace newsdesk {

inline constexpr const char* kStaging = ".gazetron-news";

struct NewsChange {
    // A file of the new set: its name, and where its bytes come from (a
    // file of the old set, or one the sysop named).
    struct Put {
        std::string name;
        std::string from;
        bool outside = false;  // a file of the sysop's, copied (never linked)
    };
    std::vector<Put> puts;
    std::vector<std::string> removes;  // names the new set does not have
    std::string config;                // the new gazetron.cfg
};

// Stages, commits and applies `change` in the current directory. Returns
// false with `error` set when it could not be committed (the old set then
// stands); once committed it is finished here or by the next reader.
bool apply_change(const NewsChange& change, std::string& error);

// Finishes a change a stopped command committed, or throws away one it had
// not: true when there was none or it is done now; false with `error` set.
bool finish_pending_change(std::string& error);

// Whether a change is pending (for --check, which changes nothing).
bool change_pending();

// Holds the door folder's lock from construction to destruction.
class FolderLock {
  public:
    FolderLock();
    bool held() const { return static_cast<bool>(fd_); }

  private:
    pc::UniqueFd fd_;
};

}  // namespace newsdesk
