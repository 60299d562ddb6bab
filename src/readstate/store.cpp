// store.cpp - the read-state database: schema, checks, marks.
#include "store.h"

#include <sys/stat.h>
// The hash compiled in from the header: no library to load for it.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/pc/pc.h"
#include "sqlite_lib.h"

namespace readstate {

namespace {

// "GzRs" in the database header, so that `file` and the door itself can tell
// our database from any other SQLite file.
constexpr int kApplicationId = 0x477A5273;
constexpr int kSchemaVersion = 1;
// How long a door waits for another door's transaction before it gives up
// for this run. Transactions here take well under a millisecond plus one
// fsync; only a stuck or foreign lock lasts this long.
constexpr int kBusyMilliseconds = 5000;
// How often a door tries again where SQLite does not wait by itself.
constexpr int kRetryMilliseconds = 10;

const char kSchema[] =
    "CREATE TABLE marks ("
    " bbs_key TEXT NOT NULL, name_key TEXT NOT NULL,"  // compared forms
    " bbs TEXT NOT NULL, name TEXT NOT NULL,"          // as last given
    " item INTEGER NOT NULL, file TEXT NOT NULL,"
    " hash TEXT NOT NULL,"  // XXH3-64 of the file, hex, or "missing"
    " read_at TEXT NOT NULL DEFAULT (datetime('now')),"
    " PRIMARY KEY (bbs_key, name_key, item, file)) WITHOUT ROWID;"
    "CREATE INDEX marks_by_name ON marks (name_key);";

// A prepared statement, finalised when it goes.
class Statement {
  public:
    Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &st_, nullptr); }
    ~Statement() { sqlite3_finalize(st_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    explicit operator bool() const { return st_ != nullptr; }
    void bind(int i, std::string_view s) {
        sqlite3_bind_text(st_, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    }
    void bind(int i, int v) { sqlite3_bind_int(st_, i, v); }
    int step() { return sqlite3_step(st_); }
    void reset() { sqlite3_reset(st_); }
    std::string text(int col) const {
        const unsigned char* t = sqlite3_column_text(st_, col);
        return t ? std::string(reinterpret_cast<const char*>(t),
                               static_cast<size_t>(sqlite3_column_bytes(st_, col)))
                 : std::string();
    }
    int integer(int col) const { return sqlite3_column_int(st_, col); }

  private:
    sqlite3_stmt* st_ = nullptr;
};

// SQLite's reason, with the system's when the failure came from there.
std::string reason(sqlite3* db) {
    std::string why = db ? sqlite3_errmsg(db) : "out of memory";
    int err = db ? sqlite3_system_errno(db) : 0;
    if (err != 0 && (sqlite3_errcode(db) == SQLITE_CANTOPEN ||
                     sqlite3_errcode(db) == SQLITE_IOERR || sqlite3_errcode(db) == SQLITE_FULL))
        why += std::string(" (") + std::strerror(err) + ")";
    return why;
}

// One integer from a pragma or a query; -1 when it fails.
int single_int(sqlite3* db, const char* sql) {
    Statement st(db, sql);
    if (!st || st.step() != SQLITE_ROW) return -1;
    return st.integer(0);
}

// Reads the rows of `st` into `out`; the last step's result (SQLITE_DONE
// when every row came).
int read_marks(Statement& st, std::vector<Mark>& out) {
    out.clear();
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) {
        Mark m;
        m.bbs = st.text(0);
        m.name = st.text(1);
        m.item = st.integer(2);
        m.file = st.text(3);
        m.hash = st.text(4);
        m.read_at = st.text(5);
        out.push_back(std::move(m));
    }
    return rc;
}

}  // namespace

std::string database_path() {
    const char* env = std::getenv("GAZETRON_STATE");
    return env != nullptr && *env != '\0' && std::strcmp(env, "off") != 0 ? env : "gazetron.db";
}

std::string caller_key(std::string_view name) {
    std::string key;
    bool blank = false;
    for (char c : name) {
        if (c == ' ' || c == '\t') {
            blank = true;
            continue;
        }
        if (blank && !key.empty()) key += ' ';
        blank = false;
        key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return key;
}

bool same_file(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string content_hash(const char* file, const char* fallback, std::string& shown) {
    shown = file;
    DOSFILE* f = dos_fopen(file, "rb");
    if (f == nullptr && fallback != nullptr) {
        shown = fallback;
        f = dos_fopen(fallback, "rb");
    }
    for (char& c : shown)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (f == nullptr) return "missing";
    std::unique_ptr<XXH3_state_t, decltype(&XXH3_freeState)> state(XXH3_createState(),
                                                                   XXH3_freeState);
    if (!state || XXH3_64bits_reset(state.get()) == XXH_ERROR) {
        dos_fclose(f);
        return "missing";
    }
    char buf[16384];
    size_t n;
    while ((n = dos_fread(buf, 1, sizeof buf, f)) > 0) XXH3_64bits_update(state.get(), buf, n);
    bool failed = dos_ferror(f) != 0;
    dos_fclose(f);
    // A file that cannot be read through is not content anybody has seen.
    if (failed) return "missing";
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx",
                  static_cast<unsigned long long>(XXH3_64bits_digest(state.get())));
    return hex;
}

std::unique_ptr<Store> Store::open(const std::string& path, bool create, std::string& why) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        // SQLite would open a device or a FIFO as well; neither holds marks.
        if (S_ISDIR(st.st_mode)) {
            why = std::strerror(EISDIR);
            return nullptr;
        }
        if (!S_ISREG(st.st_mode)) {
            why = "not a regular file";
            return nullptr;
        }
    } else if (errno != ENOENT || !create) {
        why = std::strerror(errno);
        return nullptr;
    }

    if (!sqlite_loaded(why)) return nullptr;
    sqlite3* db = nullptr;
    int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        why = reason(db);
        sqlite3_close(db);
        return nullptr;
    }
    std::unique_ptr<Store> store(new Store(db));
    if (sqlite3_db_readonly(db, "main") == 1) {
        why = "read-only: what callers read cannot be recorded";
        return nullptr;
    }
    sqlite3_busy_timeout(db, kBusyMilliseconds);

    // The first statement is the first read: a file that is not SQLite
    // fails here, before anything is written to it.
    int version = single_int(db, "PRAGMA user_version");
    if (version < 0) {
        why = reason(db);
        return nullptr;
    }
    {
        Statement check(db, "PRAGMA quick_check");
        if (!check || check.step() != SQLITE_ROW) {
            why = reason(db);
            return nullptr;
        }
        std::string verdict = check.text(0);
        if (verdict != "ok") {
            why = "damaged (" + verdict + ")";
            return nullptr;
        }
    }
    if (!store->prepare_schema(create, why)) return nullptr;
    return store;
}

Store::~Store() {
    sqlite3_close(db_);
}

bool Store::exec(const char* sql, std::string& why) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
    why = reason(db_);
    return false;
}

// Checks that the database is ours and of a schema this door knows, and
// makes the schema in a database that is still empty. Several doors may
// meet an empty database at once: the one that gets the write lock first
// makes it, the others find it made.
bool Store::prepare_schema(bool create, std::string& why) {
    // Checked before the journal mode changes: that change writes to the file.
    auto ours = [&](bool& empty) {
        // One statement, so one snapshot: another door may be making the
        // schema at this very moment.
        Statement st(db_,
                     "SELECT (SELECT user_version FROM pragma_user_version),"
                     " (SELECT application_id FROM pragma_application_id),"
                     " (SELECT count(*) FROM sqlite_schema)");
        if (!st || st.step() != SQLITE_ROW) {
            why = reason(db_);
            return false;
        }
        int version = st.integer(0), app = st.integer(1), objects = st.integer(2);
        empty = version == 0 && app == 0 && objects == 0;
        if (empty) return true;
        if (app != kApplicationId) {
            why = "holds other data, not Gazetron's read state";
            return false;
        }
        if (version > kSchemaVersion) {
            why = "made by a newer Gazetron (schema " + std::to_string(version) + ")";
            return false;
        }
        return true;
    };
    bool empty = false;
    if (!ours(empty)) return false;
    // The sysop's commands look at a database as it is, even an empty one.
    if (empty && !create) {
        empty_ = true;
        return true;
    }
    // Readers never wait for the writer, and a door killed in the middle of
    // a transaction leaves the last committed marks.
    // Switching a new database over needs it to itself for a moment, and
    // SQLite answers "busy" at once then, without its busy handler: another
    // door may just be reading or making it. So this waits here, as long as
    // for any other lock.
    for (int waited = 0;; waited += kRetryMilliseconds) {
        Statement wal(db_, "PRAGMA journal_mode=WAL");
        int rc = wal ? wal.step() : SQLITE_ERROR;
        if (rc == SQLITE_ROW) {
            if (wal.text(0) == "wal") break;
            why = "cannot use a write-ahead log (journal mode " + wal.text(0) + ")";
            return false;
        }
        if ((rc & 0xff) != SQLITE_BUSY || waited >= kBusyMilliseconds) {
            why = reason(db_);
            return false;
        }
        sqlite3_sleep(kRetryMilliseconds);
    }
    if (!exec("PRAGMA synchronous=FULL", why)) return false;
    if (!empty) return true;

    if (!exec("BEGIN IMMEDIATE", why)) return false;
    if (!ours(empty)) {
        exec("ROLLBACK", why);
        return false;
    }
    if (empty) {
        std::string sql = std::string(kSchema) +
                          "PRAGMA application_id=" + std::to_string(kApplicationId) +
                          ";PRAGMA user_version=" + std::to_string(kSchemaVersion) + ";";
        if (!exec(sql.c_str(), why)) {
            std::string ignored;
            exec("ROLLBACK", ignored);
            return false;
        }
    }
    if (!exec("COMMIT", why)) {
        std::string ignored;
        exec("ROLLBACK", ignored);
        return false;
    }
    return true;
}

bool Store::marks_of(std::string_view bbs, std::string_view name, std::vector<Mark>& out,
                     std::string& why) {
    return select(&bbs, &name, out, why);
}

bool Store::all(std::vector<Mark>& out, std::string& why) {
    return select(nullptr, nullptr, out, why);
}

bool Store::select(const std::string_view* bbs, const std::string_view* name,
                   std::vector<Mark>& out, std::string& why) {
    out.clear();
    if (empty_) return true;
    Statement st(db_, bbs ? "SELECT bbs, name, item, file, hash, read_at FROM marks"
                            " WHERE bbs_key = ?1 AND name_key = ?2 ORDER BY item, file"
                          : "SELECT bbs, name, item, file, hash, read_at FROM marks"
                            " ORDER BY bbs_key, name_key, item, file");
    if (!st) {
        why = reason(db_);
        return false;
    }
    if (bbs) {
        st.bind(1, caller_key(*bbs));
        st.bind(2, caller_key(*name));
    }
    if (read_marks(st, out) != SQLITE_DONE) {
        why = reason(db_);
        return false;
    }
    return true;
}

bool Store::record(std::string_view bbs, std::string_view name, int item,
                   const std::vector<std::pair<std::string, std::string>>& files,
                   std::string& why) {
    // Taken at the start, so that the transaction never has to turn a read
    // lock into a write lock (which fails at once instead of waiting).
    if (!exec("BEGIN IMMEDIATE", why)) return false;
    bool ok;
    {
        Statement st(db_,
                     "INSERT INTO marks (bbs_key, name_key, bbs, name, item, file, hash)"
                     " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"
                     " ON CONFLICT DO UPDATE SET bbs = excluded.bbs, name = excluded.name,"
                     " hash = excluded.hash, read_at = excluded.read_at");
        ok = static_cast<bool>(st);
        for (size_t i = 0; ok && i < files.size(); i++) {
            if (i > 0) st.reset();
            st.bind(1, caller_key(bbs));
            st.bind(2, caller_key(name));
            st.bind(3, bbs);
            st.bind(4, name);
            st.bind(5, item);
            st.bind(6, files[i].first);
            st.bind(7, files[i].second);
            ok = st.step() == SQLITE_DONE;
        }
    }
    if (ok && exec("COMMIT", why)) return true;
    if (ok == false) why = reason(db_);
    std::string ignored;
    exec("ROLLBACK", ignored);
    return false;
}

long Store::forget(const std::string* name, std::string& why) {
    if (empty_) return 0;
    if (!exec("BEGIN IMMEDIATE", why)) return -1;
    bool ok;
    long removed = 0;
    {
        Statement st(db_, name ? "DELETE FROM marks WHERE name_key = ?1" : "DELETE FROM marks");
        ok = static_cast<bool>(st);
        if (ok) {
            if (name) st.bind(1, caller_key(*name));
            ok = st.step() == SQLITE_DONE;
            removed = sqlite3_changes(db_);
        }
    }
    if (ok && exec("COMMIT", why)) return removed;
    if (!ok) why = reason(db_);
    std::string ignored;
    exec("ROLLBACK", ignored);
    return -1;
}

}  // namespace readstate
