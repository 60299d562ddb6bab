// The user flag update in the BBS's exit-information file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>

#include "door/files/files.h"
#include "door/state.h"
#include "harness.h"

namespace {

const char* const kFile = "node/EXITINFO.BBS";
using Flags = std::array<unsigned char, 4>;
const Flags kAllSet = {0xFF, 0xFF, 0xFF, 0xFF};

// An exit-information file of `size` bytes: no two neighbouring bytes alike,
// so a shifted or misplaced write shows, with the four flag sets in place.
std::string exitinfo(const Flags& f, size_t size = 2363) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; i++) s[i] = static_cast<char>(i * 37 + 11);
    for (size_t i = 0; i < 4 && 361 + i < size; i++) s[361 + i] = static_cast<char>(f[i]);
    return s;
}

// "" when the files are alike, else where they first differ (a whole file
// in a failure message would be unreadable).
std::string difference(const std::string& got, const std::string& want) {
    if (got == want) return "";
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) i++;
    char text[96];
    std::snprintf(text, sizeof text, "%zu bytes, want %zu; first difference at byte %zu",
                  got.size(), want.size(), i);
    return text;
}

// The file as the run found it, before the update.
ino_t inode_before = 0;

// Makes the file's stamp and mode recognisable, so the probe can tell whether
// it was written, and written in place.
void mark_file() {
    struct stat st;
    if (stat(kFile, &st) != 0) return;
    inode_before = st.st_ino;
    chmod(kFile, 0604);
    const struct timespec epoch[2] = {{0, 0}, {0, 0}};
    utimensat(AT_FDCWD, kFile, epoch, 0);
}

std::string file_state() {
    struct stat st;
    if (stat(kFile, &st) != 0) return "missing";
    char mode[8];
    std::snprintf(mode, sizeof mode, "%o", st.st_mode & 07777);
    return std::string(st.st_mtim.tv_sec != 0 ? "written" : "untouched") + " mode=" + mode +
           (st.st_ino == inode_before ? " same file" : " new file");
}

// Runs the update with the flag line `flagline` on the given file (no file
// when nullopt), after `before` has run in the door's process.
scenario::Result update(const std::string& flagline, const std::optional<std::string>& file,
                        void (*before)() = nullptr) {
    scenario::Scenario s;
    if (file) s.files[kFile] = *file;
    s.program = [flagline, before] {
        std::strcpy(dropdir, "node\\");
        std::snprintf(flag, sizeof flag, "%s", flagline.c_str());
        mark_file();
        if (before) before();
        SETUSERFLAG();
        dos_puts("[returned]");
    };
    s.probe = file_state;
    scenario::Result r = scenario::run(s);
    EXPECT_EQ(r.crash, "");
    EXPECT_EQ(r.exit_code, 0);
    return r;
}

// Takes away the process's power to override file permissions, so a
// read-only file is read-only even when the tests run as root.
void make_read_only() {
    chmod(kFile, 0444);
    __user_cap_header_struct hdr = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &hdr, data) == 0) {
        data[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
        syscall(SYS_capset, &hdr, data);
    }
    // Shown in the output, so the test fails when this could not be arranged.
    int fd = open(kFile, O_RDWR);
    if (fd >= 0) {
        dos_puts("[still writable]");
        close(fd);
    }
}

struct FlagCase {
    const char* name;
    std::string flagline;
    Flags before, after;
    size_t size = 2363;
};

}  // namespace

TEST(ExitInfo, FlagLineClearsOneBitAndTheRestOfTheFileStays) {
    const FlagCase cases[] = {
        {"A1 on 0xFF", "A1\n", kAllSet, {0xFE, 0xFF, 0xFF, 0xFF}},
        {"lower-case d8", "d8\n", kAllSet, {0xFF, 0xFF, 0xFF, 0x7F}},
        {"a blank before the number", "A 3\n", kAllSet, {0xFB, 0xFF, 0xFF, 0xFF}},
        {"tab, sign and text after the number", "c\t+2 stars\n", kAllSet, {0xFF, 0xFF, 0xFD, 0xFF}},
        {"other bits of the set are kept",
         "B2\n",
         {0x00, 0x5A, 0x00, 0x00},
         {0x00, 0x58, 0x00, 0x00}},
        {"B4 already clear", "B4\n", {0xFF, 0xF7, 0xFF, 0xFF}, {0xFF, 0xF7, 0xFF, 0xFF}},
        {"a file of just the record", "D1\n", kAllSet, {0xFF, 0xFF, 0xFF, 0xFE}, 476},
        {"E1 names no set", "E1\n", kAllSet, kAllSet},
        {"empty line", "\n", kAllSet, kAllSet},
        {"no flag line", "", kAllSet, kAllSet},
        {"no number", "A\n", kAllSet, kAllSet},
        {"flag 0", "A0\n", kAllSet, kAllSet},
        {"flag 9", "A9\n", kAllSet, kAllSet},
        {"negative flag", "A-1\n", kAllSet, kAllSet},
        {"a number that wraps to 1 in 32 bits", "A4294967297\n", kAllSet, kAllSet},
    };
    for (const FlagCase& c : cases) {
        SCOPED_TRACE(c.name);
        scenario::Result r = update(c.flagline, exitinfo(c.before, c.size));
        EXPECT_EQ(r.stdout_bytes, "[returned]");
        EXPECT_EQ(difference(r.file(kFile), exitinfo(c.after, c.size)), "");
        // Written back every time, in place: same file, same mode.
        EXPECT_EQ(r.probe, "written mode=604 same file");
    }
}

TEST(ExitInfo, ShortFileIsLeftAsItWasAndTheRunEnds) {
    for (size_t size : {300, 475, 0}) {
        SCOPED_TRACE(size);
        std::string file = exitinfo(kAllSet, size);
        scenario::Result r = update("A1\n", file);
        EXPECT_EQ(r.stdout_bytes,
                  "exitinfo.bbs is shorter than a user record; no flag was changed.\r\n");
        EXPECT_EQ(r.reports, "gazetron: " + r.dir + "/" + kFile + " holds " + std::to_string(size) +
                                 " bytes, less than a user record (476): no flag was changed\n");
        EXPECT_EQ(difference(r.file(kFile), file), "");
        EXPECT_EQ(r.probe, "untouched mode=604 same file");
    }
}

// Writes to regular files fail from here on, as on a full disk; the
// signal such a write raises is ignored, so the write returns its error.
void refuse_writes() {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit none {};
    getrlimit(RLIMIT_FSIZE, &none);
    none.rlim_cur = 0;
    setrlimit(RLIMIT_FSIZE, &none);
}

// The door's own line on standard output as ever, and the sysop's line on
// standard error naming the file and the reason, once; the run goes on or
// ends as it always did, with code 0.
TEST(ExitInfo, FailuresNameTheFileAndTheReason) {
    struct FailCase {
        const char* name;
        std::optional<std::string> file;
        void (*before)();
        const char* stdout_text;
        std::string report;  // after "gazetron: ", with the run's directory in front of kFile
        const char* probe;
    };
    const std::string record = exitinfo(kAllSet);
    const FailCase cases[] = {
        {"missing", std::nullopt, nullptr, "Error opening exitinfo.bbs",
         "cannot open {dir}/node/exitinfo.bbs: No such file or directory", "missing"},
        {"read-only", record, make_read_only, "Error opening exitinfo.bbs",
         "cannot open {dir}/node/EXITINFO.BBS: Permission denied", "untouched mode=444 same file"},
        {"write refused", record, refuse_writes, "Error writing exitinfo.bbs\r\n[returned]",
         "cannot write {dir}/node/EXITINFO.BBS: File too large", "untouched mode=604 same file"},
    };
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.name);
        scenario::Result r = update("A1\n", c.file, c.before);
        std::string report = c.report;
        report.replace(report.find("{dir}"), 5, r.dir);
        EXPECT_EQ(r.stdout_bytes, c.stdout_text);
        EXPECT_EQ(r.reports, "gazetron: " + report + "\n");
        if (c.file) {
            EXPECT_EQ(difference(r.file(kFile), *c.file), "");
        }
        EXPECT_EQ(r.probe, c.probe);
    }
}
