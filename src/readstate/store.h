// store.h - the door's own record of which news items each caller has read.
//
// One SQLite database holds the callers and a mark for every item a caller
// has read to the end: the file they were shown and, with it, the item's
// file of the other mode, each with a hash of its content. A caller is the
// BBS's user number where the drop file gives one, else the name, and the
// board the sysop names (GAZETRON_BBS), so that boards sharing a database
// stay apart. An item counts as read while the caller has a mark of the
// content its file holds now, under whatever number the item had then; a
// changed file is new again.
//
// Conventions: nothing here throws. A call that fails says so by its result
// and leaves a one-line reason (SQLite's or the system's) in `why`; it never
// deletes, truncates or recreates a database it did not make.
#pragma once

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

// Who the caller is, as the store tells callers apart: "#" and the BBS's
// user number when the drop file gives one (above 0), else the caller_key
// of the name, with one more '#' in front when it begins with one (so that
// a caller named "#17" is never user 17).
std::string caller_id(long number, std::string_view name);

// Whether `id` is a user number's caller_id ("#17"), as `forget` is given.
bool is_user_number(std::string_view id);

// The board part of a caller's key: GAZETRON_BBS in caller_key form, or
// empty when it is not set.
std::string board_key();

// The content hash of news item file `file` (a DOS name, matched without
// regard to case) as 16 hexadecimal digits of XXH3-64 over its bytes, or
// "missing" when it cannot be opened or read through. When `file` cannot be
// opened and `fallback` is set, `fallback` is hashed instead; `shown` is set
// to the name that was hashed, in lower case (the names match without regard
// to case, so "nwsfile1.ASC" and its fallback "nwsfile1.asc" are one file).
std::string content_hash(const char* file, const char* fallback, std::string& shown);

// One read item of one caller.
struct Mark {
    std::string who;        // caller_id: "#17" or the name's key
    std::string board;      // board_key of the caller's calls
    std::string bbs, name;  // as the caller's last call gave them
    std::string last_call;  // UTC, "YYYY-MM-DD HH:MM:SS"
    int item = 0;
    std::string file, hash;
    std::string read_at;  // UTC
    bool shown = false;   // the file the caller was shown, not the other mode's
};

// What a Store is opened for: a door's call (the database made when there
// is none), a sysop's command that changes it, or one that only reads it
// (a database or folder the sysop may not write works).
enum class Access { kCreate, kWrite, kRead };

// Owns an open, checked store: an SQLite database file (store.cpp) or a
// PostgreSQL database (store_pg.cpp), with one schema and one behaviour.
class Store {
  public:
    // Opens the store `path` names and checks it. A PostgreSQL connection
    // string (postgresql://... or key=value words) is a PostgreSQL
    // database: reached within a few seconds or not at all, its tables
    // made by kCreate when missing. Anything else is an SQLite file: a
    // regular file of the door's own user, not a symbolic link (nor its
    // -wal and -shm), SQLite, and empty or ours; a database of an earlier
    // schema is brought up to this one, its marks kept. With kCreate, a
    // missing file is made (0600) and an empty database given the schema;
    // otherwise neither happens and an empty database reads as holding no
    // marks. Null with the reason in `why` otherwise.
    static std::unique_ptr<Store> open(const std::string& path, Access access, std::string& why);
    virtual ~Store() = default;
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Starts a call: finds the caller `who` of board `board` and puts the
    // content hashes of their marks in `hashes` (what they have read). A new caller is made at
    // once, and one known by number takes over the marks kept under their name alone (a database of
    // schema 1, or a drop file that gave no number). A known caller's call
    // is noted (name, BBS name, time) with the first item recorded, or by
    // note_call; reading needs no write.
    virtual bool begin_call(std::string_view board, std::string_view who, std::string_view bbs,
                            std::string_view name, std::vector<std::string>& hashes,
                            std::string& why) = 0;
    // Notes the call of the caller of begin_call, when no recording has.
    virtual bool note_call(std::string& why) = 0;
    // Records one read item of the caller of begin_call, each of its
    // `files` with its hash, in one transaction; an earlier mark of the
    // same item and file is replaced.
    virtual bool record(int item, const std::vector<std::pair<std::string, std::string>>& files,
                        std::string& why) = 0;
    // Every mark, ordered by board, caller, item and file; a caller with no
    // mark appears once with item 0.
    virtual bool all(std::vector<Mark>& out, std::string& why) = 0;
    // Removes every caller of that name or id ("#17") on any board, or
    // everybody when `name` is null, with their marks, in one transaction.
    // Sets `callers` and `items` (distinct items read); false on failure.
    virtual bool forget(const std::string* name, long& callers, long& items, std::string& why) = 0;
    // The store's own check of everything it holds: "ok", or what it found.
    virtual bool check(std::string& verdict, std::string& why) = 0;
    // What the sysop may want to know of where the store is kept, shown by
    // `check` ("" when nothing): a network file system, the server.
    virtual std::string about() const = 0;

  protected:
    Store() = default;
};

// Whether `path` is a PostgreSQL connection string, not a file.
bool is_postgres(const std::string& path);

// `path` as the sysop may be shown it: a password in a connection string
// is left out.
std::string shown_path(const std::string& path);

// The PostgreSQL store (store_pg.cpp).
std::unique_ptr<Store> open_postgres(const std::string& conninfo, Access access, std::string& why);

}  // namespace readstate
