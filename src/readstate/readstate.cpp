// readstate.cpp - the run's read state: which store, which caller, which marks.
#include "readstate/readstate.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "platform/host/dosname.h"
#include "platform/host/settings.h"
#include "platform/pc/pc.h"
#include "store.h"

namespace {

// The run's read state, from readstate_open to the end of the run.
struct Run {
    bool own = false;                         // the door keeps its own read state
    bool exitinfo = false;                    // the BBS's exit-information file is there
    std::string path;                         // the database, as the sysop is told it
    std::unique_ptr<readstate::Store> store;  // null once it failed
    std::string bbs, user;
    long number = 0;
    int node = 0;
    std::vector<std::string> read;  // the hashes of the caller's marks, as the run began
};

Run run;

// Tells the sysop, once a run, that the store is out of use, and why.
void give_up(const std::string& why, const char* then) {
    dos_report("read-state database %s: %s; %s", readstate::shown_path(run.path).c_str(),
               why.c_str(), then);
    run.store.reset();
}

const char kServedAsNew[] = "this call is served as if nothing had been read";

}  // namespace

int readstate_open(const char* exitinfo, const char* bbs, const char* user, long number, int node) {
    const char* env = pc::value_or_null(pc::settings().state);
    if (env != nullptr && std::strcmp(env, "off") == 0) return 0;
    struct stat st {};
    std::string host;
    run.exitinfo = pc::stat_dos_name(exitinfo, false, host, st);
    if (run.exitinfo && (env == nullptr || *env == '\0')) return 0;

    run.own = true;
    run.bbs = bbs;
    run.user = user;
    run.number = number;
    run.node = node;
    run.path = readstate::database_path();
    if (run.path[0] != '/' && !readstate::is_postgres(run.path)) {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd) != nullptr) run.path = std::string(cwd) + "/" + run.path;
    }
    std::string why;
    run.store = readstate::Store::open(run.path, readstate::Access::kCreate, why);
    if (!run.store) {
        give_up(why, kServedAsNew);
        return 1;
    }
    if (!run.store->begin_call(readstate::board_key(), readstate::caller_id(number, user), run.bbs,
                               run.user, run.read, why)) {
        run.read.clear();
        give_up(why, kServedAsNew);
    }
    return 1;
}

const char* readstate_board(void) {
    const char* env = pc::value_or_null(pc::settings().bbs);
    return env != nullptr && *env != '\0' ? env : nullptr;
}

int readstate_isread(int item, const char* file, const char* fallback) {
    (void)item;
    if (!run.own || !run.store) return 0;
    std::string shown;
    std::string hash = readstate::content_hash(file, fallback, shown);
    if (hash == "missing") return 0;
    // By content alone: the sysop may have given the item another number
    // since, and what the caller read is what they read.
    for (const std::string& h : run.read)
        if (h == hash) return 1;
    return 0;
}

void readstate_mark(int item, const char* file, const char* fallback, const char* other,
                    const char* other_fallback) {
    if (!run.own || !run.store) return;
    std::string shown, why;
    std::vector<std::pair<std::string, std::string>> files;
    std::string hash = readstate::content_hash(file, fallback, shown);
    if (hash == "missing") return;
    files.emplace_back(shown, hash);
    hash = readstate::content_hash(other, other_fallback, shown);
    // The other mode may fall back to this very file.
    if (hash != "missing" && shown != files[0].first) files.emplace_back(shown, hash);
    if (!run.store->record(item, files, why))
        give_up("cannot record item " + std::to_string(item) + ": " + why,
                "nothing more is recorded this call");
}

int readstate_exitinfo(void) {
    return run.exitinfo ? 1 : 0;
}

void readstate_complete(void) {
    if (!run.own) return;
    // A caller with nothing new has recorded nothing: the call is noted
    // now, after the line they were waiting for.
    std::string why;
    if (run.store && !run.store->note_call(why))
        give_up("cannot note the call: " + why, "what was read is recorded");
    // Closed before the program runs, which may look at it: the last close
    // folds the write-ahead log back into the database file.
    run.store.reset();
    const char* line = pc::value_or_null(pc::settings().on_complete);
    if (line == nullptr || *line == '\0') return;
    std::vector<std::string> words;
    if (!readstate::split_words(line, words, why)) {
        dos_report("GAZETRON_ON_COMPLETE is not run: %s", why.c_str());
        return;
    }
    std::string output;
    std::string how = readstate::run_command(words,
                                             {{"GAZETRON_USER", run.user},
                                              {"GAZETRON_BBS", run.bbs},
                                              {"GAZETRON_NODE", std::to_string(run.node)}},
                                             output);
    // What the program wrote is the sysop's, line by line.
    size_t at = 0;
    while (at < output.size()) {
        size_t end = output.find('\n', at);
        if (end == std::string::npos) end = output.size();
        std::string piece = output.substr(at, end - at);
        if (!piece.empty() && piece.back() == '\r') piece.pop_back();
        if (!piece.empty()) dos_report("%s: %s", words[0].c_str(), piece.c_str());
        at = end + 1;
    }
    dos_report("GAZETRON_ON_COMPLETE %s for %s: %s", words[0].c_str(), run.user.c_str(),
               how.c_str());
}
