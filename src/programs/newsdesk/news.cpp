// news.cpp - `gazetron --news`: the news items kept by command, so that no
// sysop has to edit the count, the titles and the pauses of gazetron.cfg and
// rename nwsfile<n> files by hand.
#include <dirent.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/charset/cp437.h"
#include "programs/newsdesk/door_folder.h"
#include "programs/newsdesk/news_change.h"
#include "programs/newsdesk/newsdesk.h"

namespace newsdesk {

namespace {

const char kUsage[] =
    "Usage: gazetron --news [--dir DIR] list\n"
    "       gazetron --news [--dir DIR] add TITLE FILE [--plain FILE] [--pause SECONDS]\n"
    "       gazetron --news [--dir DIR] remove N\n"
    "       gazetron --news [--dir DIR] move N M\n"
    "       gazetron --news [--dir DIR] title N TEXT\n"
    "       gazetron --news [--dir DIR] pause N SECONDS\n"
    "\n"
    "Keeps the news items of the door folder (the current directory, or DIR):\n"
    "gazetron.cfg and the nwsfile<n> files change together, or not at all.\n"
    "  list     the items: number, title, pause, files\n"
    "  add      a new last item; FILE becomes nwsfile<n>.ANS when --plain gives\n"
    "           the plain version (nwsfile<n>.ASC), else .ANS when it holds\n"
    "           escape codes and .ASC (which serves every caller) when not\n"
    "  remove   item N; the items after it move up one\n"
    "  move     item N to place M; the others close up\n"
    "  title    a new title for item N (UTF-8 is converted to CP437)\n"
    "  pause    a new pause for item N, in seconds\n"
    "Exit status: 0 done, 1 it could not be done (the folder is as it was),\n"
    "2 a usage error.\n";

int usage(const std::string& why) {
    std::fprintf(stderr, "gazetron --news: %s\n%s", why.c_str(), kUsage);
    return 2;
}

int failed(const std::string& why) {
    std::fprintf(stderr, "gazetron --news: %s\n", why.c_str());
    return 1;
}

// An item number or a count of seconds: digits only, within [lo, hi].
bool number_arg(const char* s, long lo, long hi, long& out) {
    if (s == nullptr || *s == '\0') return false;
    for (const char* p = s; *p; p++)
        if (*p < '0' || *p > '9') return false;
    if (std::strlen(s) > 6) return false;
    out = std::strtol(s, nullptr, 10);
    return out >= lo && out <= hi;
}

// The line end the file uses, for the lines a command adds.
std::string line_end(const Config& c) {
    for (const Line& l : c.lines)
        if (l.raw.size() >= 2 && l.raw.compare(l.raw.size() - 2, 2, "\r\n") == 0) return "\r\n";
    return c.lines.empty() ? "\r\n" : "\n";
}

// `raw` with its text replaced and its line end kept.
std::string relined(const std::string& raw, const std::string& text) {
    size_t end = raw.size();
    while (end > 0 && (raw[end - 1] == '\n' || raw[end - 1] == '\r')) end--;
    return text + raw.substr(end);
}

// The count line with only its number changed: "3 items" stays "N items".
std::string recounted(const std::string& raw, long count) {
    size_t at = 0;
    while (at < raw.size() && (raw[at] == ' ' || raw[at] == '\t')) at++;
    size_t end = at;
    if (end < raw.size() && (raw[end] == '+' || raw[end] == '-')) end++;
    while (end < raw.size() && raw[end] >= '0' && raw[end] <= '9') end++;
    return raw.substr(0, at) + std::to_string(count) + raw.substr(end);
}

// A title as the configuration keeps it: CP437 (UTF-8 converted), one
// line that the door does not cut. Empty with `error` set when it cannot be.
std::string title_text(const char* given, std::string& error) {
    error.clear();
    std::string t = given;
    std::string cp437 = door_text(t, utf8_text(t));
    for (unsigned char c : cp437)
        if (c < 0x20 || c == 0x7F) {
            // CP437's glyphs for those bytes (a smiley, a heart, a note...)
            // are typed as characters but are control bytes all the same.
            error =
                "a title is one line of text, without control characters (nor the symbols "
                "CP437 shows for them: smileys, card suits, musical notes...)";
            return "";
        }
    if (cp437.find_first_not_of(' ') == std::string::npos)
        error = "a title cannot be empty: the menu would show its number alone";
    if (cp437.size() > kMaxLine)
        error = "the title is " + std::to_string(cp437.size()) + " characters; the door keeps " +
                std::to_string(kMaxLine);
    return error.empty() ? cp437 : "";
}

// The existing files of item `n` in the folder, any case: every name the
// door could find for it.
std::vector<std::string> item_names(int n) {
    std::vector<std::string> names;
    DIR* d = opendir(".");
    if (d == nullptr) return names;
    std::string ans = item_file(n, true), asc = item_file(n, false);
    while (dirent* e = readdir(d))
        if (strcasecmp(e->d_name, ans.c_str()) == 0 || strcasecmp(e->d_name, asc.c_str()) == 0)
            names.push_back(e->d_name);
    closedir(d);
    return names;
}

// The file the door shows for item `n` in mode `ansi` ("" when none).
std::string source(int n, bool ansi) {
    std::string want = item_file(n, ansi);
    std::string found = find_name(want);
    return exists(want) ? found : "";
}

// The change that puts old item order[k] (1-based; 0 for none) at place
// k + 1, for the places from `first` on; `config` is the new file.
NewsChange renumbered(const std::vector<int>& order, int first, int old_count,
                      const std::string& config) {
    NewsChange change;
    change.config = config;
    std::set<std::string> kept;
    for (int k = first; k <= static_cast<int>(order.size()); k++) {
        int from = order[static_cast<size_t>(k - 1)];
        for (bool ansi : {true, false}) {
            std::string src = source(from, ansi);
            std::string name = item_file(k, ansi);
            if (src.empty()) continue;
            if (from == k) {
                kept.insert(src);
                continue;
            }
            change.puts.push_back({name, src});
            kept.insert(name);
        }
    }
    // The old names of every place that changed, unless the new set has them.
    int last = std::max(old_count, static_cast<int>(order.size()));
    for (int k = first; k <= last && k <= kMaxItems; k++)
        for (const std::string& n : item_names(k))
            if (!kept.count(n)) change.removes.push_back(n);
    return change;
}

// The configuration's text with the item pairs in a new order: lines 1 and
// 2, then the pairs, then whatever followed the last item.
// A file's last line may lack its line end: moved up, it gets one, or it
// would run into the line after it.
std::string reordered(const Config& c, const std::vector<int>& order, long count) {
    const std::string eol = line_end(c);
    std::string out = recounted(c.lines[0].raw, count) + c.lines[1].raw;
    auto put = [&](const std::string& raw) {
        if (!out.empty() && out.back() != '\n') out += eol;
        out += raw;
    };
    for (int from : order) {
        const Item& item = c.items[static_cast<size_t>(from - 1)];
        put(c.lines[static_cast<size_t>(item.title_line)].raw);
        put(c.lines[static_cast<size_t>(item.pause_line)].raw);
    }
    for (size_t i = 2 + 2 * c.items.size(); i < c.lines.size(); i++) put(c.lines[i].raw);
    return out + c.after;
}

// The new configuration is written as gazetron.cfg: one the folder has
// under another case (GAZETRON.CFG, from a DOS copy) goes with the change,
// or it would stay beside the new one for the sysop to edit in vain.
NewsChange& replacing_other_case(NewsChange& change) {
    std::string found = find_name(kConfig);
    if (found != kConfig) change.removes.push_back(found);
    return change;
}

int list(const Config& c) {
    if (c.items.empty()) std::printf("No news items.\n");
    bool utf8 = terminal_takes_utf8();
    for (size_t i = 0; i < c.items.size(); i++) {
        int n = c.items[i].number;
        std::string title;
        for (unsigned char ch : c.title(i))
            title += utf8 ? std::string(pc::charset::cp437_utf8(ch))
                          : std::string(1, pc::charset::cp437_ascii(ch));
        std::string files;
        for (bool ansi : {true, false}) {
            std::string s = source(n, ansi);
            if (!s.empty() && files.find(s) == std::string::npos)
                files += (files.empty() ? "" : ", ") + s;
        }
        std::printf("%d  %s\n   pause %ld s; %s\n", n, title.c_str(), c.pause(i),
                    files.empty() ? "no file" : files.c_str());
    }
    return 0;
}

}  // namespace

int news_command(int argc, char** argv) {
    int at = 2;
    const char* dir = nullptr;
    if (at + 1 < argc && std::strcmp(argv[at], "--dir") == 0) {
        dir = argv[at + 1];
        at += 2;
    }
    if (at >= argc) return usage("which command? list, add, remove, move, title or pause");
    std::string cmd = argv[at++];
    if (cmd == "-h" || cmd == "--help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    std::vector<const char*> args(argv + at, argv + argc);
    // The files `add` names are where the sysop typed them, not in DIR.
    std::string typed_in;
    if (char* cwd = getcwd(nullptr, 0)) {
        typed_in = cwd;
        std::free(cwd);
    }
    auto where_typed = [&typed_in](const char* name) {
        std::string s = name;
        return s.empty() || s[0] == '/' || typed_in.empty() ? s : typed_in + "/" + s;
    };
    if (dir != nullptr && chdir(dir) != 0)
        return usage(std::string("cannot enter ") + dir + ": " + std::strerror(errno));

    FolderLock lock;
    if (!lock.held())
        return failed(std::string("cannot lock the door folder: ") + std::strerror(errno));
    std::string error;
    if (!finish_pending_change(error))
        return failed("a change a stopped command left cannot be finished: " + error);

    // A change is a new gazetron.cfg renamed into place: over a symbolic
    // link it would put a file where the link was, and whatever else reads
    // the link's target would no longer see the news change.
    char target[4096];
    ssize_t length = readlink(find_name(kConfig).c_str(), target, sizeof target - 1);
    if (length >= 0 && cmd != "list") {
        target[length] = '\0';
        return failed(find_name(kConfig) + " is a symbolic link to " + target +
                      ": a change would replace the link with a file of its own. Put the "
                      "file itself in the door folder, or edit the one it points to");
    }
    auto bytes = read_file(find_name(kConfig), error);
    if (!bytes) {
        if (cmd != "add" || exists(kConfig)) return failed("cannot read gazetron.cfg: " + error);
        bytes = "";
        error.clear();
    }
    Config c = parse_config(*bytes);
    // A configuration written in UTF-8 is kept in CP437 from the first
    // change on, as the door reads it: a CP437 title beside UTF-8 ones
    // would make the door read them all as CP437.
    if (c.utf8 && cmd != "list") c = parse_config(cp437_bytes(*bytes));
    if (cmd == "list") {
        if (!args.empty()) return usage("list takes nothing more");
        return list(c);
    }
    // The commands rewrite items by their lines; a file whose count and
    // lines disagree would be made worse.
    long count = c.count;
    if (!c.lines.empty() && (count < 0 || count > kMaxItems ||
                             (count > 0 && (c.items.empty() || c.items.back().pause_line < 0))))
        return failed("gazetron.cfg's count (" + std::to_string(count) +
                      ") does not match its title and pause lines: see gazetron --check");
    if (c.lines.size() == 1) return failed("gazetron.cfg has no flag line: see gazetron --check");
    int n = static_cast<int>(c.items.size());
    std::vector<int> order;
    for (int i = 1; i <= n; i++) order.push_back(i);
    std::string eol = line_end(c);

    if (cmd == "add") {
        if (args.size() < 2) return usage("add needs a TITLE and a FILE");
        const char* plain = nullptr;
        long pause = 0;
        for (size_t i = 2; i < args.size(); i++) {
            if (std::strcmp(args[i], "--plain") == 0 && i + 1 < args.size())
                plain = args[++i];
            else if (std::strcmp(args[i], "--pause") == 0 && i + 1 < args.size()) {
                if (!number_arg(args[++i], 0, 32767, pause))
                    return usage(std::string("a pause is whole seconds, 0 to 32767, not ") +
                                 args[i]);
            } else
                return usage(std::string("unexpected '") + args[i] + "'");
        }
        if (n >= kMaxItems)
            return failed("the menu has 9 items, as many as callers can pick with one digit key");
        std::string title = title_text(args[0], error);
        if (title.empty()) return failed(error);
        std::string ansi_from = where_typed(args[1]), plain_from = plain ? where_typed(plain) : "";
        // Read a piece at a time: a draft may be larger than memory.
        bool escapes = false;
        if (!scan_file(ansi_from, '\x1b', escapes, error))
            return failed("cannot read " + ansi_from + ": " + error);
        bool unused = false;
        if (plain && !scan_file(plain_from, '\x1b', unused, error))
            return failed("cannot read " + plain_from + ": " + error);
        if (!plain && !escapes) std::swap(ansi_from, plain_from);
        int k = n + 1;
        std::string config;
        if (c.lines.empty()) {
            config = "1" + eol + "A1" + eol;
            std::fprintf(stderr,
                         "gazetron --news: a new gazetron.cfg clears flag A1 once a caller has "
                         "read everything; change its line 2 for another\n");
        } else {
            config = recounted(c.lines[0].raw, k) + c.lines[1].raw;
            for (int i = 0; i < n; i++)
                for (int l : {c.items[static_cast<size_t>(i)].title_line,
                              c.items[static_cast<size_t>(i)].pause_line})
                    config += c.lines[static_cast<size_t>(l)].raw;
            // A last line without its line end gets one before the new item.
            if (!config.empty() && config.back() != '\n') config += eol;
        }
        config += title + eol + std::to_string(pause) + eol;
        for (size_t i = 2 + 2 * c.items.size(); i < c.lines.size(); i++) config += c.lines[i].raw;
        config += c.after;
        NewsChange change;
        change.config = config;
        if (!ansi_from.empty()) change.puts.push_back({item_file(k, true), ansi_from, true});
        if (!plain_from.empty()) change.puts.push_back({item_file(k, false), plain_from, true});
        std::set<std::string> kept;
        for (const auto& p : change.puts) kept.insert(p.name);
        for (const std::string& old : item_names(k))
            if (!kept.count(old)) change.removes.push_back(old);
        if (!apply_change(replacing_other_case(change), error)) return failed(error);
        std::printf("Added item %d.\n", k);
        if (plain_from.empty())
            std::printf(
                "Callers without ANSI graphics see nothing of it: give them a plain "
                "version with --plain FILE, or add the item as plain text.\n");
        return 0;
    }

    long a = 0, b = 0;
    if (args.empty() || !number_arg(args[0], 1, kMaxItems, a) || a > n)
        return usage(args.empty() ? cmd + " needs an item number"
                                  : std::string("there is no item ") + args[0] +
                                        " (gazetron.cfg has " + std::to_string(n) + ")");
    const Item& item = c.items[static_cast<size_t>(a - 1)];
    NewsChange change;
    if (cmd == "remove") {
        if (args.size() != 1) return usage("remove takes one item number");
        order.erase(order.begin() + (a - 1));
        change = renumbered(order, static_cast<int>(a), n, reordered(c, order, n - 1));
    } else if (cmd == "move") {
        if (args.size() != 2 || !number_arg(args[1], 1, n, b))
            return usage("move takes an item number and the place to move it to, 1 to " +
                         std::to_string(n));
        order.erase(order.begin() + (a - 1));
        order.insert(order.begin() + (b - 1), static_cast<int>(a));
        change = renumbered(order, static_cast<int>(std::min(a, b)), n, reordered(c, order, n));
    } else if (cmd == "title" || cmd == "pause") {
        if (args.size() != 2) return usage(cmd + " takes an item number and its new " + cmd);
        std::string text;
        if (cmd == "title") {
            text = title_text(args[1], error);
            if (text.empty()) return failed(error);
        } else {
            long pause = 0;
            if (!number_arg(args[1], 0, 32767, pause))
                return usage(std::string("a pause is whole seconds, 0 to 32767, not ") + args[1]);
            text = std::to_string(pause);
        }
        Config edited = c;
        Line& line =
            edited.lines[static_cast<size_t>(cmd == "title" ? item.title_line : item.pause_line)];
        line.raw = relined(line.raw, text);
        change.config = edited.bytes();
    } else {
        return usage("unknown command '" + cmd + "'");
    }
    if (!apply_change(replacing_other_case(change), error)) return failed(error);
    if (cmd == "remove") std::printf("Removed item %ld; %d left.\n", a, n - 1);
    if (cmd == "move") std::printf("Moved item %ld to %ld.\n", a, b);
    return 0;
}

}  // namespace newsdesk
