// settings.h - the run's settings, read from the environment once.
//
// Every GAZETRON_* variable the program knows is read here and nowhere
// else: boot makes one value of them at start (read_settings), and each
// part takes what it needs from that value (settings()). The scenario tests
// build the value themselves (set_setting) instead of changing the
// environment. A new setting is one field and one line of the table in
// settings.cpp. Not settings of the door's own, and so read where they are
// used: the system's TERM, locale, COMSPEC and SHELL, and FOSSIL_COM<n>,
// which the port settings of platform/serial read in one pass of their own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pc {

struct Settings {
    // Unset is no value; set to nothing is an empty one (the parts differ
    // on what that means).
    std::optional<std::string> console;       // GAZETRON_CONSOLE
    std::optional<std::string> log;           // GAZETRON_LOG
    std::optional<std::string> shell;         // GAZETRON_SHELL
    std::optional<std::string> charset;       // GAZETRON_CHARSET
    std::optional<std::string> news_charset;  // GAZETRON_NEWS_CHARSET
    std::optional<std::string> state;         // GAZETRON_STATE
    std::optional<std::string> on_complete;   // GAZETRON_ON_COMPLETE
    std::optional<std::string> bbs;           // GAZETRON_BBS
};

// The settings of an environment ("NAME=value" strings, null-terminated);
// of two entries of one name the first counts, as getenv finds it.
Settings read_settings(char* const* env);
// Sets the setting of variable `name`; false when no setting has that name.
bool set_setting(Settings& s, std::string_view name, std::string_view value);

// The run's settings: read from the process's environment at the first
// call, unless install_settings gave them first.
const Settings& settings();
void install_settings(Settings s);

// A setting as the C interfaces take it: null when unset.
inline const char* value_or_null(const std::optional<std::string>& v) {
    return v ? v->c_str() : nullptr;
}

}  // namespace pc
