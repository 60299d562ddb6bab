// usage.cpp - the program's help and version texts.
#include "usage.h"

#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#ifndef GAZETRON_VERSION
// A build without a version of its own prints "gazetron 0". A replacement must be a quoted string
// literal, since kVersion joins it to its neighbours at compile time.
#define GAZETRON_VERSION "0"
#endif
// Where the install puts the program and the guide: the full place it was
// configured for, and both relative to the install's prefix.
#ifndef GAZETRON_DOCDIR
#define GAZETRON_DOCDIR "/usr/share/doc/gazetron"
#endif
#ifndef GAZETRON_BINDIR_REL
// No slash at either end: program_file puts one in front and compares the result with the end of a
// directory path that has none behind it.
#define GAZETRON_BINDIR_REL "bin"
#endif
#ifndef GAZETRON_DOCDIR_REL
#define GAZETRON_DOCDIR_REL "share/doc/gazetron"
#endif

namespace {

// Print_info adds the manual and guide line after the closing blank line, because the guide's path
// is known only at run time. The exit codes 64 and 74 are written out here by hand and must stay
// in step with the enum in usage.h.
const char kHelp[] =
    "Usage: gazetron [--console SOCKET] DROP\n"
    "       gazetron --attach SOCKET\n"
    "       gazetron --state [PATH] list | stats | check | forget NAME | forget --all\n"
    "       gazetron --check [--dir DIR]\n"
    "       gazetron --preview [ITEM] [--ansi|--plain] [--name NAME] [--bbs NAME]\n"
    "       gazetron --news list | add TITLE FILE | remove N | move N M | ...\n"
    "       gazetron --example DIR\n"
    "       gazetron -h | --help | --version\n"
    "\n"
    "A news door: shows the caller the news items that gazetron.cfg in the\n"
    "current directory lists, and once every item is read clears the user flag\n"
    "it names in the EXITINFO.BBS beside the drop file. The BBS starts it in the\n"
    "door's own directory with the node's drop-file directory as its argument.\n"
    "\n"
    "  DROP              the drop-file directory, with or without its separator\n"
    "                    (the newest of DORINFO1.DEF, DOOR32.SYS, DOOR.SYS,\n"
    "                    DORINFO<n>.DEF), or the drop file itself\n"
    "  --console SOCKET  offer the local console on a Unix socket for --attach\n"
    "  --attach SOCKET   show and drive the console of the door at SOCKET\n"
    "  --state ...       list, count, check or forget what callers have read, where\n"
    "                    the BBS keeps no EXITINFO.BBS (gazetron --state --help)\n"
    "  --check           name the faults of the door folder's configuration and\n"
    "                    news files that a caller would meet; changes nothing\n"
    "  --preview ...     show the menu or an item here as a caller gets it, and\n"
    "                    record nothing (gazetron --preview --help)\n"
    "  --news ...        list, add, remove, move, retitle or re-pause news items:\n"
    "                    gazetron.cfg and the files change together\n"
    "                    (gazetron --news --help)\n"
    "  --example DIR     copy the example node to the new folder DIR to try it\n"
    "  -h, --help        show this text\n"
    "  --version         show the version\n"
    "\n"
    "Environment:\n"
    "  FOSSIL_COMn       what stands behind port COMn: a serial device,\n"
    "                    listen:HOST:PORT, connect:HOST:PORT, fd:N or stdio; then\n"
    "                    ,telnet and/or ,utf8 for the caller's terminal. Unset:\n"
    "                    DOOR32.SYS's descriptor, else standard input and output\n"
    "                    when they are a connection (no device is guessed)\n"
    "  GAZETRON_CONSOLE  the console socket, as --console\n"
    "  GAZETRON_LOG      a file for the console's transcript and the lines for the\n"
    "                    sysop, off, or syslog (the lines to the system log)\n"
    "  GAZETRON_SHELL    on (or the shell's path): Alt+J opens a shell from the\n"
    "                    terminal keyboard; unset it does not (an attached\n"
    "                    console always may)\n"
    "  GAZETRON_STATE    the read-state database (default gazetron.db), or off\n"
    "  GAZETRON_ON_COMPLETE  a program to run once a caller has read everything\n"
    "  GAZETRON_NEWS_CHARSET  cp437, utf8 or auto (the default): how news files\n"
    "                    and titles are read; UTF-8 is converted to CP437\n"
    "  COMSPEC, SHELL    the sysop's shell (Alt+J); else /bin/sh\n"
    "  TERM              the sysop's terminal type (one terminfo lacks is drawn as\n"
    "                    an xterm; dumb gets plain text)\n"
    "  LC_ALL, LC_CTYPE, LANG  a UTF-8 locale gets the PC's glyphs in UTF-8, any\n"
    "                    other ASCII look-alikes\n"
    "  GAZETRON_CHARSET  utf8 or ascii: the sysop's terminal takes that, whatever\n"
    "                    the locale says\n"
    "\n"
    "Exit status (a BBS tests it as \"errorlevel N or more\"):\n"
    "  0   every item read, or the time limit reached, or the configuration or\n"
    "      EXITINFO.BBS could not be used (standard error says why)\n"
    "  1   the caller hung up, the sysop hung up (Alt+H), or the door was told to\n"
    "      end (SIGTERM, SIGHUP)\n"
    "  2   the caller was idle for 241 seconds\n"
    "  3   the caller's port could not be used\n"
    "  64  an unknown option; 74 this text could not be written\n"
    "\n"
    "Keys for the sysop: Alt+C chat, Alt+J shell, Alt+H hang up, Up and Down give\n"
    "or take a minute. A call ends when every item has been read.\n"
    "\n";

// The directory of this very program, resolved.
std::string own_dir() {
    char self[PATH_MAX];
    // The link leads to the program's real place even when it was started through PATH or a
    // symbolic link. readlink writes no terminating zero, so the string below is built from the
    // count n.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "";
    std::string dir(self, static_cast<size_t>(n));
    // Cuts the last slash and the name: /usr/bin/gazetron becomes /usr/bin. The link's text is an
    // absolute path, so there is a slash to find.
    dir.erase(dir.rfind('/'));
    return dir;
}

// The source tree of the build tree `dir`, from its CMakeCache.txt; "" when
// `dir` is no build tree of this program.
std::string source_tree(const std::string& dir) {
    FILE* cache = std::fopen((dir + "/CMakeCache.txt").c_str(), "r");
    if (cache == nullptr) return "";
    // CMake writes this entry for a project called gazetron; renaming the project there means
    // changing the key here. With the "=" in the key, what follows it is the bare path.
    const std::string key = "gazetron_SOURCE_DIR:STATIC=";
    std::string found;
    // getline allocates this buffer, enlarges it as needed and reuses it for each line, so one
    // free after the loop is enough.
    char* line = nullptr;
    size_t cap = 0;
    ssize_t n;
    // Stops at the first entry with a value. A count above zero also means the line is not empty,
    // which text.back() needs.
    while (found.empty() && (n = getline(&line, &cap, cache)) > 0) {
        std::string_view text(line, static_cast<size_t>(n));
        if (text.back() == '\n') text.remove_suffix(1);
        // The assignment copies the path out of the line buffer, so it outlives the free below.
        if (text.substr(0, key.size()) == key) found = text.substr(key.size());
    }
    std::free(line);
    std::fclose(cache);
    return found;
}

const char kVersion[] = "gazetron " GAZETRON_VERSION "\n";

}  // namespace

// A file of the install beside this very program: the package puts it under
// /usr and `cmake --install --prefix DIR` under DIR, whatever prefix the
// build was configured with. The program of a build tree (a CMakeCache.txt
// beside it) names the source tree's file; anything else the configured
// place.
std::string program_file(const char* under_prefix, const char* configured, const char* in_source) {
    std::string dir = own_dir();
    // The build tree is tested first, so one whose own directory ends in /bin still gets the
    // source tree's file.
    std::string source = source_tree(dir);
    // Returned without a look at whether the file exists; example_command does that for itself.
    if (!source.empty()) return source + "/" + in_source;
    const std::string bin = "/" GAZETRON_BINDIR_REL;
    // With dir "/opt/gz/bin" and bin "/bin", 11 > 4 and the last four characters match, so the
    // prefix is "/opt/gz" and under_prefix is looked for below it. The size test comes first
    // because the subtraction would wrap round on a shorter dir, such as the empty one own_dir
    // returns on failure. The slash in bin keeps "/opt/sbin" from matching.
    if (dir.size() > bin.size() && dir.compare(dir.size() - bin.size(), bin.size(), bin) == 0) {
        std::string here = dir.substr(0, dir.size() - bin.size()) + "/" + under_prefix;
        // A program moved or copied into some other bin directory without its files falls through
        // to the configured place.
        if (access(here.c_str(), F_OK) == 0) return here;
    }
    return configured;
}

namespace {

std::string guide_path() {
    return program_file(GAZETRON_DOCDIR_REL "/sysop-guide.md", GAZETRON_DOCDIR "/sysop-guide.md",
                        "docs/sysop-guide.md");
}

}  // namespace

// Whole words only. The main function asks this before it boots the PC, so help and version need
// no port or drop file.
bool is_info_option(const char* arg) {
    return std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0 ||
           std::strcmp(arg, "--version") == 0;
}

// A text that did not reach its reader whole says so: a script that reads
// the version must not take half of it, or none, for an answer.
int print_info(const char* arg) {
    std::string text = kVersion;
    if (std::strcmp(arg, "--version") != 0)
        text = kHelp + ("Manual: man gazetron. Guide: " + guide_path() + "\n");
    bool ok = std::fputs(text.c_str(), stdout) >= 0;
    // Output to a pipe or file may only sit in the buffer after fputs, so a full disk can show
    // first at the flush. The flush stands left of && so that it runs even when fputs has failed.
    ok = std::fflush(stdout) == 0 && ok;
    if (ok) return 0;
    std::perror("gazetron: cannot write to standard output");
    return EXIT_IOERROR;
}

bool looks_like_option(const char* arg) {
    // An empty argument stops at the first test, and "-" at the second.
    return arg[0] == '-' && arg[1] != '\0';
}

bool console_path_missing(int argc, char** argv) {
    // Reads argv[1] unasked, so the caller must have checked that argc is at least 2. Missing
    // means "--console" as the last word, "--console" before an empty word, or "--console=" with
    // nothing behind it; "--console=/tmp/s" passes.
    if (std::strcmp(argv[1], "--console") == 0) return argc < 3 || argv[2][0] == '\0';
    return std::strcmp(argv[1], "--console=") == 0;
}
