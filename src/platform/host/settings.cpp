// settings.cpp - the run's settings, read from the environment once.
#include "platform/host/settings.h"

#include <cstring>

// Ties each variable name to one optional field of Settings through a table, so that reading a
// whole environment and setting a single name share one lookup. The run's own value sits in one
// function-local optional: settings() fills it from environ while it is empty, and
// install_settings overwrites it whole.
extern char** environ;

namespace pc {

namespace {

struct Variable {
    const char* name;
    std::optional<std::string> Settings::*field;
};

constexpr Variable kVariables[] = {
    {"GAZETRON_CONSOLE", &Settings::console},
    {"GAZETRON_LOG", &Settings::log},
    {"GAZETRON_SHELL", &Settings::shell},
    {"GAZETRON_CHARSET", &Settings::charset},
    {"GAZETRON_NEWS_CHARSET", &Settings::news_charset},
    {"GAZETRON_STATE", &Settings::state},
    {"GAZETRON_ON_COMPLETE", &Settings::on_complete},
    {"GAZETRON_BBS", &Settings::bbs},
};

const Variable* variable(std::string_view name) {
    for (const Variable& v : kVariables)
        if (name == v.name) return &v;
    return nullptr;
}

std::optional<Settings>& installed() {
    static std::optional<Settings> value;
    return value;
}

}  // namespace

Settings read_settings(char* const* env) {
    Settings s;
    for (char* const* e = env; e != nullptr && *e != nullptr; ++e) {
        const char* equals = std::strchr(*e, '=');
        if (equals == nullptr) continue;
        const Variable* v = variable(std::string_view(*e, static_cast<size_t>(equals - *e)));
        // A field that holds a value, even an empty one, is left alone: after "GAZETRON_LOG=", a
        // later "GAZETRON_LOG=a" changes nothing.
        if (v != nullptr && !(s.*(v->field))) s.*(v->field) = std::string(equals + 1);
    }
    return s;
}

bool set_setting(Settings& s, std::string_view name, std::string_view value) {
    const Variable* v = variable(name);
    if (v == nullptr) return false;
    // Unlike read_settings, this overwrites, so the last call for a name counts.
    s.*(v->field) = std::string(value);
    return true;
}

const Settings& settings() {
    std::optional<Settings>& s = installed();
    if (!s) s = read_settings(environ);
    return *s;
}

void install_settings(Settings s) {
    // References from settings() stay valid and show the new values, but pointers got earlier
    // through value_or_null may dangle.
    installed() = std::move(s);
}

}  // namespace pc
