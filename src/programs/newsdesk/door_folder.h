// door_folder.h - a door folder as the sysop's news commands see it: the
// configuration line by line, exactly as stored, and the news files.
//
// The door itself reads gazetron.cfg into fixed buffers and forgets the
// rest; the sysop's commands must keep every byte they do not change, and
// say which line holds what. They read the folder that is the current
// directory, as the door does.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace newsdesk {

// The configuration file's name, as the door opens it.
inline constexpr const char* kConfig = "gazetron.cfg";
// The most items a caller can pick: one digit key.
inline constexpr int kMaxItems = 9;
// The longest line the door keeps (its buffer, without line feed and zero).
inline constexpr size_t kMaxLine = 78;

// One line of the file: its bytes as stored (line end included), and its
// text as the door reads it (carriage returns dropped, no line feed).
struct Line {
    std::string raw;
    std::string text;
};

struct Item {
    int number = 0;       // 1-based
    int title_line = 0;   // 0-based index into lines; -1 when the file ends first
    int pause_line = -1;  // likewise
};

// gazetron.cfg as stored.
struct Config {
    std::vector<Line> lines;  // up to a Ctrl-Z
    std::string after;        // the Ctrl-Z and what follows it, kept as stored
    bool utf8 = false;        // the door reads it as UTF-8
    long count = 0;           // line 1 as the door reads the number
    std::vector<Item> items;  // the pairs the count asks for, as far as the file has them

    // The title of item `i` (0-based) as the door shows it: in CP437.
    std::string title(size_t i) const;
    // The pause of item `i` as the door reads it.
    long pause(size_t i) const;
    // The file's bytes again.
    std::string bytes() const;
};

// Reads `bytes` as the door reads gazetron.cfg.
Config parse_config(const std::string& bytes);

// The whole of a file, or nullopt with `error` set (the system's words).
std::optional<std::string> read_file(const std::string& path, std::string& error);

// Reads a regular file through, a piece at a time, and says whether `byte`
// is in it; false with `error` set when it cannot be read.
bool scan_file(const std::string& path, char byte, bool& found, std::string& error);

// The name in the current directory that the door would open for `name`:
// the exact name, else the first entry that matches it without regard to
// case; `name` itself when there is none.
std::string find_name(const std::string& name);
bool exists(const std::string& name);

// The text of a file as the door shows it: the bytes up to a Ctrl-Z,
// carriage returns dropped, UTF-8 converted when `utf8`.
std::string door_text(const std::string& bytes, bool utf8);
// Whether the door reads `bytes` as UTF-8 (GAZETRON_NEWS_CHARSET and the
// text itself decide), and the rule alone: well-formed UTF-8, up to a
// Ctrl-Z, with at least one character beyond ASCII.
bool read_as_utf8(const std::string& bytes);
bool utf8_text(const std::string& bytes);
// A UTF-8 file's bytes in CP437, carriage returns and what follows a Ctrl-Z
// kept as they are.
std::string cp437_bytes(const std::string& utf8);
// The number the door reads from a line: leading blanks, a sign, digits.
// `clean` says whether the line starts with a number at all ("15 seconds"
// does; "abc" and "-" do not).
long door_number(const std::string& text, bool* clean = nullptr);

// Whether the sysop's terminal takes UTF-8: GAZETRON_CHARSET (utf8 or
// ascii) says so, else the locale.
bool terminal_takes_utf8();

// An item's files: "nwsfile<n>.ANS" and "nwsfile<n>.ASC".
std::string item_file(int n, bool ansi);

}  // namespace newsdesk
