// dosname.cpp - finding DOS names on a case-sensitive file system.
#include "platform/host/dosname.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstring>

namespace pc {

namespace {

bool exists(const std::string& p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
}

// The entry of `dir` whose name equals `part` without regard to case, or
// an empty string. An exact match wins over the others.
std::string find_entry(const std::string& dir, const std::string& part) {
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return {};
    std::string found;
    while (dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, part.c_str()) == 0) {
            found = e->d_name;
            break;
        }
        if (found.empty() && strcasecmp(e->d_name, part.c_str()) == 0) found = e->d_name;
    }
    closedir(d);
    return found;
}

}  // namespace

std::string dos_to_host(const char* name, bool creating) {
    std::string s(name);
    // A drive letter names the one drive.
    if (s.size() >= 2 && s[1] == ':' &&
        ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z')))
        s.erase(0, 2);
    for (char& c : s)
        if (c == '\\') c = '/';
    if (s.empty() || exists(s)) return s;

    bool absolute = s[0] == '/';
    std::string out = absolute ? "/" : "";
    size_t pos = absolute ? 1 : 0;
    // Every component so far taken as written: then the whole name, known
    // not to exist, need not be looked for again at the last one.
    bool as_written = true;
    while (pos <= s.size()) {
        size_t slash = s.find('/', pos);
        if (slash == std::string::npos) slash = s.size();
        std::string part = s.substr(pos, slash - pos);
        bool last = slash == s.size();
        pos = slash + 1;
        if (part.empty()) {
            if (last) break;
            continue;
        }
        std::string dir = out.empty() ? "." : out;
        std::string candidate = (out.empty() || out.back() == '/') ? out + part : out + "/" + part;
        if (part != "." && part != ".." &&
            ((last && as_written && candidate == s) || !exists(candidate))) {
            std::string match = find_entry(dir, part);
            if (!match.empty()) {
                if (match != part) as_written = false;
                candidate = (out.empty() || out.back() == '/') ? out + match : out + "/" + match;
            } else if (!(last && creating)) {
                return s;  // nothing there: let the open fail on the name as written
            }
        }
        out = candidate;
        if (last) break;
    }
    // Keep a trailing separator of a directory name.
    if (!s.empty() && s.back() == '/' && !out.empty() && out.back() != '/') out += '/';
    return out;
}

std::string host_to_dos(const char* host_path) {
    std::string s(host_path);
    for (char& c : s)
        if (c == '/') c = '\\';
    return s;
}

}  // namespace pc
