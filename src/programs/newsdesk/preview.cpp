// preview.cpp - `gazetron --preview`: what a caller gets, on the sysop's
// terminal.
//
// The door itself runs, on a PC whose port COM1 is this terminal: the bytes
// shown are the caller's bytes, made by the same output path, in UTF-8 where
// the terminal takes it (as a caller's ,utf8 line gets them) and in CP437
// elsewhere. The keys typed here are the caller's, so Enter answers the
// prompts. The local console goes nowhere.
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "door/door.h"
#include "platform/machine/boot.h"
#include "programs/newsdesk/door_folder.h"
#include "programs/newsdesk/newsdesk.h"

namespace newsdesk {

namespace {

const char kUsage[] =
    "Usage: gazetron --preview [ITEM] [--ansi | --plain] [--name NAME] [--bbs NAME]\n"
    "                          [--pause] [--dir DIR]\n"
    "\n"
    "Shows the menu, or news item ITEM (1 to 9), exactly as a caller gets it:\n"
    "page by page, with the prompts (press Enter; Ctrl-C leaves), in ANSI (the\n"
    "default) or plain mode, for caller NAME of BBS NAME. Item pauses are waited\n"
    "only with --pause. Reads the door folder (the current directory, or DIR)\n"
    "and changes nothing: no read state, no EXITINFO.BBS, no completion program.\n";

int usage_error(const char* what, const char* arg) {
    std::fprintf(stderr, "gazetron --preview: %s%s%s\n%s", what, arg ? " " : "", arg ? arg : "",
                 kUsage);
    return 2;
}

// Whether standard input is at its end already (/dev/null, a file read
// through, a pipe whose writer is gone): the caller's line would hang up
// before the first byte, and the preview would show nothing.
bool input_at_end() {
    struct stat st {};
    if (isatty(STDIN_FILENO) || fstat(STDIN_FILENO, &st) != 0) return false;
    if (S_ISREG(st.st_mode)) return lseek(STDIN_FILENO, 0, SEEK_CUR) >= st.st_size;
    struct stat null {};
    if (S_ISCHR(st.st_mode))
        return stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) && null.st_rdev == st.st_rdev;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    int waiting = 0;
    return poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) &&
           ioctl(STDIN_FILENO, FIONREAD, &waiting) == 0 && waiting == 0;
}

}  // namespace

int preview_command(int argc, char** argv) {
    int item = 0;
    int ansi = 1, pauses = 0;
    const char* name = "A CALLER";
    const char* bbs = "YOUR BBS";
    const char* dir = nullptr;
    for (int i = 2; i < argc; i++) {
        const char* a = argv[i];
        bool more = i + 1 < argc;
        if (std::strcmp(a, "--ansi") == 0) {
            ansi = 1;
        } else if (std::strcmp(a, "--plain") == 0) {
            ansi = 0;
        } else if (std::strcmp(a, "--pause") == 0) {
            pauses = 1;
        } else if (std::strcmp(a, "--name") == 0 && more) {
            name = argv[++i];
        } else if (std::strcmp(a, "--bbs") == 0 && more) {
            bbs = argv[++i];
        } else if (std::strcmp(a, "--dir") == 0 && more) {
            dir = argv[++i];
        } else if (std::strcmp(a, "-h") == 0 || std::strcmp(a, "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a[0] >= '1' && a[0] <= '9' && a[1] == '\0' && item == 0) {
            item = a[0] - '0';
        } else {
            return usage_error("unexpected", a);
        }
    }
    if (dir != nullptr && chdir(dir) != 0) {
        std::fprintf(stderr, "gazetron --preview: cannot enter %s: %s\n", dir,
                     std::strerror(errno));
        return 2;
    }
    if (input_at_end()) {
        std::fprintf(stderr,
                     "gazetron --preview: standard input is empty: the preview is a call whose "
                     "line is this terminal, and its end is the caller hanging up. Run it on a "
                     "terminal (or pipe its output: gazetron --preview | less -R)\n");
        return 2;
    }
    // What the door would only tell its log: said here, before the PC
    // takes the terminal.
    std::string error;
    auto cfg = read_file(find_name(kConfig), error);
    if (!cfg) {
        std::fprintf(stderr, "gazetron --preview: cannot read gazetron.cfg: %s\n", error.c_str());
        return 1;
    }
    Config c = parse_config(*cfg);
    if (item > static_cast<int>(c.items.size())) {
        std::fprintf(stderr,
                     "gazetron --preview: gazetron.cfg lists %zu items: there is no item %d\n",
                     c.items.size(), item);
        return 2;
    }
    // A caller of this mode would see nothing of an item without a file:
    // said here, since the preview then shows nothing either.
    if (item > 0 && !exists(item_file(item, ansi != 0)) && !exists(item_file(item, false)))
        std::fprintf(stderr, "gazetron --preview: item %d has no %s file: a caller sees nothing\n",
                     item, ansi ? "ANSI or plain" : "plain");
    // The caller's line is this terminal; the sysop's picture, the console
    // socket and the sysop's log are not wanted.
    setenv("FOSSIL_COM1", terminal_takes_utf8() ? "stdio,utf8" : "stdio", 1);
    setenv("GAZETRON_LOG", "off", 1);
    unsetenv("GAZETRON_CONSOLE");
    // Names typed on a UTF-8 terminal are CP437 for the door, as a drop
    // file's would be.
    static std::string name437, bbs437;
    name437 = door_text(name, utf8_text(name));
    bbs437 = door_text(bbs, utf8_text(bbs));
    int pc_argc = 1;
    pc::boot_real(pc_argc, argv);
    PREVIEW(item, ansi, name437.c_str(), bbs437.c_str(), pauses);
}

}  // namespace newsdesk
