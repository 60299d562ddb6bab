// dosname.cpp - finding DOS names on a case-sensitive file system.
#include "platform/host/dosname.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/host/unique_fd.h"

namespace pc {

namespace {

// The bytes of directory entries a folder's listing reads at a time.
constexpr size_t kFolderBuffer = 4096;

bool exists(const std::string& p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
}

// The names of the folder listed last (note_listing), under the folder's
// name as it was listed.
struct Listing {
    std::string dir;
    std::vector<std::string> names;
};
Listing last_listing;

// A folder's name as a key: "." for the current one, no trailing slash.
std::string folder_key(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir.empty() ? "." : dir;
}

std::string joined(const std::string& dir, const std::string& name) {
    if (dir.empty() || dir == ".") return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// The entry of the folder listed last that matches `part` without regard to
// case, or an empty string. `there` says whether a path is still there.
template <typename There>
std::string remembered_entry(const std::string& dir, const std::string& part, There there) {
    if (last_listing.names.empty() || folder_key(dir) != last_listing.dir) return {};
    for (const std::string& name : last_listing.names)
        if (strcasecmp(name.c_str(), part.c_str()) == 0)
            return there(joined(dir, name)) ? name : std::string();
    return {};
}

std::string remembered_entry(const std::string& dir, const std::string& part) {
    return remembered_entry(dir, part, exists);
}

// `s` split at its last separator: the folder as written ("" for none) and
// the last part.
void split_last(const std::string& s, std::string& folder, std::string& tail) {
    size_t cut = s.rfind('/');
    folder = cut == std::string::npos ? "" : s.substr(0, cut == 0 ? 1 : cut);
    tail = cut == std::string::npos ? s : s.substr(cut + 1);
}

// The entry of `dir` whose name equals `part` without regard to case, or
// an empty string. An exact match wins over the others.
std::string find_entry(const std::string& dir, const std::string& part) {
    std::string found = remembered_entry(dir, part);
    if (!found.empty()) return found;
    const UniqueFd fd(
        ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return {};
    std::vector<std::string> names;
    bool exact = false;
    FolderEntries entries(fd.get());
    while (const char* name = entries.next()) {
        if (names.size() <= kListingKept) names.emplace_back(name);
        if (exact) continue;
        if (std::strcmp(name, part.c_str()) == 0) {
            found = name;
            exact = true;
        } else if (found.empty() && strcasecmp(name, part.c_str()) == 0) {
            found = name;
        }
    }
    note_listing(dir, std::move(names));
    return found;
}

}  // namespace

FolderEntries::FolderEntries(int fd)
    : fd_(fd), buf_(std::make_unique_for_overwrite<char[]>(kFolderBuffer)) {}

const char* FolderEntries::next() {
    while (at_ >= got_) {
        ssize_t got = getdents64(fd_, buf_.get(), kFolderBuffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return nullptr;  // the end, or a folder that cannot be read on
        got_ = got;
        at_ = 0;
    }
    const auto* e = reinterpret_cast<const dirent64*>(buf_.get() + at_);
    at_ += e->d_reclen;
    return e->d_name;
}

std::string host_form(const char* name) {
    std::string s(name);
    // A drive letter names the one drive.
    if (s.size() >= 2 && s[1] == ':' &&
        ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z')))
        s.erase(0, 2);
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

void note_listing(const std::string& dir, std::vector<std::string> names) {
    // A folder of thousands is listed again when asked: it is no node's.
    last_listing.dir = folder_key(dir);
    last_listing.names.clear();
    if (names.size() <= kListingKept) last_listing.names = std::move(names);
}

std::string dos_to_host(const char* name, bool creating) {
    std::string s = host_form(name);
    if (s.empty() || exists(s)) return s;

    // The last part in a folder listed a moment ago, the folder as written.
    std::string folder, tail;
    split_last(s, folder, tail);
    if (!tail.empty() && tail != "." && tail != "..") {
        std::string match = remembered_entry(folder, tail);
        if (!match.empty()) return joined(folder, match);
    }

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

bool stat_dos_name(const char* name, bool creating, std::string& host, struct stat& st) {
    host = host_form(name);
    if (!host.empty() && stat(host.c_str(), &st) == 0) return true;
    if (!host.empty() && errno != ENOENT) return false;
    // The last part in the folder listed a moment ago: the entry it matches
    // is taken when stat finds it there now.
    std::string folder, tail;
    split_last(host, folder, tail);
    bool listed_as_written = false;
    for (const std::string& n : last_listing.names) listed_as_written |= n == tail;
    if (!host.empty() && !listed_as_written && tail != "." && tail != "..") {
        std::string match = remembered_entry(
            folder, tail, [&st](const std::string& p) { return stat(p.c_str(), &st) == 0; });
        if (!match.empty()) {
            host = joined(folder, match);
            return true;
        }
    }
    host = dos_to_host(name, creating);
    if (host.empty()) {
        errno = ENOENT;
        return false;
    }
    return stat(host.c_str(), &st) == 0;
}

std::string host_to_dos(const char* host_path) {
    std::string s(host_path);
    for (char& c : s)
        if (c == '/') c = '\\';
    return s;
}

}  // namespace pc
