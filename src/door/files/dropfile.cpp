// dropfile.cpp - finding the BBS's drop file, and DORINFO<n>.DEF.
#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "door/files/files.h"
#include "door/state.h"

// The drop-file formats the door reads.
enum { DROP_NONE, DROP_DORINFO, DROP_DOOR32, DROP_DOORSYS };

void COPYCUT(char* dst, const char* src, size_t n) {
    size_t len = std::strlen(src);
    if (len > n - 1) len = n - 1;
    std::memcpy(dst, src, len);
    dst[len] = '\0';
}

// A speed or limit above 16 bits must not turn into a slow line or a local
// run (115200 would wrap to 49664, 131072 to 0).
uint16_t NUMBER16(const char* s, int negative_is_zero) {
    long v = std::strtol(s, NULL, 10);
    if (v > 65535L) return 65535;
    if (v < 0 && negative_is_zero) return 0;
    return (uint16_t)v;
}

long USERNUMBER(const char* s) {
    while (*s == ' ' || *s == '\t') s++;
    const char* p = s;
    long v = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        if (v > (LONG_MAX - (*p - '0')) / 10) return 0;
        v = v * 10 + (*p - '0');
    }
    if (p == s) return 0;
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') p++;
    return *p == '\0' ? v : 0;
}

void CALLERNAME(const char* name, const char* alias) {
    if (name[0] != '\0')
        COPYCUT(username, name, sizeof username);
    else if (alias[0] != '\0')
        COPYCUT(username, alias, sizeof username);
}

char* STRIPCR(char* s) {
    size_t len = std::strlen(s);
    while (len > 0 && (s[len - 1] == '\n' || s[len - 1] == '\r')) s[--len] = '\0';
    return s;
}

char* READLINE(char* line, DOSFILE* fp) {
    int c = 0, n = 0, any = 0;
    while ((c = dos_fgetc(fp)) != -1) {
        any = 1;
        if (c == '\n') break;
        if (n < INFOLEN - 1) line[n++] = (char)c;
    }
    if (!any) return NULL;
    line[n] = '\0';
    return STRIPCR(line);
}

// Which drop file the last part of `name` names, without regard to case;
// for DORINFO<n>.DEF also its n (1-32767, written without leading zeros).
static int dropkind(const char* name, int* node) {
    const char* base = name;
    for (const char* p = name; *p != '\0'; p++)
        if (*p == '/' || *p == '\\') base = p + 1;
    if (strcasecmp(base, "DOOR32.SYS") == 0) return DROP_DOOR32;
    if (strcasecmp(base, "DOOR.SYS") == 0) return DROP_DOORSYS;
    if (strncasecmp(base, "DORINFO", 7) != 0) return DROP_NONE;
    const char* digits = base + 7;
    long n = 0;
    int count = 0;
    while (digits[count] >= '0' && digits[count] <= '9' && count < 6) {
        n = n * 10 + (digits[count] - '0');
        count++;
    }
    if (count == 0 || digits[0] == '0' || n > 32767 || strcasecmp(digits + count, ".DEF") != 0)
        return DROP_NONE;
    *node = (int)n;
    return DROP_DORINFO;
}

// Whether `name` is there and is no directory.
static int isfile(const char* name) {
    unsigned attrib = 0;
    return dos_getfileattr(name, &attrib) == 0 && !(attrib & FA_DIREC);
}

// `dir` and `name` joined into `out` (MAXPATH bytes); 0 when it does not fit.
static int joinname(char* out, const char* dir, const char* name) {
    int n = std::snprintf(out, MAXPATH, "%s%s", dir, name);
    return n > 0 && n < MAXPATH;
}

// A drop file seen in a directory: its name, kind, node, when it was last
// written, and its place in the order that breaks ties.
struct dropseen {
    char name[256];
    int kind, node;
    long long mtime;
    long rank;
};

// DORINFO1.DEF, DOOR32.SYS, DOOR.SYS, then DORINFO<n>.DEF by n.
static long droprank(int kind, int node) {
    if (kind == DROP_DORINFO && node == 1) return 0;
    if (kind == DROP_DOOR32) return 1;
    if (kind == DROP_DOORSYS) return 2;
    return 2 + node;
}

// "2 h 5 min", "40 s": how much older `older` is than `newer`.
static void agetext(char* out, size_t n, long long newer, long long older) {
    long long s = (newer - older) / 1000000000LL;
    if (s >= 86400)
        std::snprintf(out, n, "%lld d %lld h", s / 86400, s % 86400 / 3600);
    else if (s >= 3600)
        std::snprintf(out, n, "%lld h %lld min", s / 3600, s % 3600 / 60);
    else if (s >= 60)
        std::snprintf(out, n, "%lld min %lld s", s / 60, s % 60);
    else
        std::snprintf(out, n, "%lld s", s);
}

// The drop file inside directory `dir` (ending in a separator), into
// `name`: the one written last of DORINFO1.DEF, DOOR32.SYS, DOOR.SYS and
// DORINFO<n>.DEF, since a BBS may leave the files of earlier calls (and of
// other door types) behind; the order above breaks ties. With several the
// sysop is told which was used and how much older each other one is.
static int findindir(const char* dir, char* name) {
    enum { SHOWN = 6 };
    // The pattern is made in `name`, which takes the answer only once the
    // listing is done: one path buffer fewer on the stack.
    if (!joinname(name, dir, "DO*")) return DROP_NONE;
    struct ffblk f;
    struct dropseen best = {"", DROP_NONE, 0, 0, 0};
    struct dropseen others[SHOWN];
    int found = 0;
    for (int done = findfirst(name, &f, 0); done == 0; done = findnext(&f)) {
        struct dropseen d;
        d.kind = dropkind(f.ff_name, &d.node);
        if (d.kind == DROP_NONE) continue;
        COPYCUT(d.name, f.ff_name, sizeof d.name);
        // A directory that changes while it is read (other nodes' doors at
        // work) may show an entry twice.
        int seen = found > 0 && std::strcmp(best.name, d.name) == 0;
        for (int i = 0; i < found - 1 && i < SHOWN && !seen; i++)
            seen = std::strcmp(others[i].name, d.name) == 0;
        if (seen) continue;
        d.mtime = f.ff_mtime;
        d.rank = droprank(d.kind, d.node);
        if (found > 0 && (d.mtime < best.mtime || (d.mtime == best.mtime && d.rank > best.rank))) {
            if (found - 1 < SHOWN) others[found - 1] = d;
        } else {
            if (found > 0 && found - 1 < SHOWN) others[found - 1] = best;
            best = d;
        }
        found++;
    }
    if (found == 0 || !joinname(name, dir, best.name)) return DROP_NONE;
    if (best.kind == DROP_DORINFO) nodenumber = (int16_t)best.node;
    if (found > 1) {
        char line[1024];
        int at = std::snprintf(line, sizeof line, "%d drop files in %s: %s is used, the newest;",
                               found, dir, best.name);
        for (int i = 0; i < found - 1 && i < SHOWN && at > 0 && at < (int)sizeof line; i++) {
            char age[32];
            agetext(age, sizeof age, best.mtime, others[i].mtime);
            at += std::snprintf(line + at, sizeof line - at, "%s %s is %s older", i ? "," : "",
                                others[i].name, age);
        }
        if (found - 1 > SHOWN && at > 0 && at < (int)sizeof line)
            std::snprintf(line + at, sizeof line - at, " and %d more", found - 1 - SHOWN);
        dos_report("%s", line);
    }
    return best.kind;
}

// Finds the drop file that `path` names (see READINFO) and sets `dropfile`,
// `dropdir` and, from a DORINFO<n>.DEF name, `nodenumber`. When none is
// found, says why in `reason` and leaves `dropfile` empty. The names tried
// are made in `dropfile` itself, which holds the answer once one is found:
// this is the deepest frame of the door's start, and a path buffer of its
// own would make the stack a page deeper for the whole call.
static int FINDINFO(char* reason, size_t reasonlen) {
    unsigned attrib = 0;
    int kind = DROP_NONE;
    dropfile[0] = '\0';
    COPYCUT(dropdir, path, sizeof dropdir);

    int there = dos_getfileattr(path, &attrib) == 0;
    int error = errno;
    size_t len = std::strlen(path);
    int separator = len > 0 && (path[len - 1] == '/' || path[len - 1] == '\\');
    // A prefix that DORINFO1.DEF completes, as DOS doors had it (the
    // exit-information file keeps the same prefix); a directory with its
    // separator is looked inside instead, for the newest file.
    if (!(separator && there && (attrib & FA_DIREC)) && joinname(dropfile, path, "DORINFO1.DEF") &&
        isfile(dropfile)) {
        nodenumber = 1;
        return DROP_DORINFO;
    }
    dropfile[0] = '\0';
    if (!there) {
        std::snprintf(reason, reasonlen, "%s", std::strerror(error));
        return DROP_NONE;
    }
    if (attrib & FA_DIREC) {
        if (!separator) {
            if (!joinname(dropdir, path, "/")) {
                std::snprintf(reason, reasonlen, "%s", std::strerror(ENAMETOOLONG));
                return DROP_NONE;
            }
        }
        kind = findindir(dropdir, dropfile);
        if (kind == DROP_NONE)
            std::snprintf(reason, reasonlen,
                          "no DORINFO1.DEF, DOOR32.SYS, DOOR.SYS or DORINFO<n>.DEF in it");
    } else {
        int node = 0;
        kind = dropkind(path, &node);
        if (kind == DROP_NONE) {
            std::snprintf(
                reason, reasonlen,
                "not a drop file: the door reads DORINFO<n>.DEF, DOOR32.SYS and DOOR.SYS");
            return DROP_NONE;
        }
        if (kind == DROP_DORINFO) nodenumber = (int16_t)node;
        COPYCUT(dropfile, path, sizeof dropfile);
        // The file's own directory: everything up to its last separator.
        size_t dirlen = 0;
        for (size_t i = 0; path[i] != '\0'; i++)
            if (path[i] == '/' || path[i] == '\\') dirlen = i + 1;
        COPYCUT(dropdir, path, dirlen + 1);
    }
    if (kind == DROP_NONE) dropfile[0] = '\0';
    return kind;
}

// DORINFO<n>.DEF: the first 12 lines, each read as at most 80 characters.
static void READDORINFO(DOSFILE* fp) {
    char line[INFOLEN];
    for (int n = 1; n <= 12; n++) {
        if (dos_fgets(line, INFOLEN, fp) == NULL) break;
        switch (n) {
            case 1:
                COPYCUT(system_name, STRIPCR(line), sizeof system_name);
                break;
            case 4: {
                // The number after "COM"; a line that ends sooner holds none.
                long port = std::strlen(line) > 3 ? std::strtol(line + 3, NULL, 10) : 0;
                if (port >= 1 && port <= 255) commport = (unsigned char)(port - 1);
                break;
            }
            case 5:
                baud = NUMBER16(line, 0);
                break;
            case 7:
                COPYCUT(username, STRIPCR(line), sizeof username);
                break;
            case 8: {
                // First name, one blank and the last name, cut to 35 in all.
                char full[sizeof username + INFOLEN];
                std::snprintf(full, sizeof full, "%s %s", username, STRIPCR(line));
                COPYCUT(username, full, sizeof username);
                break;
            }
            case 10:
                if (std::strtol(line, NULL, 10) != 0) graphics = 1;
                break;
            case 12:
                timelimit = NUMBER16(line, 1);
                break;
            default:
                break;  // read past
        }
    }
}

void READINFO(void) {
    char reason[256] = "";
    int kind = FINDINFO(reason, sizeof reason);
    if (kind == DROP_NONE) {
        dos_report("no drop file at %s (%s): a local run with the built-in caller", path, reason);
        return;
    }
    DOSFILE* fp = dos_fopen(dropfile, "rt");
    if (fp == NULL) {
        dos_report("no drop file at %s (%s): a local run with the built-in caller", dropfile,
                   std::strerror(errno));
        dropfile[0] = '\0';
        return;
    }
    if (kind == DROP_DOOR32)
        READDOOR32(fp);
    else if (kind == DROP_DOORSYS)
        READDOORSYS(fp);
    else
        READDORINFO(fp);
    dos_fclose(fp);
}
