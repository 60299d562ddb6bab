// store.cpp - the read state in an SQLite file: schema, checks, marks.
#include "store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
// The hash compiled in from the header: no library to load for it.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host/settings.h"
#include "platform/host/unique_fd.h"
#include "platform/pc/pc.h"
#include "sqlite_lib.h"

namespace readstate {

// A database file's header, as far as the store needs it.
struct Header {
    bool sqlite = false;  // the magic string is there
    bool wal = false;     // in write-ahead-log mode
    int version = 0;      // user_version: the schema
    int app = 0;          // application_id
};

// The store in an SQLite database file.
class SqliteStore final : public Store {
  public:
    static std::unique_ptr<Store> open(const std::string& path, Access access, std::string& why);
    ~SqliteStore() override;

    bool begin_call(std::string_view board, std::string_view who, std::string_view bbs,
                    std::string_view name, std::vector<std::string>& hashes,
                    std::string& why) override;
    bool note_call(std::string& why) override;
    bool record(int item, const std::vector<std::pair<std::string, std::string>>& files,
                std::string& why) override;
    bool all(std::vector<Mark>& out, std::string& why) override;
    bool forget(const std::string* name, long& callers, long& items, std::string& why) override;
    bool check(std::string& verdict, std::string& why) override;
    // The network file system the database's folder is on, where the
    // rollback journal serves in place of the write-ahead log.
    std::string about() const override {
        return network_.empty()
                   ? ""
                   : "on " + network_ + ": a rollback journal in place of the write-ahead log";
    }

  private:
    explicit SqliteStore(sqlite3* db) : db_(db) {}
    bool exec(const char* sql, std::string& why);
    bool prepare_schema(bool create, std::string& why);
    bool migrate(int from, std::string& why);
    bool known_caller(std::string_view board, std::string_view who,
                      std::vector<std::string>& hashes, std::string& why);
    bool sync_writes(std::string& why);
    bool note(std::string& why);
    sqlite3* db_;
    bool empty_ = false;      // an empty database opened without kCreate
    bool read_only_ = false;  // opened with kRead
    Header header_;           // as the file was before SQLite opened it
    std::string network_;     // the network file system the folder is on, or empty
    bool synced_ = false;     // writes are synced (set before the first one)
    bool migrated_ = false;   // brought up from an earlier schema by this open
    long caller_ = 0;         // the caller of begin_call
    std::string bbs_, name_;  // as their call gives them
    bool noted_ = false;      // this call is noted
};

namespace {

// "GzRs" in the database header, so that `file` and the door itself can tell
// our database from any other SQLite file.
constexpr int kApplicationId = 0x477A5273;
constexpr int kSchemaVersion = 2;
// How long a door waits for another door's transaction before it gives up
// for this run. Transactions here take well under a millisecond plus one
// fsync; only a stuck or foreign lock lasts this long.
constexpr int kBusyMilliseconds = 5000;
// How often a door tries again where SQLite does not wait by itself.
constexpr int kRetryMilliseconds = 10;

// A caller is one row of `callers`, told apart by board and id; `legacy`
// rows come from schema 1, which told callers apart by the drop file's BBS
// name and the caller's name: the first caller of that name takes them over.
const char kSchema[] =
    "CREATE TABLE callers ("
    " id INTEGER PRIMARY KEY,"
    " board TEXT NOT NULL, who TEXT NOT NULL,"  // board_key, caller_id
    " name_key TEXT NOT NULL,"                  // caller_key of the name
    " bbs TEXT NOT NULL, name TEXT NOT NULL,"   // as last given
    " last_call TEXT NOT NULL DEFAULT (datetime('now')),"
    " legacy INTEGER NOT NULL DEFAULT 0,"
    " UNIQUE (board, who, legacy));"
    "CREATE INDEX callers_by_name ON callers (name_key);"
    "CREATE TABLE marks ("
    " caller INTEGER NOT NULL,"  // callers.id
    " item INTEGER NOT NULL, file TEXT NOT NULL,"
    " hash TEXT NOT NULL,"                // XXH3-64 of the file, hex
    " shown INTEGER NOT NULL DEFAULT 1,"  // the caller's own mode's file, not the other's
    " read_at TEXT NOT NULL DEFAULT (datetime('now')),"
    " PRIMARY KEY (caller, item, file)) WITHOUT ROWID;";

// Schema 1 to 2: each caller of schema 1 (BBS name and caller name) becomes
// a legacy caller with their marks. Marks of files that were never there
// ("missing") are dropped: the caller was shown nothing. File names go to
// lower case, as they are kept now.
const char kFromSchema1[] =
    "ALTER TABLE marks RENAME TO marks_1;"
    "DROP INDEX IF EXISTS marks_by_name;"
    "%SCHEMA%"
    "INSERT INTO callers (board, who, name_key, bbs, name, last_call, legacy)"
    " SELECT bbs_key, name_key, name_key, bbs, name, max(read_at), 1 FROM marks_1"
    " GROUP BY bbs_key, name_key;"
    "INSERT OR IGNORE INTO marks (caller, item, file, hash, read_at)"
    " SELECT c.id, m.item, lower(m.file), m.hash, m.read_at FROM marks_1 m"
    " JOIN callers c ON c.board = m.bbs_key AND c.who = m.name_key AND c.legacy = 1"
    " WHERE m.hash != 'missing' ORDER BY m.read_at;"
    "DROP TABLE marks_1;";

// A prepared statement, finalised when it goes.
class Statement {
  public:
    Statement(sqlite3* db, const char* sql) { sq->prepare_v2(db, sql, -1, &st_, nullptr); }
    ~Statement() { sq->finalize(st_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    explicit operator bool() const { return st_ != nullptr; }
    void bind(int i, std::string_view s) {
        sq->bind_text(st_, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    }
    void bind(int i, int v) { sq->bind_int(st_, i, v); }
    int step() { return sq->step(st_); }
    void reset() { sq->reset(st_); }
    std::string text(int col) const {
        const unsigned char* t = sq->column_text(st_, col);
        return t ? std::string(reinterpret_cast<const char*>(t),
                               static_cast<size_t>(sq->column_bytes(st_, col)))
                 : std::string();
    }
    int integer(int col) const { return sq->column_int(st_, col); }
    bool is_null(int col) const { return sq->column_type(st_, col) == SQLITE_NULL; }

  private:
    sqlite3_stmt* st_ = nullptr;
};

// SQLite's reason, with the system's when the failure came from there.
std::string reason(sqlite3* db) {
    std::string why = db ? sq->errmsg(db) : "out of memory";
    int err = db ? sq->system_errno(db) : 0;
    if (err != 0 && (sq->errcode(db) == SQLITE_CANTOPEN || sq->errcode(db) == SQLITE_IOERR ||
                     sq->errcode(db) == SQLITE_FULL))
        why += std::string(" (") + std::strerror(err) + ")";
    return why;
}

// Reads the rows of `st` into `out`: who, board, bbs, name, last_call,
// item, file, hash, read_at, shown. The last step's result (SQLITE_DONE when every
// row came).
void read_mark(Statement& st, Mark& m) {
    m.who = st.text(0);
    m.board = st.text(1);
    m.bbs = st.text(2);
    m.name = st.text(3);
    m.last_call = st.text(4);
    m.item = st.integer(5);
    m.file = st.text(6);
    m.hash = st.text(7);
    m.read_at = st.text(8);
    m.shown = st.integer(9) != 0;
}

int read_marks(Statement& st, std::vector<Mark>& out) {
    out.clear();
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) {
        Mark m;
        read_mark(st, m);
        out.push_back(std::move(m));
    }
    return rc;
}

// What the first 100 bytes of a database file say, read as SQLite lays
// them out (numbers big-endian).
Header read_header(const std::string& path) {
    Header h;
    // Non-blocking: a FIFO put there since it was checked must not hold the door.
    pc::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    unsigned char b[100];
    if (!fd || pread(fd.get(), b, sizeof b, 0) != static_cast<ssize_t>(sizeof b)) return h;
    auto be32 = [&](int at) {
        return static_cast<int>(static_cast<uint32_t>(b[at]) << 24 | b[at + 1] << 16 |
                                b[at + 2] << 8 | b[at + 3]);
    };
    h.sqlite = std::memcmp(b, "SQLite format 3", 16) == 0;
    h.wal = b[18] == 2 && b[19] == 2;
    h.version = be32(60);
    h.app = be32(68);
    return h;
}

// The network file system the folder of `path` is on ("nfs", "smb" ...), or
// empty for a local one. Those whose files several machines share at once.
std::string network_fs(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct statfs fs {};
    if (statfs(dir.c_str(), &fs) != 0) return "";
    switch (static_cast<unsigned long>(fs.f_type)) {
        case 0x6969:
            return "nfs";
        case 0x517B:
            return "smb";
        case 0xFF534D42:
            return "cifs";
        case 0xFE534D42:
            return "smb2";
        case 0x5346414F:
            return "afs";
        case 0x73757245:
            return "coda";
        case 0x00C36400:
            return "ceph";
        case 0x01021997:
            return "9p";
        case 0x01161970:
            return "gfs2";
        case 0x7461636F:
            return "ocfs2";
        case 0x47504653:
            return "gpfs";
        case 0x0BD00BD0:
            return "lustre";
        default:
            return "";
    }
}

// Rolls back what `exec` began, keeping the first failure's reason.
void roll_back(sqlite3* db) {
    sq->exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
}

// `path` as a URI's path: every byte but the unreserved and '/' escaped.
std::string uri_escaped(const std::string& path) {
    std::string out;
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// Makes the database file, when there is none, as the door's user's alone
// (0600 whatever the umask), never through a link.
bool create_private(const std::string& path, std::string& why) {
    pc::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
        if (errno == EEXIST) return true;  // checked as any other
        why = std::strerror(errno);
        return false;
    }
    if (fchmod(fd.get(), 0600) != 0) {
        why = std::strerror(errno);
        return false;
    }
    return true;
}

// One of the database's files (`must_exist`: the database itself) as the
// door may use it: a regular file, not a link, and (`ours`) of the door's
// own user.
bool safe_file(const std::string& file, bool must_exist, bool ours, std::string& why) {
    struct stat st {};
    if (lstat(file.c_str(), &st) != 0) {
        if (errno == ENOENT && !must_exist) return true;
        why = (must_exist ? "" : file + ": ") + std::strerror(errno);
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        why = file + " is a symbolic link: refused";
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        why = (must_exist ? "" : file + ": ") + std::strerror(EISDIR);
        return false;
    }
    // SQLite would open a device or a FIFO as well; neither holds marks.
    if (!S_ISREG(st.st_mode)) {
        why = file + " is not a regular file";
        return false;
    }
    if (ours && st.st_uid != geteuid()) {
        why = file + " belongs to another user (uid " + std::to_string(st.st_uid) + "): refused";
        return false;
    }
    // A second name made in a folder others can write would point the
    // store at a file of the door's user elsewhere (an empty one would be
    // given the schema).
    if (ours && st.st_nlink > 1) {
        why = file + " has other names (hard links): refused";
        return false;
    }
    return true;
}

}  // namespace

std::unique_ptr<Store> Store::open(const std::string& path, Access access, std::string& why) {
    if (is_postgres(path)) return open_postgres(path, access, why);
    return SqliteStore::open(path, access, why);
}

std::string database_path() {
    const char* env = pc::value_or_null(pc::settings().state);
    return env != nullptr && *env != '\0' && std::strcmp(env, "off") != 0 ? env : "gazetron.db";
}

std::string caller_id(long number, std::string_view name) {
    if (number > 0) return "#" + std::to_string(number);
    // A name that begins with '#' gets one more, so that no name (a caller
    // may choose "#1") passes for a user number.
    std::string key = caller_key(name);
    return key[0] == '#' ? "#" + key : key;
}

bool is_user_number(std::string_view id) {
    if (id.size() < 2 || id[0] != '#') return false;
    for (char c : id.substr(1))
        if (c < '0' || c > '9') return false;
    return true;
}

std::string board_key() {
    const char* env = pc::value_or_null(pc::settings().bbs);
    return env != nullptr ? caller_key(env) : std::string();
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

std::unique_ptr<Store> SqliteStore::open(const std::string& path, Access access, std::string& why) {
    // Without SQLite nothing is made.
    if (!sqlite_ready(why)) return nullptr;
    if (access == Access::kCreate && !create_private(path, why)) return nullptr;
    // A link or another user's file at any of its names would let
    // someone else choose where callers' names go, or read them.
    // Only reading it, the sysop may look at a database of the BBS's user.
    bool reading = access == Access::kRead;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        if (!safe_file(path + suffix, *suffix == '\0', !reading, why)) return nullptr;

    // Read before SQLite has the file: closing a descriptor of it later
    // would drop the locks SQLite holds on it, and with them the other
    // doors' knowledge that this one is using the log.
    Header header = read_header(path);
    guard_owner(!reading);
    sqlite3* db = nullptr;
    int flags = (reading ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOFOLLOW;
    std::string name = path;
    // With no door at it (no -shm), a look makes no file: a -wal and -shm
    // of the sysop's would keep the BBS's doors out. Nothing is in a log
    // then, so the file alone is the whole database.
    struct stat st {};
    if (reading && lstat((path + "-shm").c_str(), &st) != 0) {
        name = "file:" + uri_escaped(path) + "?immutable=1";
        flags |= SQLITE_OPEN_URI;
    }
    if (sq->open_v2(name.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        why = reason(db);
        sq->close(db);
        return nullptr;
    }
    std::unique_ptr<SqliteStore> store(new SqliteStore(db));
    store->read_only_ = access == Access::kRead;
    if (!store->read_only_ && sq->db_readonly(db, "main") == 1) {
        why = "read-only: what callers read cannot be recorded";
        return nullptr;
    }
    sq->busy_timeout(db, kBusyMilliseconds);

    store->header_ = header;
    store->network_ = network_fs(path);
    if (!store->prepare_schema(access == Access::kCreate, why)) return nullptr;
    // The first schema's databases were made readable by every local
    // user: callers' names and what they read are the sysop's alone.
    if (store->migrated_)
        for (const char* suffix : {"", "-wal", "-shm"}) chmod((path + suffix).c_str(), 0600);
    return store;
}

SqliteStore::~SqliteStore() {
    sq->close(db_);
}

bool SqliteStore::exec(const char* sql, std::string& why) {
    if (sq->exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
    why = reason(db_);
    return false;
}

// Checks that the database is ours and of a schema this door knows, makes
// the schema in a database that is still empty and brings one of an
// earlier schema up to this one. Several doors may meet a database at once:
// the one that gets the write lock first makes or converts it, the others
// find it done.
bool SqliteStore::prepare_schema(bool create, std::string& why) {
    // A write-ahead log lives in memory shared by the doors of one
    // machine: on a folder shared over the network, doors on other machines
    // would not see it, and marks would be lost or the file damaged. There
    // the rollback journal and the file system's locks serve instead.
    const bool want_wal = network_.empty();
    // The usual case, told by the file's header alone: ours, of this
    // schema, in the journal mode wanted. (Neither number ever goes back,
    // so a header not yet brought up to date by a checkpoint can only look
    // older, and then the statements below look.)
    if (header_.sqlite && header_.app == kApplicationId && header_.version == kSchemaVersion &&
        header_.wal == want_wal)
        return true;
    // One statement, so one snapshot: another door may be making the schema
    // at this very moment. The first read, too: a file that is not SQLite
    // fails here, before anything is written to it.
    int version = 0;
    auto ours = [&](bool& empty) {
        Statement st(db_,
                     "SELECT (SELECT user_version FROM pragma_user_version),"
                     " (SELECT application_id FROM pragma_application_id),"
                     " (SELECT count(*) FROM sqlite_schema)");
        if (!st || st.step() != SQLITE_ROW) {
            why = reason(db_);
            return false;
        }
        version = st.integer(0);
        int app = st.integer(1), objects = st.integer(2);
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
    if (read_only_) {
        if (version == kSchemaVersion) return true;
        why = "of schema " + std::to_string(version) +
              ": it is brought up to date by the next call (or any --state command) that may"
              " write to it";
        return false;
    }
    // Readers never wait for the writer, and a door killed in the middle of
    // a transaction leaves the last committed marks. A database once
    // switched says so in its header, so a door reads that first: the
    // pragma costs a statement at every call.
    bool switched = header_.sqlite && header_.wal == want_wal;
    const char* mode_sql = want_wal ? "PRAGMA journal_mode=WAL" : "PRAGMA journal_mode=DELETE";
    const char* wanted = want_wal ? "wal" : "delete";
    // Switching a new database over needs it to itself for a moment, and
    // SQLite answers "busy" at once then, without its busy handler: another
    // door may just be reading or making it. So this waits here, as long as
    // for any other lock.
    for (int waited = 0; !switched; waited += kRetryMilliseconds) {
        Statement mode(db_, mode_sql);
        int rc = mode ? mode.step() : SQLITE_ERROR;
        if (rc == SQLITE_ROW) {
            if (mode.text(0) == wanted) break;
            why = std::string("cannot use journal mode ") + wanted + " (it stays " + mode.text(0) +
                  ")";
            return false;
        }
        if ((rc & 0xff) != SQLITE_BUSY || waited >= kBusyMilliseconds) {
            why = reason(db_);
            return false;
        }
        sq->sleep(kRetryMilliseconds);
    }
    if (!empty && version == kSchemaVersion) return true;

    if (!exec("BEGIN IMMEDIATE", why)) return false;
    if (!ours(empty)) {
        roll_back(db_);
        return false;
    }
    bool ok = true;
    if (empty) {
        std::string sql = std::string(kSchema) +
                          "PRAGMA application_id=" + std::to_string(kApplicationId) +
                          ";PRAGMA user_version=" + std::to_string(kSchemaVersion) + ";";
        ok = exec(sql.c_str(), why);
    } else if (version < kSchemaVersion) {
        ok = migrated_ = migrate(version, why);
    }
    if (ok && exec("COMMIT", why)) return true;
    roll_back(db_);
    return false;
}

// Brings a database of schema `from` up to this one, inside the caller's
// transaction.
bool SqliteStore::migrate(int from, std::string& why) {
    if (from != 1) {
        why = "of an unknown schema " + std::to_string(from);
        return false;
    }
    std::string sql = kFromSchema1;
    sql.replace(sql.find("%SCHEMA%"), 8, kSchema);
    sql += "PRAGMA user_version=" + std::to_string(kSchemaVersion) + ";";
    return exec(sql.c_str(), why);
}

// The caller's id and the hashes of their marks: a caller who has called
// before needs nothing else before the menu. Two statements of a column or
// two: SQLite's work of making them is most of a door's time in the store
// before the menu (one statement joining the tables for every column of a
// mark took three times as many instructions). False when the caller is not
// known (or on failure, with `why` set).
bool SqliteStore::known_caller(std::string_view board, std::string_view who,
                               std::vector<std::string>& hashes, std::string& why) {
    hashes.clear();
    caller_ = 0;
    int rc;
    {
        Statement st(db_, "SELECT id FROM callers WHERE board = ?1 AND who = ?2 AND legacy = 0");
        if (!st) {
            why = reason(db_);
            return false;
        }
        st.bind(1, board);
        st.bind(2, who);
        rc = st.step();
        if (rc == SQLITE_ROW) caller_ = st.integer(0);
        if (rc == SQLITE_DONE) return false;
    }
    if (rc == SQLITE_ROW) {
        Statement st(db_, "SELECT hash FROM marks WHERE caller = ?1");
        if (!st) {
            why = reason(db_);
            caller_ = 0;
            return false;
        }
        st.bind(1, static_cast<int>(caller_));
        while ((rc = st.step()) == SQLITE_ROW) hashes.push_back(st.text(0));
    }
    if (rc != SQLITE_DONE) {
        why = reason(db_);
        hashes.clear();
        caller_ = 0;
        return false;
    }
    return true;
}

bool SqliteStore::begin_call(std::string_view board, std::string_view who, std::string_view bbs,
                             std::string_view name, std::vector<std::string>& hashes,
                             std::string& why) {
    bbs_ = bbs;
    name_ = name;
    why.clear();
    if (known_caller(board, who, hashes, why)) return true;
    if (!why.empty()) return false;
    // A new caller: made now, with what they read under their name alone.
    if (!sync_writes(why) || !exec("BEGIN IMMEDIATE", why)) return false;
    bool ok;
    {
        Statement st(
            db_,
            "INSERT INTO callers (board, who, name_key, bbs, name) VALUES (?1, ?2, ?3, ?4, ?5)"
            " ON CONFLICT DO UPDATE SET name_key = excluded.name_key, bbs = excluded.bbs,"
            " name = excluded.name, last_call = excluded.last_call RETURNING id");
        ok = static_cast<bool>(st);
        if (ok) {
            st.bind(1, board);
            st.bind(2, who);
            st.bind(3, caller_key(name));
            st.bind(4, bbs);
            st.bind(5, name);
            ok = st.step() == SQLITE_ROW;
            if (ok) caller_ = st.integer(0);
            ok = ok && st.step() == SQLITE_DONE;
        }
    }
    // Marks kept under the caller's name alone: schema 1's (any board, as
    // it had the BBS software's name there), and, for a caller known by
    // number, this board's from calls whose drop file gave no number.
    if (ok) {
        Statement st(db_,
                     "SELECT group_concat(id) FROM callers WHERE name_key = ?1 AND id != ?2"
                     " AND (legacy = 1 OR (?3 AND board = ?4 AND who = ?5))");
        ok = static_cast<bool>(st);
        if (ok) {
            std::string key = caller_key(name);
            st.bind(1, key);
            st.bind(2, static_cast<int>(caller_));
            st.bind(3, is_user_number(who) ? 1 : 0);
            st.bind(4, board);
            st.bind(5, caller_id(0, name));
            ok = st.step() == SQLITE_ROW;
            std::string ids = ok ? st.text(0) : std::string();
            for (char c : ids) ok = ok && ((c >= '0' && c <= '9') || c == ',');
            if (ok && !ids.empty()) {
                std::string me = std::to_string(caller_);
                std::string sql =
                    "INSERT OR IGNORE INTO marks (caller, item, file, hash, read_at, shown)"
                    " SELECT " +
                    me + ", item, file, hash, read_at, shown FROM marks WHERE caller IN (" + ids +
                    ") ORDER BY read_at DESC;DELETE FROM marks WHERE caller IN (" + ids +
                    ");DELETE FROM callers WHERE id IN (" + ids + ");";
                if (!exec(sql.c_str(), why)) {
                    roll_back(db_);
                    return false;
                }
            }
        }
    }
    if (ok)
        ok = exec("COMMIT", why);
    else
        why = reason(db_);
    if (!ok) {
        roll_back(db_);
        return false;
    }
    noted_ = true;
    return known_caller(board, who, hashes, why);
}

bool SqliteStore::sync_writes(std::string& why) {
    if (synced_) return true;
    synced_ = exec("PRAGMA synchronous=FULL", why);
    return synced_;
}

bool SqliteStore::note_call(std::string& why) {
    if (noted_ || caller_ == 0) return true;
    if (!sync_writes(why) || !exec("BEGIN IMMEDIATE", why)) return false;
    bool ok = note(why);
    if (ok && exec("COMMIT", why)) return true;
    roll_back(db_);
    return false;
}

// Inside a transaction: the caller's name and BBS as this call gives them,
// and the time of the call.
bool SqliteStore::note(std::string& why) {
    Statement st(
        db_,
        "UPDATE callers SET name = ?2, name_key = ?3, bbs = ?4, last_call = datetime('now')"
        " WHERE id = ?1");
    if (!st) {
        why = reason(db_);
        return false;
    }
    st.bind(1, static_cast<int>(caller_));
    st.bind(2, name_);
    st.bind(3, caller_key(name_));
    st.bind(4, bbs_);
    if (st.step() != SQLITE_DONE) {
        why = reason(db_);
        return false;
    }
    noted_ = true;
    return true;
}

bool SqliteStore::all(std::vector<Mark>& out, std::string& why) {
    out.clear();
    if (empty_) return true;
    Statement st(db_,
                 "SELECT c.who, c.board, c.bbs, c.name, c.last_call, ifnull(m.item, 0),"
                 " ifnull(m.file, ''), ifnull(m.hash, ''), ifnull(m.read_at, ''),"
                 " ifnull(m.shown, 0)"
                 " FROM callers c LEFT JOIN marks m ON m.caller = c.id"
                 " ORDER BY c.board, c.legacy, c.who, c.id, m.item, m.shown DESC, m.read_at DESC,"
                 " m.file");
    if (!st) {
        why = reason(db_);
        return false;
    }
    if (read_marks(st, out) != SQLITE_DONE) {
        why = reason(db_);
        return false;
    }
    return true;
}

bool SqliteStore::record(int item, const std::vector<std::pair<std::string, std::string>>& files,
                         std::string& why) {
    // Taken at the start, so that the transaction never has to turn a read
    // lock into a write lock (which fails at once instead of waiting).
    if (!sync_writes(why) || !exec("BEGIN IMMEDIATE", why)) return false;
    bool ok = noted_ || note(why);
    if (ok) {
        Statement st(
            db_,
            "INSERT INTO marks (caller, item, file, hash, shown) VALUES (?1, ?2, ?3, ?4, ?5)"
            " ON CONFLICT DO UPDATE SET hash = excluded.hash, shown = excluded.shown,"
            " read_at = excluded.read_at");
        ok = static_cast<bool>(st);
        for (size_t i = 0; ok && i < files.size(); i++) {
            if (i > 0) st.reset();
            st.bind(1, static_cast<int>(caller_));
            st.bind(2, item);
            st.bind(3, files[i].first);
            st.bind(4, files[i].second);
            st.bind(5, i == 0 ? 1 : 0);
            ok = st.step() == SQLITE_DONE;
        }
        if (!ok) why = reason(db_);
    }
    if (ok && exec("COMMIT", why)) return true;
    roll_back(db_);
    return false;
}

bool SqliteStore::forget(const std::string* name, long& callers, long& items, std::string& why) {
    callers = items = 0;
    if (empty_) return true;
    if (!exec("BEGIN IMMEDIATE", why)) return false;
    bool ok;
    {
        // "#17" is user 17 alone; a name is every caller of that name.
        const char* which = !name ? "1" : is_user_number(*name) ? "who = ?1" : "name_key = ?1";
        std::string count =
            std::string("SELECT count(*), (SELECT count(*) FROM (SELECT DISTINCT") +
            " caller, item FROM marks WHERE caller IN (SELECT id FROM callers WHERE " + which +
            "))) FROM callers WHERE " + which;
        Statement st(db_, count.c_str());
        ok = static_cast<bool>(st);
        if (ok) {
            if (name) st.bind(1, caller_key(*name));
            ok = st.step() == SQLITE_ROW;
            callers = ok ? st.integer(0) : 0;
            items = ok ? st.integer(1) : 0;
        }
        for (const char* table :
             {"marks WHERE caller IN (SELECT id FROM callers WHERE %)", "callers WHERE %"}) {
            if (!ok) break;
            std::string sql = std::string("DELETE FROM ") + table;
            sql.replace(sql.find('%'), 1, which);
            Statement del(db_, sql.c_str());
            ok = static_cast<bool>(del);
            if (ok) {
                if (name) del.bind(1, caller_key(*name));
                ok = del.step() == SQLITE_DONE;
            }
        }
    }
    if (ok && exec("COMMIT", why)) return true;
    if (!ok) why = reason(db_);
    roll_back(db_);
    return false;
}

bool SqliteStore::check(std::string& verdict, std::string& why) {
    verdict.clear();
    Statement st(db_, "PRAGMA integrity_check");
    if (!st) {
        why = reason(db_);
        return false;
    }
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) {
        if (!verdict.empty()) verdict += "; ";
        verdict.append(st.text(0));
    }
    if (rc != SQLITE_DONE) {
        why = reason(db_);
        return false;
    }
    return true;
}

}  // namespace readstate
