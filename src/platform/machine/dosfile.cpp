// dosfile.cpp - DOS file streams: text mode drops CR and stops at Ctrl-Z.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/charset/cp437_from_utf8.h"
#include "platform/host/dosname.h"
#include "platform/host/settings.h"
#include "platform/host/unique_fd.h"
#include "platform/machine/machine.h"
#include "platform/pc/pc.h"

struct DOSFILE {
    FILE* fp = nullptr;
    bool text = false;
    bool ctrlz = false;  // a Ctrl-Z was read: the text ends there
    // A text written in UTF-8 is read as CP437: the converter, and the
    // bytes of a look-alike not handed out yet.
    bool utf8 = false;
    pc::charset::Cp437FromUtf8 convert;
    uint8_t pending[pc::charset::kMaxLookAlike] = {};
    uint8_t pending_at = 0, pending_end = 0;
    // Converted, the stream's place counts the CP437 bytes handed out: a
    // look-alike of more bytes than its character leaves the file's offset
    // behind, and a line that ends inside one would seem not to move on.
    long given = 0;
    // The stream's offset as the bytes read have moved it, for a text read
    // line by line (the viewer asks after every line): -1 where the host's
    // ftell is asked, which costs a system call each time.
    long at = -1;
    std::unique_ptr<char[]> buffer;  // the stream's, freed once it is closed
    // The file under the stream, which reads, writes and moves through the
    // functions below: its descriptor, its size when opened, the kernel's
    // offset in it (-1 when not known), and the bytes the stream's last
    // read brought into the buffer and where in the file they are from.
    int fd = -1;
    long long size = 0;
    long long offset = 0;
    bool append = false;  // every write goes to the file's end, wherever that is
    const char* fill = nullptr;
    size_t fill_length = 0;
    long long fill_at = -1;
};

namespace {
constexpr size_t kStreamBuffer = 4096;
}  // namespace

namespace pc {

// A directory entry a search took: what findfirst and findnext hand out.
struct FoundEntry {
    std::string name;
    unsigned char attrib;
    long size;
    long long mtime;
};

// The PC's DOS file handles, and the errno of the last call that failed
// (for dos_file_error): the installed Machine's.
struct DosFiles {
    DOSFILE files[DOS_MAX_FILES];
    int last_error = 0;
    // The matches of the search under way, listed at its findfirst.
    const ffblk* search = nullptr;
    std::vector<FoundEntry> found;

    DosFiles() = default;
    DosFiles(const DosFiles&) = delete;
    DosFiles& operator=(const DosFiles&) = delete;
    // A stream left open goes with its buffer.
    ~DosFiles() {
        for (DOSFILE& f : files)
            if (f.fp != nullptr) std::fclose(f.fp);
    }
};

}  // namespace pc

namespace {

pc::DosFiles& dos_files() {
    if (pc::machine_installed()) {
        pc::Machine& m = pc::machine();
        if (!m.dos_files) m.dos_files = std::make_shared<pc::DosFiles>();
        return *m.dos_files;
    }
    // A program that runs no PC (gazetron --state) has one table of its own.
    static pc::DosFiles without_machine;
    return without_machine;
}

// Notes why a call failed and passes its result on.
template <typename T>
T failed(T result) {
    dos_files().last_error = errno != 0 ? errno : EIO;
    return result;
}

constexpr int kCtrlZ = 26;

// Opens `host` as a stream in `mode` ("r", "r+", "w", "w+", "a", "a+") when
// it is a regular file (a symbolic link to one is fine); `before` is what
// stat said of the name, null when nothing is there. A FIFO, a device, a
// socket or a directory is refused without being opened, or, should it turn
// up in the name's place meanwhile, without waiting in the open: the door's
// data files are files, and an endless device or a pipe with no writer must
// not hold the door up. An open interrupted by a signal is tried again.
int open_regular(const std::string& host, const char* mode, const struct stat* before,
                 struct stat& st) {
    if (std::strchr("rwa", mode[0]) == nullptr || mode[0] == '\0') {
        errno = EINVAL;
        return -1;
    }
    bool plus = mode[1] == '+';
    int flags = plus ? O_RDWR : (mode[0] == 'r' ? O_RDONLY : O_WRONLY);
    if (mode[0] == 'w') flags |= O_CREAT | O_TRUNC;
    if (mode[0] == 'a') flags |= O_CREAT | O_APPEND;
    if (before != nullptr && !S_ISREG(before->st_mode)) {
        errno = S_ISDIR(before->st_mode) ? EISDIR : EINVAL;
        return -1;
    }
    // O_NONBLOCK stays on: it changes nothing in reading or writing a
    // regular file, which is all this descriptor can be once checked.
    int fd;
    do {
        fd = ::open(host.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

// The stream's file, for stdio: each read is noted, so that a look at the
// text can start from the bytes already in the buffer.
ssize_t file_read(void* cookie, char* buf, size_t size) {
    auto* f = static_cast<DOSFILE*>(cookie);
    ssize_t n;
    do n = ::read(f->fd, buf, size);
    while (n < 0 && errno == EINTR);
    f->fill_at = n >= 0 ? f->offset : -1;
    f->fill = buf;
    f->fill_length = n > 0 ? static_cast<size_t>(n) : 0;
    if (n > 0 && f->offset >= 0) f->offset += n;
    return n;
}

ssize_t file_write(void* cookie, const char* buf, size_t size) {
    auto* f = static_cast<DOSFILE*>(cookie);
    ssize_t n;
    do n = ::write(f->fd, buf, size);
    while (n < 0 && errno == EINTR);
    f->fill_at = -1;
    // Appending, the write went to the end, which only the kernel knows.
    if (f->append)
        f->offset = -1;
    else if (n > 0 && f->offset >= 0)
        f->offset += n;
    return n;
}

// Where the file is asked (ftell) is known without asking the kernel.
int file_seek(void* cookie, off64_t* where, int whence) {
    auto* f = static_cast<DOSFILE*>(cookie);
    if (whence == SEEK_CUR && *where == 0 && f->offset >= 0) {
        *where = f->offset;
        return 0;
    }
    f->fill_at = -1;
    off64_t at = lseek64(f->fd, *where, whence);
    f->offset = at;
    if (at < 0) return -1;
    *where = at;
    return 0;
}

int file_close(void* cookie) {
    auto* f = static_cast<DOSFILE*>(cookie);
    int r = ::close(f->fd);
    f->fd = -1;
    return r;
}

}  // namespace

DOSFILE* dos_fopen(const char* name, const char* mode) {
    if (name == nullptr || mode == nullptr) return nullptr;
    bool text = std::strchr(mode, 't') != nullptr;
    bool creating = mode[0] == 'w' || mode[0] == 'a';
    // The host's own mode letters: text and binary are the same there.
    char host_mode[4] = {mode[0], 0, 0, 0};
    if (std::strchr(mode, '+') != nullptr) host_mode[1] = '+';

    DOSFILE* slot = nullptr;
    for (DOSFILE& f : dos_files().files)
        if (f.fp == nullptr) {
            slot = &f;
            break;
        }
    if (slot == nullptr) {
        errno = EMFILE;
        return failed<DOSFILE*>(nullptr);
    }
    std::string host;
    struct stat before {};
    bool there = pc::stat_dos_name(name, creating, host, before);
    struct stat st {};
    int fd = open_regular(host, host_mode, there ? &before : nullptr, st);
    if (fd < 0) return failed<DOSFILE*>(nullptr);
    *slot = DOSFILE{};
    slot->fd = fd;
    slot->size = static_cast<long long>(st.st_size);
    // Appending, the kernel puts each write at the end: where that is is
    // asked when wanted.
    slot->append = mode[0] == 'a';
    slot->offset = slot->append ? -1 : 0;
    // A stream on the descriptor through the functions above: fdopen would
    // ask the descriptor's flags again, and stdio the file's block size for
    // a buffer it need not make.
    FILE* fp = fopencookie(slot, host_mode,
                           cookie_io_functions_t{file_read, file_write, file_seek, file_close});
    if (fp == nullptr) {
        ::close(fd);
        *slot = DOSFILE{};
        return failed<DOSFILE*>(nullptr);
    }
    slot->buffer = std::make_unique<char[]>(kStreamBuffer);
    setvbuf(fp, slot->buffer.get(), _IOFBF, kStreamBuffer);
    slot->fp = fp;
    slot->text = text;
    if (text && mode[0] == 'r' && host_mode[1] != '+') slot->at = 0;
    return slot;
}

int dos_fclose(DOSFILE* f) {
    if (f == nullptr || f->fp == nullptr) return -1;
    int r = std::fclose(f->fp);
    *f = DOSFILE{};
    return r == 0 ? 0 : failed(-1);
}

int dos_fcloseall(void) {
    int n = 0;
    for (DOSFILE& f : dos_files().files)
        if (f.fp != nullptr) {
            dos_fclose(&f);
            n++;
        }
    return n;
}

namespace {

// The next byte of a UTF-8 text, as CP437: the rest of a look-alike first,
// then the next character's bytes; '?' for a character cut short at the end.
int converted(DOSFILE* f, int c) {
    if (c == -1) {
        f->pending_end = static_cast<uint8_t>(f->convert.finish(f->pending));
    } else {
        f->pending_end = static_cast<uint8_t>(f->convert.feed(static_cast<uint8_t>(c), f->pending));
    }
    f->pending_at = 0;
    if (f->pending_end == 0) return c == -1 ? -1 : -2;
    return f->pending[f->pending_at++];
}

// The next byte as read: text mode drops CR and ends at Ctrl-Z.
int raw_getc(DOSFILE* f) {
    if (f->ctrlz) return -1;
    for (;;) {
        // The door reads its files from one thread: no lock per byte.
        int c = getc_unlocked(f->fp);
        if (c == EOF) return std::ferror(f->fp) ? failed(-1) : -1;
        if (f->at >= 0) ++f->at;
        if (!f->text) return c;
        if (c == '\r') continue;
        if (c == kCtrlZ) {
            f->ctrlz = true;
            return -1;
        }
        return c;
    }
}

}  // namespace

int dos_fgetc(DOSFILE* f) {
    if (f == nullptr || f->fp == nullptr) return -1;
    if (!f->utf8) return raw_getc(f);
    int c;
    if (f->pending_at < f->pending_end)
        c = f->pending[f->pending_at++];
    else
        do c = converted(f, raw_getc(f));
        while (c == -2);  // a character under way, or one that shows nothing
    if (c != -1) ++f->given;
    return c;
}

int dos_fnewstext(DOSFILE* f) {
    using pc::charset::NewsCharset;
    if (f == nullptr || f->fp == nullptr || !f->text) return DOS_CP437;
    NewsCharset charset = NewsCharset::automatic;
    const char* setting = pc::value_or_null(pc::settings().news_charset);
    bool& told = pc::machine().news_charset_told;
    if (!pc::charset::parse_news_charset(setting, charset) && !told) {
        told = true;
        dos_report("GAZETRON_NEWS_CHARSET=%s is not cp437, utf8 or auto: the news is read as auto",
                   setting);
    }
    bool utf8 = charset == NewsCharset::utf8;
    if (charset == NewsCharset::automatic) {
        // The whole text decides, read beside the stream so that it stays
        // where it is.
        pc::charset::Utf8Sniffer sniff;
        uint8_t block[4096];
        off_t at = f->at >= 0 ? f->at : std::ftell(f->fp);
        bool end = at < 0;
        // First what the stream holds (a byte taken and put back brings it
        // in), then the rest of the file beside it.
        int c = end ? EOF : getc_unlocked(f->fp);
        if (c == EOF) {
            end = true;
        } else {
            ungetc(c, f->fp);
            if (f->fill_at >= 0 && at >= f->fill_at &&
                at < f->fill_at + static_cast<long long>(f->fill_length)) {
                const auto* held = reinterpret_cast<const uint8_t*>(f->fill) + (at - f->fill_at);
                size_t n = static_cast<size_t>(f->fill_at + f->fill_length - at);
                const auto* z = static_cast<const uint8_t*>(std::memchr(held, kCtrlZ, n));
                if (z != nullptr) {
                    n = static_cast<size_t>(z - held);
                    end = true;
                }
                sniff.feed(held, n);
                at += static_cast<off_t>(n);
                // The whole file as it was opened.
                if (at >= f->size) end = true;
            }
        }
        while (!end && !sniff.broken) {
            ssize_t n = pread(f->fd, block, sizeof block, at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            // A regular file gives less than was asked for only at its end.
            end = static_cast<size_t>(n) < sizeof block;
            auto* z = static_cast<uint8_t*>(std::memchr(block, kCtrlZ, static_cast<size_t>(n)));
            if (z != nullptr) {
                n = z - block;
                end = true;
            }
            sniff.feed(block, static_cast<size_t>(n));
            at += n;
        }
        utf8 = sniff.is_utf8();
    }
    f->given = dos_ftell(f);
    f->utf8 = utf8;
    f->convert = {};
    f->pending_at = f->pending_end = 0;
    return utf8 ? DOS_UTF8 : DOS_CP437;
}

char* dos_fgets(char* s, int n, DOSFILE* f) {
    if (s == nullptr || n <= 0) return nullptr;
    int i = 0;
    while (i < n - 1) {
        int c = dos_fgetc(f);
        if (c == -1) break;
        s[i++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    s[i] = '\0';
    return i == 0 ? nullptr : s;
}

size_t dos_fread(void* buf, size_t size, size_t count, DOSFILE* f) {
    if (f == nullptr || f->fp == nullptr || size == 0) return 0;
    if (!f->text) {
        errno = 0;
        size_t got = std::fread(buf, size, count, f->fp);
        return got < count && std::ferror(f->fp) ? failed(got) : got;
    }
    auto* out = static_cast<unsigned char*>(buf);
    size_t total = size * count, got = 0;
    while (got < total) {
        int c = dos_fgetc(f);
        if (c == -1) break;
        out[got++] = static_cast<unsigned char>(c);
    }
    return got / size;
}

size_t dos_fwrite(const void* buf, size_t size, size_t count, DOSFILE* f) {
    if (f == nullptr || f->fp == nullptr) return 0;
    size_t put = std::fwrite(buf, size, count, f->fp);
    return put < count ? failed(put) : put;
}

int dos_fflush(DOSFILE* f) {
    if (f == nullptr || f->fp == nullptr) return -1;
    if (std::fflush(f->fp) != 0) return failed(-1);
    return fsync(f->fd) == 0 ? 0 : failed(-1);
}

long dos_ftell(DOSFILE* f) {
    if (f == nullptr || f->fp == nullptr) return -1;
    if (f->utf8) return f->given;
    if (f->at >= 0) return f->at;
    return std::ftell(f->fp);
}

int dos_fseek(DOSFILE* f, long offset, int whence) {
    if (f == nullptr || f->fp == nullptr) return -1;
    f->ctrlz = false;
    f->convert = {};
    f->pending_at = f->pending_end = 0;
    const bool tracked = f->at >= 0;
    f->at = -1;
    if (std::fseek(f->fp, offset, whence) != 0) return failed(-1);
    if (tracked) f->at = std::ftell(f->fp);
    f->given = std::ftell(f->fp);
    return 0;
}

int dos_feof(DOSFILE* f) {
    if (f == nullptr || f->fp == nullptr) return 1;
    if (f->pending_at < f->pending_end) return 0;
    return f->ctrlz || std::feof(f->fp);
}

int dos_ferror(DOSFILE* f) {
    if (f == nullptr || f->fp == nullptr) return 1;
    return std::ferror(f->fp);
}

namespace {

// Entries of a listing there is room for before the directory is read.
constexpr size_t kListedAhead = 8;

// Whether `name` matches the DOS wildcard pattern without regard to case.
bool wild_match(const char* pattern, const char* name) {
    for (;; ++pattern, ++name) {
        if (*pattern == '*') {
            while (*pattern == '*') ++pattern;
            if (*pattern == '\0') return true;
            for (; *name != '\0'; ++name)
                if (wild_match(pattern, name)) return true;
            return false;
        }
        if (*name == '\0') return *pattern == '\0';
        if (*pattern == '\0') return false;
        if (*pattern != '?' && std::tolower(static_cast<unsigned char>(*pattern)) !=
                                   std::tolower(static_cast<unsigned char>(*name)))
            return false;
    }
}

// The entries of the search's directory that match its pattern, in the
// directory's order, into `found`; every name the directory holds goes to
// the DOS names' memory of the folder listed last. -1 when the directory
// cannot be read.
// Room for a node directory's few entries is taken before the listing, so
// that the names do not grow the heap's top past the folder's buffer.
int list_matches(const ffblk* f, std::vector<pc::FoundEntry>& found) {
    std::vector<std::string> names;
    names.reserve(kListedAhead);
    found.reserve(kListedAhead);
    const pc::UniqueFd fd(::open(f->ff_dir[0] != '\0' ? f->ff_dir : ".",
                                 O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return -1;
    pc::FolderEntries entries(fd.get());
    while (const char* name = entries.next()) {
        // A folder too big to be kept takes no more memory than one that is.
        if (names.size() <= pc::kListingKept) names.emplace_back(name);
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        if (!wild_match(f->ff_pattern, name)) continue;
        struct stat st {};
        if (fstatat(fd.get(), name, &st, 0) != 0) continue;
        bool dir = S_ISDIR(st.st_mode);
        if (!(S_ISREG(st.st_mode) || (dir && (f->ff_want & FA_DIREC)))) continue;
        found.push_back(
            {name, static_cast<unsigned char>(dir ? FA_DIREC : FA_ARCH),
             dir ? 0 : static_cast<long>(st.st_size),
             static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec});
    }
    pc::note_listing(f->ff_dir, std::move(names));
    return 0;
}

// Hands out match ff_next of the search into `f`. The directory was listed
// once, at findfirst; a search whose list another one has replaced since
// lists it again and counts its way there.
int find_from(ffblk* f) {
    pc::DosFiles& files = dos_files();
    std::vector<pc::FoundEntry> again;
    const std::vector<pc::FoundEntry>* found = &files.found;
    if (files.search != f) {
        if (list_matches(f, again) != 0) return -1;
        found = &again;
    }
    if (f->ff_next < 0 || static_cast<size_t>(f->ff_next) >= found->size()) {
        if (files.search == f) {
            files.search = nullptr;
            files.found.clear();
        }
        errno = ENOENT;
        return -1;
    }
    const pc::FoundEntry& e = (*found)[static_cast<size_t>(f->ff_next++)];
    f->ff_attrib = e.attrib;
    f->ff_fsize = e.size;
    f->ff_mtime = e.mtime;
    std::snprintf(f->ff_name, sizeof f->ff_name, "%s", e.name.c_str());
    return 0;
}

}  // namespace

int findfirst(const char* pattern, struct ffblk* f, int attrib) {
    if (pattern == nullptr || f == nullptr) {
        errno = EINVAL;
        return -1;
    }
    // The folder is taken as written when it is there, else found by case;
    // the last part is the pattern, matched against each entry.
    std::string host = pc::host_form(pattern);
    while (host.size() > 1 && host.back() == '/') host.pop_back();
    size_t slash = host.rfind('/');
    std::string dir = slash == std::string::npos ? "" : host.substr(0, slash + 1);
    std::string last = slash == std::string::npos ? host : host.substr(slash + 1);
    // A name too long for the search's buffers names nothing here.
    if (dir.size() >= sizeof f->ff_dir || last.size() >= sizeof f->ff_pattern || last.empty()) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(f->ff_dir, dir.c_str(), dir.size() + 1);
    std::memcpy(f->ff_pattern, last.c_str(), last.size() + 1);
    f->ff_want = attrib;
    f->ff_next = 0;
    pc::DosFiles& files = dos_files();
    files.search = nullptr;
    files.found.clear();
    std::vector<pc::FoundEntry> found;
    int listed = list_matches(f, found);
    if (listed != 0 && errno == ENOENT && !dir.empty()) {
        std::string by_case = pc::dos_to_host(dir.c_str(), false);
        if (by_case.back() != '/') by_case += '/';
        if (by_case != dir && by_case.size() < sizeof f->ff_dir) {
            std::memcpy(f->ff_dir, by_case.c_str(), by_case.size() + 1);
            listed = list_matches(f, found);
        }
    }
    if (listed != 0) return -1;
    files.search = f;
    files.found = std::move(found);
    return find_from(f);
}

int findnext(struct ffblk* f) {
    if (f == nullptr) {
        errno = EINVAL;
        return -1;
    }
    return find_from(f);
}

int dos_getfileattr(const char* name, unsigned* attrib) {
    if (name == nullptr || attrib == nullptr) {
        errno = EINVAL;
        return -1;
    }
    std::string host;
    struct stat st {};
    if (!pc::stat_dos_name(name, false, host, st)) return -1;
    *attrib = S_ISDIR(st.st_mode) ? FA_DIREC : FA_ARCH;
    if (!S_ISDIR(st.st_mode) && access(host.c_str(), W_OK) != 0) *attrib |= FA_RDONLY;
    return 0;
}

const char* dos_file_error(void) {
    const int last_error = dos_files().last_error;
    return last_error != 0 ? std::strerror(last_error) : "";
}

// The folder part goes through realpath, so "node1/../node1/" reads as the
// one folder it is; a file that is not there yet keeps its name.
char* dos_hostpath(const char* name, char* buf, size_t size) {
    if (buf == nullptr || size == 0) return buf;
    std::string host = pc::dos_to_host(name != nullptr ? name : "", false);
    if (host.empty() || host[0] != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) != nullptr)
            host = std::string(cwd) + (host.empty() ? "" : "/") + host;
    }
    size_t slash = host.rfind('/');
    std::string folder = slash == 0 ? "/" : host.substr(0, slash);
    char real[PATH_MAX];
    if (slash != std::string::npos && realpath(folder.c_str(), real) != nullptr) {
        std::string base = host.substr(slash + 1);
        host = real;
        if (host.back() != '/' && !base.empty()) host += '/';
        host += base;
    }
    std::snprintf(buf, size, "%s", host.c_str());
    return buf;
}
