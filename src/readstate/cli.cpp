// cli.cpp - the sysop's look at the read state: list, forget.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/charset/cp437.h"
#include "platform/charset/utf8_rules.h"
#include "platform/pc/pc.h"
#include "readstate/readstate.h"
#include "store.h"

namespace {

// Exit codes of the command, as grep has them: 0 done, 1 nobody of that
// name, 2 a usage error or a database that cannot be used.
constexpr int kDone = 0, kNobody = 1, kTrouble = 2;

const char kUsage[] =
    "Usage: gazetron --state [PATH] list\n"
    "       gazetron --state [PATH] forget NAME\n"
    "       gazetron --state [PATH] forget --all\n"
    "\n"
    "Shows or clears which news items each caller has read, in the door's own\n"
    "read-state database: PATH, else $GAZETRON_STATE, else gazetron.db in the\n"
    "current directory. Run it in the door's directory, so that `list` can tell\n"
    "whether what a caller read is still the item's current content.\n"
    "Exit status: 0 done, 1 no caller of that name, 2 usage or database error.\n";

// A name or text from a drop file, safe to show on the sysop's terminal and
// readable there: well-formed UTF-8 stays, other bytes above 7Fh are CP437
// (the drop files of DOS-era BBSes), controls show as '?'.
std::string shown(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
        uint8_t b = static_cast<uint8_t>(s[i]);
        if (b < 0x80) {
            out += b < 0x20 || b == 0x7F ? '?' : static_cast<char>(b);
            i++;
            continue;
        }
        size_t n = pc::console::utf8_length(b);
        size_t k = 1;
        while (n > 1 && k < n && i + k < s.size() &&
               pc::console::utf8_continues(b, k, static_cast<uint8_t>(s[i + k])))
            k++;
        if (n > 1 && k == n) {
            out.append(s, i, n);
            i += n;
        } else {
            pc::console::append_cp437_utf8(out, b);
            i++;
        }
    }
    return out;
}

int list(readstate::Store& store, const std::string& path) {
    std::vector<readstate::Mark> marks;
    std::string why;
    if (!store.all(marks, why)) {
        dos_report("read-state database %s: %s", path.c_str(), why.c_str());
        return kTrouble;
    }
    if (marks.empty()) std::printf("No caller has read anything yet.\n");
    std::string caller;
    for (const readstate::Mark& m : marks) {
        std::string who = readstate::caller_key(m.bbs) + '\n' + readstate::caller_key(m.name);
        if (who != caller) {
            caller = who;
            std::printf("%s (%s)\n", shown(m.name).c_str(), shown(m.bbs).c_str());
        }
        std::string now_shown;
        std::string now = readstate::content_hash(m.file.c_str(), nullptr, now_shown);
        const char* state = now == m.hash      ? "current"
                            : now == "missing" ? "file gone"
                                               : "changed since";
        std::printf("  item %d  %-14s read %s UTC  %s\n", m.item, shown(m.file).c_str(),
                    m.read_at.c_str(), state);
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        dos_report("cannot write the list: %s", std::strerror(errno));
        return kTrouble;
    }
    return kDone;
}

int forget(readstate::Store& store, const std::string& path, const std::string* name) {
    std::string why;
    long removed = store.forget(name, why);
    if (removed < 0) {
        dos_report("read-state database %s: %s", path.c_str(), why.c_str());
        return kTrouble;
    }
    if (name != nullptr && removed == 0) {
        dos_report("no caller named '%s' in %s", name->c_str(), path.c_str());
        return kNobody;
    }
    if (name != nullptr)
        std::printf("Forgot %s: %ld read item%s.\n", shown(*name).c_str(), removed,
                    removed == 1 ? "" : "s");
    else
        std::printf("Forgot every caller: %ld read item%s.\n", removed, removed == 1 ? "" : "s");
    return std::fflush(stdout) == 0 ? kDone : kTrouble;
}

}  // namespace

int readstate_command(int argc, char* argv[]) {
    std::vector<std::string> args(argv + 2, argv + argc);
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        std::fputs(kUsage, stdout);
        return std::fflush(stdout) == 0 ? kDone : kTrouble;
    }
    std::string path = readstate::database_path();
    if (!args.empty() && args[0] != "list" && args[0] != "forget") {
        path = args[0];
        args.erase(args.begin());
    }
    bool is_list = args.size() == 1 && args[0] == "list";
    bool is_forget = args.size() == 2 && args[0] == "forget";
    if (!is_list && !is_forget) {
        dos_report("--state wants list, forget NAME or forget --all (see gazetron --state --help)");
        return kTrouble;
    }
    std::string why;
    // The sysop's commands never make a database: a wrong path is an error.
    auto store = readstate::Store::open(path, false, why);
    if (!store) {
        dos_report("read-state database %s: %s", path.c_str(), why.c_str());
        return kTrouble;
    }
    if (is_list) return list(*store, path);
    if (args[1] == "--all") return forget(*store, path, nullptr);
    return forget(*store, path, &args[1]);
}
