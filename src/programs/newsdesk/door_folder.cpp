// door_folder.cpp - reading gazetron.cfg and the news files as the door does.
#include "programs/newsdesk/door_folder.h"

#include <dirent.h>
#include <langinfo.h>
#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/charset/cp437_from_utf8.h"
#include "platform/host/settings.h"

namespace newsdesk {

namespace {

// Reads the bytes of a door folder and turns them into the text and numbers the door works with.
// read_as_utf8 settles the character set, door_text cuts at the first Ctrl-Z and converts, and
// parse_config uses both to split gazetron.cfg into lines and items while keeping the stored bytes
// beside the text. File names go through find_name, which looks in the current directory, so a
// caller must change into the folder first. Reading functions report failure through their result
// and an error text.
constexpr char kCtrlZ = 26;

// Drops carriage returns wherever they stand, not just before a line feed, so a lone one in a line
// joins the parts around it.
std::string without_cr(const std::string& s) {
    std::string t;
    for (char c : s)
        if (c != '\r') t += c;
    return t;
}

}  // namespace

// A forced character set wins over the text; utf8_text is asked only when the setting comes out as
// automatic.
bool read_as_utf8(const std::string& bytes) {
    using pc::charset::NewsCharset;
    NewsCharset charset = NewsCharset::automatic;
    pc::charset::parse_news_charset(pc::value_or_null(pc::settings().news_charset), charset);
    if (charset != NewsCharset::automatic) return charset == NewsCharset::utf8;
    return utf8_text(bytes);
}

bool utf8_text(const std::string& bytes) {
    // Bytes after the Ctrl-Z, such as a SAUCE record, must not sway the decision, as they are not
    // shown.
    size_t end = bytes.find(kCtrlZ);
    pc::charset::Utf8Sniffer sniff;
    sniff.feed(reinterpret_cast<const uint8_t*>(bytes.data()),
               end == std::string::npos ? bytes.size() : end);
    return sniff.is_utf8();
}

// Cuts, drops carriage returns, then converts. Line feeds are still in the result, and the caller
// splits or strips them.
std::string door_text(const std::string& bytes, bool utf8) {
    std::string text = without_cr(bytes.substr(0, bytes.find(kCtrlZ)));
    if (!utf8) return text;
    pc::charset::Cp437FromUtf8 convert;
    uint8_t out[pc::charset::kMaxLookAlike];
    std::string cp437;
    for (unsigned char c : text) cp437.append(reinterpret_cast<char*>(out), convert.feed(c, out));
    // Collects what the converter still holds when the text ends, so that the last input is not
    // lost.
    cp437.append(reinterpret_cast<char*>(out), convert.finish(out));
    return cp437;
}

// Converts what stands before the Ctrl-Z and appends the rest untouched. Unlike door_text it keeps
// carriage returns, because the result is written back as a file.
std::string cp437_bytes(const std::string& utf8) {
    size_t z = utf8.find(kCtrlZ);
    std::string body = utf8.substr(0, z);
    pc::charset::Cp437FromUtf8 convert;
    uint8_t out[pc::charset::kMaxLookAlike];
    std::string cp437;
    for (unsigned char c : body) cp437.append(reinterpret_cast<char*>(out), convert.feed(c, out));
    cp437.append(reinterpret_cast<char*>(out), convert.finish(out));
    return z == std::string::npos ? cp437 : cp437 + utf8.substr(z);
}

long door_number(const std::string& text, bool* clean) {
    const char* s = text.c_str();
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it, so an old error would make a good
    // number look bad.
    errno = 0;
    // Text after the digits is ignored: "15 seconds" gives 15. "abc" gives 0 with clean false; a
    // number too large for a long also gives clean false, but returns the limit of the type.
    long n = std::strtol(s, &end, 10);
    if (clean != nullptr) {
        *clean = end != s && errno == 0;
    }
    return n;
}

Config parse_config(const std::string& bytes) {
    Config c;
    size_t z = bytes.find(kCtrlZ);
    std::string body = bytes.substr(0, z);
    if (z != std::string::npos) c.after = bytes.substr(z);
    // Decided once for the whole file and used for each line, since a line of plain ASCII judged
    // alone would not count as UTF-8.
    c.utf8 = read_as_utf8(bytes);
    for (size_t at = 0; at < body.size();) {
        size_t nl = body.find('\n', at);
        // The line feed stays in raw, so the raw parts put together with after give the file back
        // byte for byte. A line feed at the very end starts no further line.
        size_t end = nl == std::string::npos ? body.size() : nl + 1;
        Line line;
        line.raw = body.substr(at, end - at);
        line.text = door_text(line.raw, c.utf8);
        if (!line.text.empty() && line.text.back() == '\n') line.text.pop_back();
        // A line that holds nothing but carriage returns is no line to the
        // door; it is kept all the same.
        c.lines.push_back(line);
        at = end;
    }
    if (!c.lines.empty()) c.count = door_number(c.lines[0].text);
    // A count above kMaxItems is cut to it here while c.count keeps the number as read; a negative
    // one makes no items.
    long pairs = c.count > kMaxItems ? kMaxItems : c.count;
    if (c.lines.size() >= 2) {
        for (long i = 0; i < pairs; i++) {
            Item item;
            item.number = static_cast<int>(i + 1);
            size_t t = 2 + 2 * static_cast<size_t>(i);
            item.title_line = t < c.lines.size() ? static_cast<int>(t) : -1;
            item.pause_line = t + 1 < c.lines.size() ? static_cast<int>(t + 1) : -1;
            c.items.push_back(item);
        }
    }
    return c;
}

std::string Config::title(size_t i) const {
    int l = items[i].title_line;
    if (l < 0) return "";
    std::string t = lines[static_cast<size_t>(l)].text;
    // The text is CP437, a byte a character, so the cut cannot split one.
    return t.size() > kMaxLine ? t.substr(0, kMaxLine) : t;
}

// A missing line gives 0, but a negative number is passed on as it stands.
long Config::pause(size_t i) const {
    int l = items[i].pause_line;
    return l < 0 ? 0 : door_number(lines[static_cast<size_t>(l)].text);
}

std::string Config::bytes() const {
    std::string b;
    for (const Line& l : lines) b += l.raw;
    return b + after;
}

std::optional<std::string> read_file(const std::string& path, std::string& error) {
    struct stat st {};
    // Checked before opening, as fopen can succeed on a directory and would wait on a pipe. When
    // stat itself fails, fopen below supplies the error.
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        error = S_ISDIR(st.st_mode) ? "it is a directory" : "it is not a regular file";
        return std::nullopt;
    }
    // stdio, not a stream: the door's binary then carries no stream and
    // locale machinery, whose relocated tables every door paid for.
    FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    std::string bytes;
    char buf[8192];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) bytes.append(buf, n);
    const bool failed = std::ferror(in) != 0;
    // Saved before fclose, which may change errno.
    const int err = errno;
    std::fclose(in);
    if (failed) {
        error = std::strerror(err);
        return std::nullopt;
    }
    return bytes;
}

bool scan_file(const std::string& path, char byte, bool& found, std::string& error) {
    found = false;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        error = S_ISDIR(st.st_mode) ? "it is a directory" : "it is not a regular file";
        return false;
    }
    FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) {
        error = std::strerror(errno);
        return false;
    }
    char buf[65536];
    size_t n;
    // Goes on after the byte is found, so that a read error later in the file is still reported.
    // Memory use stays at one buffer whatever the size.
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0)
        if (std::memchr(buf, byte, n) != nullptr) found = true;
    const bool failed = std::ferror(in) != 0;
    if (failed) error = std::strerror(errno);
    std::fclose(in);
    return !failed;
}

std::string find_name(const std::string& name) {
    struct stat st {};
    // lstat does not follow links, so a link whose target is gone still counts as the exact name;
    // exists() uses stat and says no to it.
    if (lstat(name.c_str(), &st) == 0) return name;
    DIR* d = opendir(".");
    if (d == nullptr) return name;
    std::string found = name;
    // Where several names differ in case alone, the first in the folder's own order wins, and that
    // order is not sorted.
    while (dirent* e = readdir(d))
        if (strcasecmp(e->d_name, name.c_str()) == 0) {
            found = e->d_name;
            break;
        }
    closedir(d);
    return found;
}

bool exists(const std::string& name) {
    struct stat st {};
    return stat(find_name(name).c_str(), &st) == 0;
}

bool terminal_takes_utf8() {
    const char* forced = pc::value_or_null(pc::settings().charset);
    if (forced != nullptr && strcasecmp(forced, "utf8") == 0) return true;
    if (forced != nullptr && strcasecmp(forced, "ascii") == 0) return false;
    // A program starts in the "C" locale, so without this call nl_langinfo would not report the
    // character set of the sysop's environment.
    setlocale(LC_CTYPE, "");
    const char* cs = nl_langinfo(CODESET);
    return cs != nullptr && (strcasecmp(cs, "UTF-8") == 0 || strcasecmp(cs, "utf8") == 0);
}

std::string item_file(int n, bool ansi) {
    return "nwsfile" + std::to_string(n) + (ansi ? ".ANS" : ".ASC");
}

}  // namespace newsdesk
