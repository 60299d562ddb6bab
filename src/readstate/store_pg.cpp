// store_pg.cpp - the read state in a PostgreSQL database, for a board whose
// nodes run on several machines. libpq is loaded when a connection string
// names it, so no other run pays for it.
#include <dlfcn.h>
#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "store.h"

namespace readstate {

namespace {

// The schema of the SQLite store, in PostgreSQL's words. Names are bytes
// (a drop file's may be CP437): bytea, compared byte for byte as there.
const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS gazetron_schema (version integer NOT NULL);"
    "CREATE TABLE IF NOT EXISTS callers ("
    " id bigserial PRIMARY KEY,"
    " board bytea NOT NULL, who bytea NOT NULL, name_key bytea NOT NULL,"
    " bbs bytea NOT NULL, name bytea NOT NULL,"
    " last_call text NOT NULL DEFAULT to_char(now() AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS'),"
    " legacy integer NOT NULL DEFAULT 0,"
    " UNIQUE (board, who, legacy));"
    "CREATE INDEX IF NOT EXISTS callers_by_name ON callers (name_key);"
    "CREATE TABLE IF NOT EXISTS marks ("
    " caller bigint NOT NULL, item integer NOT NULL, file text NOT NULL, hash text NOT NULL,"
    " shown integer NOT NULL DEFAULT 1,"
    " read_at text NOT NULL DEFAULT to_char(now() AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS'),"
    " PRIMARY KEY (caller, item, file));"
    "INSERT INTO gazetron_schema SELECT 2 WHERE NOT EXISTS (SELECT 1 FROM gazetron_schema);";
// Must equal the number kSchema inserts into gazetron_schema: prepare refuses a database whose
// number is higher, so raising one without the other would lock doors out or let an older door in.
constexpr int kSchemaVersion = 2;
// Taken while the tables are made, so that doors meeting a new database
// together do not make them twice ("GzRs").
constexpr const char kSchemaLock[] = "SELECT pg_advisory_xact_lock(1199206003)";
// An SQL expression, not a value, so it is joined into the statement text instead of going as a
// parameter. It gives the same form as the column defaults in kSchema.
const char kNow[] = "to_char(now() AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS')";

// libpq's functions, found once it is loaded.
struct Api {
    // decltype takes the signature from libpq's header without referring to the function itself,
    // so the program needs no link to the library to be built or started.
    decltype(&::PQconnectdbParams) connectdb_params = nullptr;
    decltype(&::PQstatus) status = nullptr;
    decltype(&::PQerrorMessage) error_message = nullptr;
    decltype(&::PQfinish) finish = nullptr;
    decltype(&::PQexec) exec = nullptr;
    decltype(&::PQexecParams) exec_params = nullptr;
    decltype(&::PQresultStatus) result_status = nullptr;
    decltype(&::PQresultErrorField) result_error_field = nullptr;
    decltype(&::PQresultErrorMessage) result_error_message = nullptr;
    decltype(&::PQclear) clear = nullptr;
    decltype(&::PQntuples) ntuples = nullptr;
    decltype(&::PQgetvalue) getvalue = nullptr;
    decltype(&::PQgetlength) getlength = nullptr;
    decltype(&::PQgetisnull) getisnull = nullptr;
    decltype(&::PQsetNoticeProcessor) set_notice_processor = nullptr;
    decltype(&::PQserverVersion) server_version = nullptr;
};
// Its pointers are null until libpq_loaded has succeeded, which is why open_postgres calls that
// before anything else here.
Api pq;

constexpr const char kLibrary[] = "libpq.so.5";

// F is deduced from the field that is passed, so the cast gets that function's own type. A name
// the library lacks leaves the field null and gives false.
template <typename F>
bool find(void* lib, const char* name, F& fn) {
    fn = reinterpret_cast<F>(dlsym(lib, name));
    return fn != nullptr;
}

bool libpq_loaded(std::string& why) {
    // One attempt serves the whole process. An empty `failure` after it means success, and a
    // failed load gives the same reason again on later calls without another try.
    static bool tried = false;
    static std::string failure;
    if (!tried) {
        tried = true;
        // RTLD_NOW resolves the library's own symbols here, so a broken installation fails at the
        // load and not in the middle of a call. The handle is not closed, which keeps the pointers
        // in `pq` valid.
        void* lib = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) {
            const char* e = dlerror();
            failure = std::string("cannot load ") + kLibrary + (e ? std::string(": ") + e : "") +
                      " (the libpq5 package)";
        } else if (!(find(lib, "PQconnectdbParams", pq.connectdb_params) &&
                     find(lib, "PQstatus", pq.status) &&
                     find(lib, "PQerrorMessage", pq.error_message) &&
                     find(lib, "PQfinish", pq.finish) && find(lib, "PQexec", pq.exec) &&
                     find(lib, "PQexecParams", pq.exec_params) &&
                     find(lib, "PQresultStatus", pq.result_status) &&
                     find(lib, "PQresultErrorField", pq.result_error_field) &&
                     find(lib, "PQresultErrorMessage", pq.result_error_message) &&
                     find(lib, "PQclear", pq.clear) && find(lib, "PQntuples", pq.ntuples) &&
                     find(lib, "PQgetvalue", pq.getvalue) &&
                     find(lib, "PQgetlength", pq.getlength) &&
                     find(lib, "PQgetisnull", pq.getisnull) &&
                     find(lib, "PQsetNoticeProcessor", pq.set_notice_processor) &&
                     find(lib, "PQserverVersion", pq.server_version))) {
            failure = std::string(kLibrary) + " lacks a function the store uses";
        }
    }
    if (!failure.empty()) why = failure;
    return failure.empty();
}

// libpq's message on one line, without its line ends.
std::string one_line(const char* message) {
    // A null message is taken as an empty one.
    std::string s = message ? message : "";
    for (char& c : s)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s.empty() ? "the server gave no reason" : s;
}

// A result, cleared when it goes.
class Result {
  public:
    // Takes ownership of `r`, which may be null: libpq returns no result when it is out of memory
    // or cannot send the statement.
    explicit Result(PGresult* r) : r_(r) {}
    ~Result() {
        if (r_) pq.clear(r_);
    }
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    bool ok() const {
        // No result counts as a fatal error. The two good states are a statement that returns no
        // rows (BEGIN, INSERT) and one that does (SELECT, or INSERT with RETURNING).
        ExecStatusType st = r_ ? pq.result_status(r_) : PGRES_FATAL_ERROR;
        return st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
    }
    // The SQLSTATE of a failure ("42P01": no such table).
    std::string state() const {
        // Empty when there is no result or no code, so a lost connection is not mistaken for
        // "42P01" in prepare.
        const char* s = r_ ? pq.result_error_field(r_, PG_DIAG_SQLSTATE) : nullptr;
        return s ? s : "";
    }
    // Without a result the reason is kept on the connection, so it is read from there.
    std::string why(PGconn* conn) const {
        return one_line(r_ ? pq.result_error_message(r_) : pq.error_message(conn));
    }
    // This and the readers below use r_ as it is; check ok() before calling them.
    int rows() const { return pq.ntuples(r_); }
    bool null(int row, int col) const { return pq.getisnull(r_, row, col) != 0; }
    std::string text(int row, int col) const {
        return std::string(pq.getvalue(r_, row, col),
                           static_cast<size_t>(pq.getlength(r_, row, col)));
    }
    long number(int row, int col) const {
        // An SQL NULL comes as an empty string and so reads as 0; use null() where the two must be
        // told apart.
        return std::strtol(pq.getvalue(r_, row, col), nullptr, 10);
    }
    // A bytea column in the text form "\x4142".
    std::string bytes(int row, int col) const {
        // Skips the two characters "\x", then turns each pair of hex digits into a byte: in
        // "\x4142", "41" gives 'A' and "42" gives 'B'. An empty value is just "\x" and gives an
        // empty string. This counts on the server's hex output form, its default.
        std::string hex = text(row, col), out;
        for (size_t i = 2; i + 1 < hex.size(); i += 2)
            out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        return out;
    }

  private:
    PGresult* r_;
};

// Parameters of one statement: texts, and bytes sent as bytea.
struct Params {
    // The three vectors run in step, one entry for each of $1, $2 and so on in the order of the
    // calls, so that order must match the numbers in the SQL.
    std::vector<std::string> values;
    std::vector<int> lengths, formats;
    Params& text(std::string_view v) { return add(v, 0); }
    // Format 1 is binary: the bytes go as they are, with no escaping, so a CP437 name needs no
    // valid encoding.
    Params& bytes(std::string_view v) { return add(v, 1); }
    Params& number(long v) { return add(std::to_string(v), 0); }
    Params& add(std::string_view v, int format) {
        values.emplace_back(v);
        lengths.push_back(static_cast<int>(v.size()));
        formats.push_back(format);
        return *this;
    }
};

// Given to libpq in place of its default, which writes notices to stderr; CREATE ... IF NOT EXISTS
// raises one when the table is already there.
void quiet(void*, const char*) {}

// Holds one connection and the state of one call over it. prepare comes first and settles whether
// there are tables; begin_call then sets caller_, bbs_ and name_, which note_call and record rely
// on. Changes of several statements run between BEGIN and COMMIT and are rolled back at a failure,
// so that the connection can be used again.
class PgStore final : public Store {
  public:
    // Takes over an open connection; the destructor closes it.
    explicit PgStore(PGconn* conn) : conn_(conn) {}
    ~PgStore() override { pq.finish(conn_); }

    bool prepare(Access access, std::string& why) {
        pq.set_notice_processor(conn_, quiet, nullptr);
        // Reading the version doubles as the test for the tables: a new database answers with
        // SQLSTATE 42P01. A version table without a row goes on below as if there were no tables,
        // and kSchema then adds the row.
        Result v(pq.exec(conn_, "SELECT version FROM gazetron_schema"));
        if (v.ok() && v.rows() == 1) {
            long version = v.number(0, 0);
            if (version > kSchemaVersion) {
                why = "made by a newer Gazetron (schema " + std::to_string(version) + ")";
                return false;
            }
            return true;
        }
        // Any other failure, such as a refused permission or a timeout, has to be reported; taken
        // for a new database, it would show the sysop an empty store.
        if (!v.ok() && v.state() != "42P01") {
            why = v.why(conn_);
            return false;
        }
        // No tables yet: nothing has been read. A look leaves it so; a door
        // or a command that may write makes them.
        if (access == Access::kRead) {
            empty_ = true;
            return true;
        }
        // The lock must come after BEGIN, since it lasts until the transaction ends, and before
        // the tables. A second door waits there, then finds them made, and kSchema changes
        // nothing. A failure needs no ROLLBACK here: open_postgres drops the store, and closing
        // the connection ends the transaction.
        return exec_all({"BEGIN", kSchemaLock, kSchema, "COMMIT"}, why);
    }

    bool begin_call(std::string_view board, std::string_view who, std::string_view bbs,
                    std::string_view name, std::vector<std::string>& hashes,
                    std::string& why) override {
        // Copied, because note() uses them in a later call, when the caller's views may no longer
        // be valid.
        bbs_ = bbs;
        name_ = name;
        // Cleared so that, after known_caller returns false, an empty `why` means an unknown
        // caller and a filled one a failure.
        why.clear();
        if (known_caller(board, who, hashes, why)) return true;
        if (!why.empty()) return false;
        if (!exec_all({"BEGIN"}, why)) return false;
        // Another node may add the same caller between the look above and this INSERT. DO UPDATE
        // then still returns the id of the existing row; DO NOTHING would return no row at all.
        Result made(
            run("INSERT INTO callers (board, who, name_key, bbs, name)"
                " VALUES ($1, $2, $3, $4, $5) ON CONFLICT (board, who, legacy)"
                " DO UPDATE SET name = excluded.name RETURNING id",
                Params().bytes(board).bytes(who).bytes(caller_key(name)).bytes(bbs).bytes(name)));
        bool ok = made.ok() && made.rows() == 1;
        if (ok) caller_ = made.number(0, 0);
        // A caller known by number takes the marks of this board's calls
        // whose drop file gave no number.
        if (ok && is_user_number(who)) {
            // The three statements below share these parameters and the subselect `from`: $1 is
            // the new caller, $2 to $4 find the one kept by name. When user 17 calls as "Night
            // Owl", the marks of the caller "night owl" on this board move to "#17".
            Params p;
            p.number(caller_).bytes(caller_key(name)).bytes(board).bytes(caller_id(0, name));
            const char* from =
                " (SELECT id FROM callers WHERE name_key = $2 AND board = $3 AND who = $4"
                " AND id <> $1)";
            // Copy first, then delete the old marks, then the old callers: both later steps find
            // their rows through `callers`, so removing those first would leave marks of no
            // caller. DO NOTHING lets the copy pass over an item and file the new caller already
            // has.
            Result moved(
                run(std::string("INSERT INTO marks (caller, item, file, hash, read_at, shown)"
                                " SELECT $1, item, file, hash, read_at, shown FROM marks"
                                " WHERE caller IN") +
                        from + " ON CONFLICT DO NOTHING",
                    p));
            Result gone(run(std::string("DELETE FROM marks WHERE caller IN") + from, p));
            Result left(run(std::string("DELETE FROM callers WHERE id IN") + from, p));
            // After one statement fails, the server refuses the rest of the transaction, so the
            // reason worth showing is that of the first failure, which the order of the tests
            // below picks.
            ok = moved.ok() && gone.ok() && left.ok();
            if (!ok)
                why = !moved.ok()  ? moved.why(conn_)
                      : !gone.ok() ? gone.why(conn_)
                                   : left.why(conn_);
        } else if (!ok) {
            why = made.why(conn_);
        }
        if (ok) ok = exec_all({"COMMIT"}, why);
        if (!ok) {
            roll_back();
            return false;
        }
        // The new row already carries the name, the BBS name and, by its default, the time, so
        // this call needs no further note.
        noted_ = true;
        // Read again, so that `hashes` includes the marks just taken over.
        return known_caller(board, who, hashes, why);
    }

    bool note_call(std::string& why) override {
        // Without a caller there is no row to update, and that counts as success. The update is a
        // single statement, which the server commits by itself, so no BEGIN is needed.
        if (noted_ || caller_ == 0) return true;
        Result r(note());
        if (!r.ok()) {
            why = r.why(conn_);
            return false;
        }
        noted_ = true;
        return true;
    }

    // Needs a begin_call that succeeded, since the marks go under caller_. The first of `files`
    // must be the one the caller was shown; the rest are stored with shown = 0.
    bool record(int item, const std::vector<std::pair<std::string, std::string>>& files,
                std::string& why) override {
        if (!exec_all({"BEGIN"}, why)) return false;
        bool ok = true;
        // The first recording also notes the call, in the same transaction, so the two are kept or
        // lost together.
        if (!noted_) {
            Result r(note());
            ok = r.ok();
            if (!ok) why = r.why(conn_);
        }
        for (size_t i = 0; ok && i < files.size(); i++) {
            // Reading a changed item again replaces its hash and moves read_at to now, rather than
            // adding a second row for the same file.
            Result r(run(std::string("INSERT INTO marks (caller, item, file, hash, shown)"
                                     " VALUES ($1, $2, $3, $4, $5) ON CONFLICT (caller, item, file)"
                                     " DO UPDATE SET hash = excluded.hash, shown = excluded.shown,"
                                     " read_at = ") +
                             kNow,
                         Params()
                             .number(caller_)
                             .number(item)
                             .text(files[i].first)
                             .text(files[i].second)
                             .number(i == 0 ? 1 : 0)));
            ok = r.ok();
            if (!ok) why = r.why(conn_);
        }
        if (ok && exec_all({"COMMIT"}, why)) {
            // Set only after the COMMIT: a note that was rolled back has to be made again by the
            // next recording or by note_call.
            noted_ = true;
            return true;
        }
        roll_back();
        return false;
    }

    bool all(std::vector<Mark>& out, std::string& why) override {
        out.clear();
        if (empty_) return true;
        // The LEFT JOIN keeps callers without marks, and coalesce turns their missing columns into
        // 0 and ''. Within an item the file that was shown comes first, then the newest.
        Result r(pq.exec(conn_,
                         "SELECT c.who, c.board, c.bbs, c.name, c.last_call, coalesce(m.item, 0),"
                         " coalesce(m.file, ''), coalesce(m.hash, ''), coalesce(m.read_at, ''),"
                         " coalesce(m.shown, 0) FROM callers c LEFT JOIN marks m ON m.caller = c.id"
                         " ORDER BY c.board, c.legacy, c.who, c.id, m.item, m.shown DESC,"
                         " m.read_at DESC, m.file"));
        if (!r.ok()) {
            why = r.why(conn_);
            return false;
        }
        for (int i = 0; i < r.rows(); i++) {
            Mark m;
            // Column numbers follow the SELECT list. The first four are bytea and need bytes() to
            // undo the hex form; the others are read as text or numbers.
            m.who = r.bytes(i, 0);
            m.board = r.bytes(i, 1);
            m.bbs = r.bytes(i, 2);
            m.name = r.bytes(i, 3);
            m.last_call = r.text(i, 4);
            m.item = static_cast<int>(r.number(i, 5));
            m.file = r.text(i, 6);
            m.hash = r.text(i, 7);
            m.read_at = r.text(i, 8);
            m.shown = r.number(i, 9) != 0;
            out.push_back(std::move(m));
        }
        return true;
    }

    bool forget(const std::string* name, long& callers, long& items, std::string& why) override {
        // Set at once, so that a store without tables reports nothing removed.
        callers = items = 0;
        if (empty_) return true;
        // "#17" is user 17 alone; a name is every caller of that name.
        std::string which = !name ? "true" : is_user_number(*name) ? "who = $1" : "name_key = $1";
        Params p;
        if (name) p.bytes(caller_key(*name));
        if (!exec_all({"BEGIN"}, why)) return false;
        // Counted before the deletes, which remove what it counts. DISTINCT makes an item with
        // marks for both of its files count once: two rows, one item.
        Result count(run(
            "SELECT (SELECT count(*) FROM callers WHERE " + which +
                "),"
                " (SELECT count(*) FROM (SELECT DISTINCT caller, item FROM marks WHERE caller IN"
                " (SELECT id FROM callers WHERE " +
                which + ")) d)",
            p));
        // Marks go before callers, because the subselect needs the caller rows to find them.
        Result marks(run(
            "DELETE FROM marks WHERE caller IN (SELECT id FROM callers WHERE " + which + ")", p));
        Result gone(run("DELETE FROM callers WHERE " + which, p));
        bool ok = count.ok() && marks.ok() && gone.ok();
        if (ok) {
            callers = count.number(0, 0);
            items = count.number(0, 1);
        } else {
            why = !count.ok() ? count.why(conn_) : !marks.ok() ? marks.why(conn_) : gone.why(conn_);
        }
        if (ok && exec_all({"COMMIT"}, why)) return true;
        roll_back();
        return false;
    }

    bool check(std::string& verdict, std::string& why) override {
        // The server keeps its own data whole; what is ours to check is
        // that every mark belongs to a caller.
        if (empty_) {
            verdict = "ok";
            return true;
        }
        // NOT IN works here because id is a primary key and so not NULL; one NULL in the list
        // would keep any row from matching.
        Result r(pq.exec(
            conn_, "SELECT count(*) FROM marks WHERE caller NOT IN (SELECT id FROM callers)"));
        if (!r.ok()) {
            why = r.why(conn_);
            return false;
        }
        // Orphans are a finding, not a failure: the call still returns true and the verdict
        // carries the count, as in "3 marks of no caller".
        long orphans = r.number(0, 0);
        verdict = orphans == 0 ? "ok" : std::to_string(orphans) + " marks of no caller";
        return true;
    }

    std::string about() const override {
        // Comes from what libpq learned on connecting, so it sends nothing to the server.
        int v = pq.server_version(conn_);
        return "PostgreSQL " + std::to_string(v / 10000) + "." + std::to_string(v % 10000) +
               (empty_ ? ", no tables yet" : "");
    }

  private:
    // The caller owns the result and wraps it in a Result. The pointers passed on lead into `p`,
    // which is enough even for a temporary Params(), as the call waits for the answer.
    PGresult* run(const std::string& sql, const Params& p) {
        std::vector<const char*> values;
        // For a text parameter libpq ignores the length and reads up to the final NUL, which
        // data() provides. An empty string gives a non-null pointer, so it is sent as an empty
        // value and not as NULL.
        for (const std::string& v : p.values) values.push_back(v.data());
        // The null types leave the server to infer each parameter's type from its place in the
        // statement. The last 0 asks for results as text, the form number() and bytes() read.
        return pq.exec_params(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr,
                              values.data(), p.lengths.data(), p.formats.data(), 0);
    }
    // Writes the name and BBS name saved by begin_call and the present time. The result is
    // returned unchecked for note_call and record to judge.
    PGresult* note() {
        return run(
            std::string("UPDATE callers SET name = $2, name_key = $3, bbs = $4, last_call = ") +
                kNow + " WHERE id = $1",
            Params().number(caller_).bytes(name_).bytes(caller_key(name_)).bytes(bbs_));
    }
    // Stops at the first failure and does not roll back; that is left to the caller. One string
    // may hold several statements, as kSchema does, which run() could not send.
    bool exec_all(std::initializer_list<const char*> sqls, std::string& why) {
        for (const char* sql : sqls) {
            Result r(pq.exec(conn_, sql));
            if (!r.ok()) {
                why = r.why(conn_);
                return false;
            }
        }
        return true;
    }
    // The result is ignored on purpose: outside a transaction ROLLBACK only raises a warning, and
    // on a lost connection the server drops the unfinished work itself.
    void roll_back() { Result r(pq.exec(conn_, "ROLLBACK")); }
    // Has three outcomes: true with caller_ and `hashes` filled, false with `why` untouched when
    // there is no such caller, and false with a reason when the query fails.
    bool known_caller(std::string_view board, std::string_view who,
                      std::vector<std::string>& hashes, std::string& why) {
        hashes.clear();
        caller_ = 0;
        if (empty_) return false;
        // The LEFT JOIN gives one row for each mark, or a single row with a NULL hash for a caller
        // who has none, so that caller is still found.
        Result r(
            run("SELECT c.id, m.hash FROM callers c LEFT JOIN marks m ON m.caller = c.id"
                " WHERE c.board = $1 AND c.who = $2 AND c.legacy = 0",
                Params().bytes(board).bytes(who)));
        if (!r.ok()) {
            why = r.why(conn_);
            return false;
        }
        for (int i = 0; i < r.rows(); i++) {
            caller_ = r.number(i, 0);
            if (!r.null(i, 1)) hashes.push_back(r.text(i, 1));
        }
        // 0 can stand for "nobody" because the ids of a bigserial column start at 1.
        return caller_ != 0;
    }

    PGconn* conn_;
    // True when a read-only open found no tables; all, forget and check then answer without a
    // query.
    bool empty_ = false;
    long caller_ = 0;
    std::string bbs_, name_;
    // Whether the present call is already written to the caller's row.
    bool noted_ = false;
};

}  // namespace

bool is_postgres(const std::string& path) {
    // rfind with position 0 tests only the start of the string.
    if (path.rfind("postgresql://", 0) == 0 || path.rfind("postgres://", 0) == 0) return true;
    // libpq's key=value words ("host=/run/postgresql dbname=gazetron",
    // "service=gazetron"): a first word of lower-case letters and '_'
    // before '='. (A database file of such a name is given as ./name.)
    size_t k = 0;
    while (k < path.size() && ((path[k] >= 'a' && path[k] <= 'z') || path[k] == '_')) k++;
    // Blanks may stand before the '=': in "dbname = x", k is 6 and eq is 7. In "gazetron.db", k
    // stops at 8 on the '.', so it is a file; "./host=x" has k = 0 and is one too.
    size_t eq = path.find_first_not_of(' ', k);
    return k > 0 && eq != std::string::npos && path[eq] == '=';
}

namespace {

// `s` with its %XX escapes decoded, as libpq reads a URI's parts.
std::string percent_decoded(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        // An escape that is cut short or not hexadecimal stays as written: "p%40q" becomes "p@q",
        // but "p%4" is unchanged.
        if (s[i] == '%' && i + 2 < s.size() &&
            std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

using Spans = std::vector<std::pair<size_t, size_t>>;  // [from, to) in the string

// Where connection string `s` holds a password, read as libpq reads it: a
// URI's user:password@ and ?password= (its name may be escaped), a
// password=value word (quoted or not), and a dbname that is itself a
// connection string. `at` is where `s` starts in the whole string.
void secret_spans(std::string_view s, size_t at, Spans& out) {
    if (s.rfind("postgresql://", 0) == 0 || s.rfind("postgres://", 0) == 0) {
        size_t start = s.find("://") + 3, end = s.find_first_of("@/?", start);
        if (end != std::string::npos && s[end] == '@') {
            size_t colon = s.find(':', start);
            // A colon after the '@' belongs to the port, and npos is greater than any end, so
            // neither is taken for the start of a password.
            if (colon < end) out.emplace_back(at + colon + 1, at + end);
        }
        size_t q = s.find('?');
        while (q != std::string::npos) {
            size_t from = q + 1, amp = s.find('&', from);
            size_t to = amp == std::string::npos ? s.size() : amp;
            size_t eq = s.find('=', from);
            // An '=' at or past `to` belongs to a later parameter. Decoding the name first finds
            // "p%61ssword" as well.
            if (eq < to && percent_decoded(s.substr(from, eq - from)) == "password")
                out.emplace_back(at + eq + 1, at + to);
            q = amp;
        }
        return;
    }
    auto space = [&](size_t i) { return std::isspace(static_cast<unsigned char>(s[i])) != 0; };
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && space(i)) i++;
        size_t key = i;
        while (i < s.size() && s[i] != '=' && !space(i)) i++;
        std::string_view name = s.substr(key, i - key);
        while (i < s.size() && space(i)) i++;
        // Here i already stands at the next word or at the end, so the loop still moves forward.
        if (i >= s.size() || s[i] != '=') continue;  // libpq refuses it: the next word
        i++;
        while (i < s.size() && space(i)) i++;
        size_t value = i;
        if (i < s.size() && s[i] == '\'') {
            // A backslash takes the next character with it, so an escaped quote does not end the
            // value. The span includes both quotes; min keeps i inside the string when the closing
            // one is absent.
            for (i++; i < s.size() && s[i] != '\''; i++)
                if (s[i] == '\\') i++;
            i = std::min(i + 1, s.size());
        } else {
            // An escaped blank is part of the value. A backslash at the very end steps past the
            // string, hence the min below.
            for (; i < s.size() && !space(i); i++)
                if (s[i] == '\\') i++;
            i = std::min(i, s.size());
            if (name == "dbname") secret_spans(s.substr(value, i - value), at + value, out);
        }
        std::string key_name(name);
        // Makes the comparison blind to letter case, so the value of PASSWORD=x is found too.
        for (char& c : key_name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (key_name == "password") out.emplace_back(at + value, at + i);
    }
}

std::string without_secrets(std::string message, const std::string& conninfo) {
    Spans spans;
    secret_spans(conninfo, 0, spans);
    // libpq quotes what it cannot read, a password or the whole string:
    // each password goes, as written and as decoded.
    for (const auto& [from, to] : spans) {
        std::string raw = conninfo.substr(from, to - from);
        for (const std::string& secret : {raw, percent_decoded(raw)}) {
            // An empty string is found at every place, so the loop below would insert stars
            // without end.
            if (secret.empty()) continue;
            // The search goes on after the four stars; otherwise a password of "*" would be found
            // again in its own replacement, forever.
            for (size_t at = message.find(secret); at != std::string::npos;
                 at = message.find(secret, at + 4))
                message.replace(at, secret.size(), "****");
        }
    }
    return message;
}

}  // namespace

std::string shown_path(const std::string& path) {
    if (!is_postgres(path)) return path;
    Spans spans;
    secret_spans(path, 0, spans);
    std::string s = path;
    // From the last, so that the earlier places stay where they were.
    std::sort(spans.begin(), spans.end());
    // "host=db password=pw" has the span [17, 19) and becomes "host=db password=****". An empty
    // span is passed over, so no stars suggest a password where none was given.
    for (auto it = spans.rbegin(); it != spans.rend(); ++it)
        if (it->second > it->first) s.replace(it->first, it->second - it->first, "****");
    return s;
}

std::unique_ptr<Store> open_postgres(const std::string& conninfo, Access access, std::string& why) {
    if (!libpq_loaded(why)) return nullptr;
    // Defaults the sysop's string may override (it is expanded after them):
    // a server down or out of reach is given up within seconds, and a
    // lock or a statement that hangs does not hold the caller. Nor does a
    // network that goes away during the call: what is sent and not
    // acknowledged is given up after 10 s, and a server silent while an
    // answer is awaited is asked (keepalives) and given up as soon.
    const char* const defaults[][2] = {
        {"connect_timeout", "5"},
        {"application_name", "gazetron"},
        {"options", "-c lock_timeout=5000 -c statement_timeout=10000"},
        {"keepalives", "1"},
        {"keepalives_idle", "5"},
        {"keepalives_interval", "2"},
        {"keepalives_count", "3"},
        {"tcp_user_timeout", "10000"},
    };
    // Two parallel lists, each ended by a null pointer as libpq requires. They hold pointers only,
    // so `conninfo` has to outlive the connect call, which it does.
    std::vector<const char*> keys, values;
    for (const auto& d : defaults) {
        keys.push_back(d[0]);
        values.push_back(d[1]);
    }
    keys.push_back("dbname");
    values.push_back(conninfo.c_str());
    keys.push_back(nullptr);
    values.push_back(nullptr);
    // The final 1 makes libpq expand a connection string found in dbname. Without it the whole
    // string would be taken for a database name. The call returns once the connection is made or
    // has failed.
    PGconn* conn = pq.connectdb_params(keys.data(), values.data(), 1);
    if (conn == nullptr) {
        why = "out of memory";
        return nullptr;
    }
    // A failed connection is still an object to be freed, and its message belongs to it, so the
    // text is copied before finish.
    if (pq.status(conn) != CONNECTION_OK) {
        why = without_secrets(one_line(pq.error_message(conn)), conninfo);
        pq.finish(conn);
        return nullptr;
    }
    // From here the store owns the connection, so the early return below closes it as well.
    std::unique_ptr<PgStore> store(new PgStore(conn));
    if (!store->prepare(access, why)) {
        why = without_secrets(why, conninfo);
        return nullptr;
    }
    return store;
}

}  // namespace readstate
