// store.h - the door's own record of which news items each caller has read.
//
// One SQLite database holds a mark for every item a caller has read to the
// end, one for each of the item's files (the door marks the .ANS and the
// .ASC file): the BBS and the caller (as given and as compared), the item
// number, the file's name and a hash of its content. An item counts as read
// while a mark of the file the caller gets with its current content exists;
// a changed file is new again.
//
// Conventions: nothing here throws. A call that fails says so by its result
// and leaves a one-line reason (SQLite's or the system's) in `why`; it never
// deletes, truncates or recreates a database it did not make.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace readstate {

// The database a run uses when it keeps its own read state: GAZETRON_STATE
// when set (and not "off"), else "gazetron.db" in the current directory,
// beside gazetron.cfg.
std::string database_path();

// The form names are compared in: blanks (spaces and tabs) around the name
// dropped, every run of blanks inside it made one space, ASCII letters made
// lower case. Other bytes stay as they are (a name may be CP437 or UTF-8).
std::string caller_key(std::string_view name);

// The content hash of news item file `file` (a DOS name, matched without
// regard to case) as 16 hexadecimal digits of XXH3-64 over its bytes, or
// "missing" when it cannot be opened or read through. When `file` cannot be
// opened and `fallback` is set, `fallback` is hashed instead; `shown` is set
// to the name that was hashed, in lower case (the names match without regard
// to case, so "nwsfile1.ASC" and its fallback "nwsfile1.asc" are one file).
std::string content_hash(const char* file, const char* fallback, std::string& shown);

// Whether two news file names are one file: DOS names match without regard
// to case.
bool same_file(std::string_view a, std::string_view b);

// One read item of one caller.
struct Mark {
    std::string bbs, name;  // as the caller's last drop file gave them
    int item = 0;
    std::string file, hash;
    std::string read_at;  // UTC, "YYYY-MM-DD HH:MM:SS"
};

// Owns an open, checked database handle.
class Store {
  public:
    // Opens the database at `path` and checks it: a regular file, SQLite,
    // intact, and empty or ours. With `create`, a missing file is made and
    // an empty database given the schema; without, neither happens and an
    // empty database reads as holding no marks. Null with the reason in
    // `why` otherwise.
    static std::unique_ptr<Store> open(const std::string& path, bool create, std::string& why);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // The marks of one caller of one BBS (compared in caller_key form).
    bool marks_of(std::string_view bbs, std::string_view name, std::vector<Mark>& out,
                  std::string& why);
    // Every mark, ordered by BBS, caller and item.
    bool all(std::vector<Mark>& out, std::string& why);
    // Records one read item, each of its `files` with its hash, in one
    // transaction; an earlier mark of the same item and file is replaced.
    bool record(std::string_view bbs, std::string_view name, int item,
                const std::vector<std::pair<std::string, std::string>>& files, std::string& why);
    // Removes the marks of every caller of that name (any BBS), or of
    // everybody when `name` is null, in one transaction. The number of
    // marks removed, or -1.
    long forget(const std::string* name, std::string& why);

  private:
    explicit Store(sqlite3* db) : db_(db) {}
    bool exec(const char* sql, std::string& why);
    bool prepare_schema(bool create, std::string& why);
    // The marks of one caller (bbs and name given) or of all.
    bool select(const std::string_view* bbs, const std::string_view* name, std::vector<Mark>& out,
                std::string& why);
    sqlite3* db_;
    bool empty_ = false;  // an empty database opened without `create`
};

}  // namespace readstate
