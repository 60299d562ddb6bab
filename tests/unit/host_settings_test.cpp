// The run's settings: read from an environment in one pass, as getenv
// would find them, and built by hand where a test gives them.
#include <gtest/gtest.h>

#include "platform/host/settings.h"

namespace {

TEST(HostSettings, ReadFromAnEnvironmentAsGetenvFindsThem) {
    char* env[] = {const_cast<char*>("GAZETRON_STATE=/var/db/first.db"),
                   const_cast<char*>("GAZETRON_STATE=/var/db/second.db"),
                   const_cast<char*>("GAZETRON_LOG="),
                   const_cast<char*>("GAZETRON_STATEX=not a setting"),
                   const_cast<char*>("GAZETRON_SHELL"),  // no '=': not a variable
                   const_cast<char*>("GAZETRON_ON_COMPLETE=./hook a=b"),
                   nullptr};
    pc::Settings s = pc::read_settings(env);
    EXPECT_EQ(s.state, "/var/db/first.db");
    EXPECT_EQ(s.log, "");  // set to nothing is not unset
    EXPECT_FALSE(s.shell);
    EXPECT_FALSE(s.console);
    EXPECT_EQ(s.on_complete, "./hook a=b");
    EXPECT_EQ(pc::value_or_null(s.shell), nullptr);
    EXPECT_STREQ(pc::value_or_null(s.log), "");
}

TEST(HostSettings, SetByName) {
    pc::Settings s;
    EXPECT_TRUE(pc::set_setting(s, "GAZETRON_NEWS_CHARSET", "utf8"));
    EXPECT_EQ(s.news_charset, "utf8");
    EXPECT_FALSE(pc::set_setting(s, "GAZETRON_USER", "PAT"));
    EXPECT_FALSE(pc::set_setting(s, "gazetron_state", "x"));
    EXPECT_FALSE(s.state);
}

}  // namespace
