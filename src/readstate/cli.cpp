// cli.cpp - the sysop's look at the read state: list, stats, check, forget.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/charset/cp437.h"
#include "platform/charset/utf8_rules.h"
#include "platform/pc/pc.h"
#include "readstate/readstate.h"
#include "store.h"

namespace {

// Exit codes of the command, as grep has them: 0 done, 1 nobody of that
// name (or a check that found damage), 2 a usage error or a database that
// cannot be used.
constexpr int kDone = 0, kNobody = 1, kTrouble = 2;

const char kUsage[] =
    "Usage: gazetron --state [PATH] [--dir DIR] [--json] list\n"
    "       gazetron --state [PATH] [--dir DIR] [--json] stats\n"
    "       gazetron --state [PATH] check\n"
    "       gazetron --state [PATH] forget NAME | forget #NUMBER | forget --all\n"
    "\n"
    "Shows or clears which news items each caller has read, in the door's own\n"
    "read-state database: PATH, else $GAZETRON_STATE, else gazetron.db in the\n"
    "current directory. `list` gives one line per caller and item: the file the\n"
    "caller was shown, when, and whether it is still current, changed or gone;\n"
    "`stats` how many of the callers who have called since an item last changed\n"
    "have read it. The news files are looked for beside the database, or in DIR.\n"
    "`check` runs SQLite's integrity check. `forget` takes a name or a BBS user\n"
    "number. --json gives the list or the figures as JSON, for scripts.\n"
    "Exit status: 0 done, 1 no caller of that name or damage found, 2 usage or\n"
    "database error.\n";

// A name or text from a drop file, safe to show on the sysop's terminal and
// readable there: well-formed UTF-8 stays, other bytes above 7Fh are CP437
// (the drop files of DOS-era BBSes), control characters of every kind (C0,
// DEL, C1 also when UTF-8 encodes it) show as '?'.
std::string shown(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
        uint8_t b = static_cast<uint8_t>(s[i]);
        if (b < 0x80) {
            out += b < 0x20 || b == 0x7F ? '?' : static_cast<char>(b);
            i++;
            continue;
        }
        size_t n = pc::charset::utf8_length(b);
        size_t k = 1;
        while (n > 1 && k < n && i + k < s.size() &&
               pc::charset::utf8_continues(b, k, static_cast<uint8_t>(s[i + k])))
            k++;
        if (n > 1 && k == n) {
            // U+0080 to U+009F: C2 80 to C2 9F.
            if (b == 0xC2 && static_cast<uint8_t>(s[i + 1]) < 0xA0)
                out += '?';
            else
                out.append(s, i, n);
            i += n;
        } else {
            pc::charset::append_cp437_utf8(out, b);
            i++;
        }
    }
    return out;
}

// A JSON string of `s` as shown() has it, the '?' of controls aside: they
// are escaped instead.
std::string json(const std::string& s) {
    std::string out = "\"";
    for (char c : shown(s)) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// The absolute form of `path`, for messages.
std::string absolute(const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) return path;
    return std::string(cwd) + "/" + path;
}

// A file's modification time in the form the database keeps times in.
std::string utc(time_t t) {
    struct tm tm {};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

// Where the news files are, and what each of them holds now.
struct News {
    std::string dir;  // ends in '/'
    std::map<std::string, std::string> hashes;
    // The current hash of file `name` (a lower-case DOS name), "missing" if
    // it cannot be read.
    const std::string& hash(const std::string& name) {
        auto it = hashes.find(name);
        if (it != hashes.end()) return it->second;
        std::string ignored;
        return hashes[name] = readstate::content_hash((dir + name).c_str(), nullptr, ignored);
    }
};

const char* state_of(News& news, const readstate::Mark& m) {
    const std::string& now = news.hash(m.file);
    return now == m.hash ? "current" : now == "missing" ? "gone" : "changed";
}

bool flushed() {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        dos_report("cannot write to standard output: %s", std::strerror(errno));
        return false;
    }
    return true;
}

// Walks the marks one caller and item at a time: `each` gets the caller's
// first row of the item (their own file, latest first).
template <typename F>
void per_item(const std::vector<readstate::Mark>& marks, F each) {
    const readstate::Mark* last = nullptr;
    for (const readstate::Mark& m : marks) {
        bool same_caller = last && last->who == m.who && last->board == m.board &&
                           last->last_call == m.last_call && last->name == m.name;
        if (!(same_caller && last->item == m.item)) each(m, !same_caller);
        last = &m;
    }
}

int list(readstate::Store& store, const std::string& path, News& news, bool as_json) {
    std::vector<readstate::Mark> marks;
    std::string why;
    if (!store.all(marks, why)) {
        dos_report("read-state database %s: %s", path.c_str(), why.c_str());
        return kTrouble;
    }
    if (as_json) {
        std::printf("[");
        bool first = true;
        per_item(marks, [&](const readstate::Mark& m, bool) {
            std::printf(
                "%s\n {\"caller\": %s, \"name\": %s, \"bbs\": %s, \"board\": %s,"
                " \"last_call\": %s, \"item\": %d",
                first ? "" : ",", json(m.who).c_str(), json(m.name).c_str(), json(m.bbs).c_str(),
                json(m.board).c_str(), json(m.last_call).c_str(), m.item);
            if (m.item > 0)
                std::printf(", \"file\": %s, \"read_at\": %s, \"state\": \"%s\"",
                            json(m.file).c_str(), json(m.read_at).c_str(), state_of(news, m));
            std::printf("}");
            first = false;
        });
        std::printf("%s]\n", first ? "" : "\n");
        return flushed() ? kDone : kTrouble;
    }
    bool any = false;
    per_item(marks, [&](const readstate::Mark& m, bool new_caller) {
        if (new_caller) {
            std::string number = readstate::is_user_number(m.who) ? ", user " + m.who : "";
            std::string board = m.board.empty() ? "" : ", board " + shown(m.board);
            std::printf("%s (%s%s%s), last call %s UTC\n", shown(m.name).c_str(),
                        shown(m.bbs).c_str(), number.c_str(), board.c_str(), m.last_call.c_str());
        }
        if (m.item == 0) return;
        any = true;
        std::printf("  item %d  %-14s read %s UTC  %s\n", m.item, shown(m.file).c_str(),
                    m.read_at.c_str(), state_of(news, m));
    });
    if (!any) std::printf("No caller has read anything yet.\n");
    return flushed() ? kDone : kTrouble;
}

// Per item found in the news folder: of the callers who have called since
// its files last changed, how many have read it as it is now.
int stats(readstate::Store& store, const std::string& path, News& news, bool as_json) {
    std::vector<readstate::Mark> marks;
    std::string why;
    if (!store.all(marks, why)) {
        dos_report("read-state database %s: %s", path.c_str(), why.c_str());
        return kTrouble;
    }
    // Each caller once: their last call and the contents they have read.
    struct Caller {
        std::string last_call;
        std::set<std::string> hashes;
    };
    std::map<std::string, Caller> callers;
    for (const readstate::Mark& m : marks) {
        Caller& c = callers[m.board + '\n' + m.who + '\n' + m.last_call + '\n' + m.name];
        c.last_call = m.last_call;
        if (m.item > 0) c.hashes.insert(m.hash);
    }
    if (as_json) std::printf("[");
    bool first = true;
    for (int item = 1; item <= 9; item++) {
        std::vector<std::string> files;
        time_t changed = 0;
        for (const char* ext : {".ans", ".asc"}) {
            std::string name = "nwsfile" + std::to_string(item) + ext;
            if (news.hash(name) == "missing") continue;
            char host[4096];
            struct stat st {};
            if (dos_hostpath((news.dir + name).c_str(), host, sizeof host) != nullptr &&
                stat(host, &st) == 0 && st.st_mtime > changed)
                changed = st.st_mtime;
            files.push_back(name);
        }
        if (files.empty()) continue;
        std::string since = utc(changed);
        long called = 0, read = 0;
        for (const auto& [key, c] : callers) {
            if (c.last_call < since) continue;
            called++;
            for (const std::string& f : files)
                if (c.hashes.count(news.hash(f))) {
                    read++;
                    break;
                }
        }
        if (as_json)
            std::printf("%s\n {\"item\": %d, \"changed\": \"%s\", \"callers\": %ld, \"read\": %ld}",
                        first ? "" : ",", item, since.c_str(), called, read);
        else
            std::printf("item %d  changed %s UTC  read by %ld of the %ld caller%s since\n", item,
                        since.c_str(), read, called, called == 1 ? "" : "s");
        first = false;
    }
    if (as_json)
        std::printf("%s]\n", first ? "" : "\n");
    else if (first)
        std::printf("No news files in %s.\n", news.dir.c_str());
    return flushed() ? kDone : kTrouble;
}

int forget(readstate::Store& store, const std::string& path, const std::string* name) {
    std::string why;
    long callers = 0, items = 0;
    if (!store.forget(name, callers, items, why)) {
        dos_report("read-state database %s: %s", path.c_str(), why.c_str());
        return kTrouble;
    }
    if (name != nullptr && callers == 0) {
        dos_report("no caller named '%s' in %s", shown(*name).c_str(), path.c_str());
        return kNobody;
    }
    const char* s = items == 1 ? "" : "s";
    if (name != nullptr)
        std::printf("Forgot %s: %ld read item%s.\n", shown(*name).c_str(), items, s);
    else
        std::printf("Forgot every caller (%ld): %ld read item%s.\n", callers, items, s);
    return flushed() ? kDone : kTrouble;
}

int check(readstate::Store& store, const std::string& path) {
    std::string verdict, why;
    if (!store.check(verdict, why)) {
        dos_report("read-state database %s: %s", path.c_str(), why.c_str());
        return kTrouble;
    }
    if (verdict != "ok") {
        std::printf("%s: damaged: %s\n", path.c_str(), shown(verdict).c_str());
        return flushed() ? kNobody : kTrouble;
    }
    std::string about = store.about();
    if (about.empty())
        std::printf("%s: ok\n", path.c_str());
    else
        std::printf("%s: ok (%s)\n", path.c_str(), about.c_str());
    return flushed() ? kDone : kTrouble;
}

}  // namespace

int readstate_command(int argc, char* argv[]) {
    std::vector<std::string> args(argv + 2, argv + argc);
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        std::fputs(kUsage, stdout);
        return std::fflush(stdout) == 0 ? kDone : kTrouble;
    }
    std::string path = readstate::database_path();
    std::string dir;
    bool as_json = false;
    std::vector<std::string> words;
    bool named = false;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string& a = args[i];
        bool command_seen = !words.empty();
        if (!command_seen && a == "--json") {
            as_json = true;
        } else if (!command_seen && a == "--dir" && i + 1 < args.size()) {
            dir = args[++i];
        } else if (!command_seen && !named && a != "list" && a != "forget" && a != "check" &&
                   a != "stats") {
            path = a;
            named = true;
        } else {
            words.push_back(a);
        }
    }
    const std::string command = words.empty() ? "" : words[0];
    bool looks = (command == "list" || command == "stats") && words.size() == 1;
    bool checks = command == "check" && words.size() == 1;
    bool forgets = command == "forget" && words.size() == 2;
    if (!looks && !checks && !forgets) {
        dos_report(
            "--state wants list, stats, check, forget NAME or forget --all (see gazetron --state "
            "--help)");
        return kTrouble;
    }
    std::string where = readstate::is_postgres(path) ? readstate::shown_path(path) : absolute(path);
    if (!readstate::is_postgres(path)) path = where;
    std::string why;
    // The sysop's commands never make a database: a wrong path is an error.
    // Looking needs no write access, to the database or its folder.
    auto store = readstate::Store::open(
        path, forgets ? readstate::Access::kWrite : readstate::Access::kRead, why);
    if (!store) {
        dos_report("read-state database %s: %s", where.c_str(), why.c_str());
        return kTrouble;
    }
    if (checks) return check(*store, where);
    if (forgets) return forget(*store, where, words[1] == "--all" ? nullptr : &words[1]);
    News news;
    // A database on a server has no folder: the news are the current one's.
    if (!dir.empty())
        news.dir = absolute(dir);
    else if (readstate::is_postgres(path))
        news.dir = absolute(".");
    else
        news.dir = path.substr(0, path.rfind('/') + 1);
    if (news.dir.back() != '/') news.dir += '/';
    return command == "list" ? list(*store, where, news, as_json)
                             : stats(*store, where, news, as_json);
}
