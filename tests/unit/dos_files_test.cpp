// DOS file names and DOS text streams on the host's file system.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "platform/host/dosname.h"
#include "platform/pc/pc.h"

namespace fs = std::filesystem;

namespace {

// A scratch directory made current for the test's lifetime.
class DosFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/gazetron-dos-XXXXXX";
        dir_ = mkdtemp(tmpl);
        old_ = fs::current_path();
        fs::current_path(dir_);
    }
    void TearDown() override {
        dos_fcloseall();
        fs::current_path(old_);
        fs::remove_all(dir_);
    }
    static void put(const std::string& name, const std::string& data) {
        fs::create_directories(fs::path(name).parent_path().empty() ? "."
                                                                    : fs::path(name).parent_path());
        std::ofstream(name, std::ios::binary) << data;
    }
    static std::string slurp(const std::string& name) {
        std::ifstream f(name, std::ios::binary);
        return {std::istreambuf_iterator<char>(f), {}};
    }
    fs::path dir_, old_;
};

}  // namespace

TEST_F(DosFiles, NamesMatchWithoutRegardToCase) {
    put("Node1/EXITINFO.BBS", "x");
    put("Node1/DORINFO1.DEF.BAK", "x");
    put("gazetron.cfg", "x");
    put("nwsfile1.ans~", "x");
    const std::pair<const char*, const char*> cases[] = {
        {"node1\\exitinfo.bbs", "Node1/EXITINFO.BBS"},
        {"NODE1/ExitInfo.Bbs", "Node1/EXITINFO.BBS"},
        {"GAZETRON.CFG", "gazetron.cfg"},
        {"gazetron.cfg", "gazetron.cfg"},
        {"missing\\file.txt", "missing/file.txt"},  // nothing there: as written
        // A longer name that begins the same is another file.
        {"node1\\DORINFO1.DEF", "node1/DORINFO1.DEF"},
        {"nwsfile1.ANS", "nwsfile1.ANS"},
    };
    for (auto [dos, host] : cases) EXPECT_EQ(pc::dos_to_host(dos, false), host) << dos;
    EXPECT_EQ(dos_fopen("NODE1\\dorinfo1.def", "rt"), nullptr);
    EXPECT_EQ(dos_fopen("nwsfile1.ans", "rt"), nullptr);
    // The drive names the host's root.
    std::string abs = std::string("C:") + pc::host_to_dos(dir_.c_str()) + "\\NODE1\\exitinfo.BBS";
    EXPECT_EQ(pc::dos_to_host(abs.c_str(), false), (dir_ / "Node1/EXITINFO.BBS").string());
    // A new file keeps its own name, in the folder as it is spelled on disk.
    EXPECT_EQ(pc::dos_to_host("NODE1\\new.dat", true), "Node1/new.dat");
}

TEST_F(DosFiles, ExactNameWinsOverOtherCases) {
    put("a.txt", "lower");
    put("A.TXT", "upper");
    DOSFILE* f = dos_fopen("A.TXT", "rb");
    ASSERT_NE(f, nullptr);
    char buf[8] = {};
    dos_fread(buf, 1, 5, f);
    EXPECT_STREQ(buf, "upper");
}

TEST_F(DosFiles, TextModeDropsCarriageReturnsAndStopsAtCtrlZ) {
    put("t.txt",
        "one\r\ntwo\r\r\nthree\x1a"
        "after\n");
    DOSFILE* f = dos_fopen("t.txt", "rt");
    ASSERT_NE(f, nullptr);
    char line[16];
    // The position is the file's, the carriage returns and the Ctrl-Z that
    // was read counted.
    EXPECT_STREQ(dos_fgets(line, sizeof line, f), "one\n");
    EXPECT_EQ(dos_ftell(f), 5);
    EXPECT_STREQ(dos_fgets(line, sizeof line, f), "two\n");
    EXPECT_EQ(dos_ftell(f), 11);
    EXPECT_STREQ(dos_fgets(line, sizeof line, f), "three");
    EXPECT_EQ(dos_ftell(f), 17);
    EXPECT_EQ(dos_fgets(line, sizeof line, f), nullptr);
    EXPECT_TRUE(dos_feof(f));
    ASSERT_EQ(dos_fseek(f, 5, SEEK_SET), 0);
    EXPECT_EQ(dos_ftell(f), 5);
    EXPECT_STREQ(dos_fgets(line, sizeof line, f), "two\n");
    EXPECT_EQ(dos_ftell(f), 11);
    // Binary mode sees every byte.
    DOSFILE* b = dos_fopen("t.txt", "rb");
    EXPECT_STREQ(dos_fgets(line, sizeof line, b), "one\r\n");
}

TEST_F(DosFiles, LinesAreCutAtTheBufferAndPositionsOnlyGrow) {
    put("long.txt", std::string(10, 'x') + "\r\nend\r\n");
    DOSFILE* f = dos_fopen("long.txt", "rt");
    char line[5];
    long last = dos_ftell(f);
    std::string pieces;
    while (dos_fgets(line, sizeof line, f)) {
        pieces += std::string("[") + line + "]";
        EXPECT_GT(dos_ftell(f), last);
        last = dos_ftell(f);
    }
    EXPECT_EQ(pieces, "[xxxx][xxxx][xx\n][end\n]");
}

TEST_F(DosFiles, ReadWriteKeepsTheTailAndDirectoriesDoNotOpen) {
    put("rec.bin", std::string("0123456789"));
    DOSFILE* f = dos_fopen("REC.BIN", "r+b");
    ASSERT_NE(f, nullptr);
    dos_fwrite("AB", 1, 2, f);
    // Flushed, the bytes are in the file while the stream is still open.
    EXPECT_EQ(dos_fflush(f), 0);
    EXPECT_EQ(slurp("rec.bin"), "AB23456789");
    dos_fclose(f);
    EXPECT_EQ(dos_fflush(f), -1);  // a closed handle

    fs::create_directory("adir");
    EXPECT_EQ(dos_fopen("adir", "rt"), nullptr);
    EXPECT_EQ(dos_fopen("nothing.here", "rt"), nullptr);
    EXPECT_EQ(dos_fopen("nothing.here", "r+b"), nullptr);
}

// Data files are regular files. Anything else in a data file's place is a
// file that cannot be opened, and finding that out never waits (a FIFO with
// no writer would block an open) nor reads an endless device.
TEST_F(DosFiles, OnlyRegularFilesOpen) {
    put("real.cfg", "1\n");
    ASSERT_EQ(mkfifo("fifo", 0600), 0);
    fs::create_symlink("/dev/zero", "zero");
    fs::create_symlink("fifo", "to-fifo");
    fs::create_symlink("real.cfg", "to-real");
    fs::create_directory("adir");
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, "sock");
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    alarm(10);  // a blocked open ends the test instead of hanging it
    for (const char* name : {"fifo", "FIFO", "zero", "to-fifo", "adir", "sock", "/dev/null"})
        for (const char* mode : {"rt", "rb", "r+b", "wb"}) {
            EXPECT_EQ(dos_fopen(name, mode), nullptr) << name << " " << mode;
        }
    alarm(0);
    EXPECT_EQ(fs::status("fifo").type(), fs::file_type::fifo);  // "wb" made no file of it
    DOSFILE* f = dos_fopen("TO-REAL", "rt");
    ASSERT_NE(f, nullptr);
    char line[8];
    EXPECT_STREQ(dos_fgets(line, sizeof line, f), "1\n");
    close(sock);
}

TEST_F(DosFiles, TheFileTableIsBoundedAndClosesAll) {
    put("f", "x");
    int opened = 0;
    while (dos_fopen("f", "rb") != nullptr && opened < 100) opened++;
    EXPECT_EQ(opened, DOS_MAX_FILES);
    EXPECT_EQ(dos_fcloseall(), DOS_MAX_FILES);
    EXPECT_NE(dos_fopen("f", "rb"), nullptr);
}

// The names of the folder a search just listed find a name by case there
// without a second listing, but never one that is gone since, and a file
// made since is still found.
TEST_F(DosFiles, AListingJustReadFindsNamesButNeverStaleOnes) {
    put("node/EXITINFO.BBS", "x");
    put("node/DORINFO1.DEF", "x");
    struct ffblk f;
    ASSERT_EQ(findfirst("node\\DO*", &f, 0), 0);
    EXPECT_STREQ(f.ff_name, "DORINFO1.DEF");
    EXPECT_EQ(findnext(&f), -1);
    EXPECT_EQ(pc::dos_to_host("node\\exitinfo.bbs", false), "node/EXITINFO.BBS");
    // Renamed to another case, and a file made after the listing.
    fs::rename("node/EXITINFO.BBS", "node/ExitInfo.Bbs");
    put("node/Door32.Sys", "x");
    EXPECT_EQ(pc::dos_to_host("node\\exitinfo.bbs", false), "node/ExitInfo.Bbs");
    EXPECT_EQ(pc::dos_to_host("node\\DOOR32.SYS", false), "node/Door32.Sys");
    DOSFILE* fp = dos_fopen("NODE\\exitinfo.BBS", "r+b");
    ASSERT_NE(fp, nullptr);
    dos_fclose(fp);
    struct stat st {};
    std::string host;
    EXPECT_TRUE(pc::stat_dos_name("node\\EXITINFO.bbs", false, host, st));
    EXPECT_EQ(host, "node/ExitInfo.Bbs");
    fs::remove("node/ExitInfo.Bbs");
    EXPECT_FALSE(pc::stat_dos_name("node\\exitinfo.bbs", false, host, st));
    EXPECT_EQ(errno, ENOENT);
}

// A search takes a link to a regular file as the file (a BBS may link the
// drop file into the node's folder); a link to nothing keeps its name, so
// it is never passed over for a file of another case.
TEST_F(DosFiles, LinksAreTheirFilesAndADanglingOneKeepsItsName) {
    put("bbs/DOOR.SYS", "x");
    put("node/exitinfo.bbs", "x");
    fs::create_symlink("../bbs/DOOR.SYS", "node/DOOR.SYS");
    fs::create_symlink("gone", "node/EXITINFO.BBS");
    struct ffblk f;
    ASSERT_EQ(findfirst("node\\DO*", &f, 0), 0);
    EXPECT_STREQ(f.ff_name, "DOOR.SYS");
    EXPECT_EQ(findnext(&f), -1);
    // Whichever case the folder lists first.
    for (const char* first : {"exitinfo.bbs", "EXITINFO.BBS"}) {
        std::string other = first[0] == 'e' ? "EXITINFO.BBS" : "exitinfo.bbs";
        pc::note_listing("node/", {"DOOR.SYS", first, other});
        struct stat st {};
        std::string host;
        EXPECT_FALSE(pc::stat_dos_name("node\\EXITINFO.BBS", false, host, st)) << first;
        EXPECT_EQ(pc::dos_to_host("node\\EXITINFO.BBS", false), "node/EXITINFO.BBS") << first;
    }
    EXPECT_EQ(dos_fopen("node\\EXITINFO.BBS", "r+b"), nullptr);
}

// Each search hands out each of its matches once, directories only when
// asked for, also when another search runs in between.
TEST_F(DosFiles, SearchesRunSideBySide) {
    for (const char* name : {"a.txt", "B.TXT", "c.dat", "d.Dat"}) put(name, "x");
    fs::create_directory("e.txt");
    auto all = [](struct ffblk& f, int done) {
        std::multiset<std::string> names;
        for (; done == 0; done = findnext(&f)) names.insert(f.ff_name);
        return names;
    };
    struct ffblk texts, data;
    ASSERT_EQ(findfirst("*.TXT", &texts, 0), 0);
    std::string first = texts.ff_name;
    std::multiset<std::string> dats = all(data, findfirst("*.dat", &data, 0));
    EXPECT_EQ(dats, (std::multiset<std::string>{"c.dat", "d.Dat"}));
    std::multiset<std::string> txts = all(texts, findnext(&texts));
    txts.insert(first);
    EXPECT_EQ(txts, (std::multiset<std::string>{"a.txt", "B.TXT"}));
    EXPECT_EQ(all(texts, findfirst("*.txt", &texts, FA_DIREC)),
              (std::multiset<std::string>{"a.txt", "B.TXT", "e.txt"}));
    EXPECT_EQ(findfirst("none\\*.txt", &texts, 0), -1);
    EXPECT_EQ(errno, ENOENT);
}

// A folder whose entries take several reads of the directory is listed
// whole, each entry once, and every name in it opens in another case.
TEST_F(DosFiles, ALargeFolderIsListedWhole) {
    std::set<std::string> made;
    for (int i = 0; i < 300; i++) {
        std::string name = "news-item-with-a-rather-long-name-" + std::to_string(i) + ".txt";
        put(name, "x");
        made.insert(name);
    }
    put("other.dat", "y");
    std::set<std::string> seen;
    struct ffblk f;
    int count = 0;
    for (int done = findfirst("*.TXT", &f, 0); done == 0; done = findnext(&f), count++)
        seen.insert(f.ff_name);
    EXPECT_EQ(count, 300);
    EXPECT_EQ(seen, made);
    int opened = 0;
    for (std::string name : made) {
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (DOSFILE* file = dos_fopen(name.c_str(), "rb")) {
            opened++;
            dos_fclose(file);
        }
    }
    EXPECT_EQ(opened, 300);
}

// Writing: a new file is made, an old one cut; appending goes to the end,
// wherever the stream was; the place the stream reports follows what was
// read, written and sought across the stream's buffer.
TEST_F(DosFiles, WritesAppendsAndPlacesAcrossTheBuffer) {
    put("log.txt", "old contents\n");
    DOSFILE* f = dos_fopen("LOG.TXT", "wb");
    ASSERT_NE(f, nullptr);
    std::string big(6000, 'w');
    EXPECT_EQ(dos_fwrite(big.data(), 1, big.size(), f), big.size());
    EXPECT_EQ(dos_ftell(f), 6000);
    dos_fclose(f);
    EXPECT_EQ(slurp("log.txt"), big);

    f = dos_fopen("log.txt", "ab");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(dos_fwrite("tail", 1, 4, f), 4u);
    EXPECT_EQ(dos_fflush(f), 0);
    EXPECT_EQ(dos_ftell(f), 6004);
    dos_fclose(f);
    EXPECT_EQ(slurp("log.txt"), big + "tail");

    f = dos_fopen("log.txt", "r+b");
    ASSERT_NE(f, nullptr);
    char piece[5000];
    EXPECT_EQ(dos_fread(piece, 1, sizeof piece, f), sizeof piece);
    EXPECT_EQ(dos_ftell(f), 5000);
    ASSERT_EQ(dos_fseek(f, 5998, SEEK_SET), 0);
    EXPECT_EQ(dos_fwrite("XY", 1, 2, f), 2u);
    EXPECT_EQ(dos_ftell(f), 6000);
    ASSERT_EQ(dos_fseek(f, -4, SEEK_END), 0);
    EXPECT_EQ(dos_fread(piece, 1, 4, f), 4u);
    EXPECT_EQ(std::string(piece, 4), "tail");
    dos_fclose(f);
    EXPECT_EQ(slurp("log.txt"), std::string(5998, 'w') + "XYtail");

    // Appending after a read: the write still goes to the end, and the
    // place reported is the end, not the read's place moved on.
    f = dos_fopen("log.txt", "a+b");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(dos_fseek(f, 0, SEEK_SET), 0);
    EXPECT_EQ(dos_fread(piece, 1, 4, f), 4u);
    ASSERT_EQ(dos_fseek(f, 0, SEEK_CUR), 0);
    EXPECT_EQ(dos_fwrite("!", 1, 1, f), 1u);
    EXPECT_EQ(dos_fflush(f), 0);
    EXPECT_EQ(dos_ftell(f), 6005);
    dos_fclose(f);
    EXPECT_EQ(slurp("log.txt"), std::string(5998, 'w') + "XYtail!");
    EXPECT_EQ(dos_fopen("new/in/missing/folder.txt", "wb"), nullptr);
}
