// dosfile.cpp - DOS file streams: text mode drops CR and stops at Ctrl-Z.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/host/dosname.h"
#include "platform/pc.h"

struct DOSFILE {
    FILE* fp = nullptr;
    bool text = false;
    bool ctrlz = false;  // a Ctrl-Z was read: the text ends there
};

namespace {

DOSFILE files[DOS_MAX_FILES];

constexpr int kCtrlZ = 26;

// Opens `host` as a stream in `mode` ("r", "r+", "w", "w+", "a", "a+") when
// it is a regular file (a symbolic link to one is fine). A FIFO, a device, a
// socket or a directory is refused without being opened, or, should it turn
// up in the name's place meanwhile, without waiting in the open: the door's
// data files are files, and an endless device or a pipe with no writer must
// not hold the door up. An open interrupted by a signal is tried again.
FILE* open_regular(const std::string& host, const char* mode) {
    if (std::strchr("rwa", mode[0]) == nullptr || mode[0] == '\0') {
        errno = EINVAL;
        return nullptr;
    }
    bool plus = mode[1] == '+';
    int flags = plus ? O_RDWR : (mode[0] == 'r' ? O_RDONLY : O_WRONLY);
    if (mode[0] == 'w') flags |= O_CREAT | O_TRUNC;
    if (mode[0] == 'a') flags |= O_CREAT | O_APPEND;
    struct stat st {};
    if (stat(host.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return nullptr;
    }
    int fd;
    do {
        fd = ::open(host.c_str(), flags | O_NONBLOCK | O_NOCTTY, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return nullptr;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        errno = err;
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE* fp = fdopen(fd, mode);
    if (fp == nullptr) ::close(fd);
    return fp;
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
    for (DOSFILE& f : files)
        if (f.fp == nullptr) {
            slot = &f;
            break;
        }
    if (slot == nullptr) {
        errno = EMFILE;
        return nullptr;
    }
    std::string host = pc::dos_to_host(name, creating);
    FILE* fp = open_regular(host, host_mode);
    if (fp == nullptr) return nullptr;
    *slot = DOSFILE{fp, text, false};
    return slot;
}

int dos_fclose(DOSFILE* f) {
    if (f == nullptr || f->fp == nullptr) return -1;
    int r = std::fclose(f->fp);
    *f = DOSFILE{};
    return r == 0 ? 0 : -1;
}

int dos_fcloseall(void) {
    int n = 0;
    for (DOSFILE& f : files)
        if (f.fp != nullptr) {
            dos_fclose(&f);
            n++;
        }
    return n;
}

int dos_fgetc(DOSFILE* f) {
    if (f == nullptr || f->fp == nullptr || f->ctrlz) return -1;
    for (;;) {
        int c = std::getc(f->fp);
        if (c == EOF) return -1;
        if (!f->text) return c;
        if (c == '\r') continue;
        if (c == kCtrlZ) {
            f->ctrlz = true;
            return -1;
        }
        return c;
    }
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
    if (!f->text) return std::fread(buf, size, count, f->fp);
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
    return std::fwrite(buf, size, count, f->fp);
}

int dos_fflush(DOSFILE* f) {
    if (f == nullptr || f->fp == nullptr) return -1;
    if (std::fflush(f->fp) != 0) return -1;
    return fsync(fileno(f->fp)) == 0 ? 0 : -1;
}

long dos_ftell(DOSFILE* f) {
    if (f == nullptr || f->fp == nullptr) return -1;
    return std::ftell(f->fp);
}

int dos_fseek(DOSFILE* f, long offset, int whence) {
    if (f == nullptr || f->fp == nullptr) return -1;
    f->ctrlz = false;
    return std::fseek(f->fp, offset, whence) == 0 ? 0 : -1;
}

int dos_feof(DOSFILE* f) {
    if (f == nullptr || f->fp == nullptr) return 1;
    return f->ctrlz || std::feof(f->fp);
}

int dos_ferror(DOSFILE* f) {
    if (f == nullptr || f->fp == nullptr) return 1;
    return std::ferror(f->fp);
}
