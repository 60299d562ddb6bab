// Which charset the sysop's terminal takes, from the locale's variables.
#include <gtest/gtest.h>

#include "platform/console/sysop_charset.h"

namespace pc::console {
namespace {

TEST(SysopCharsetTest, LocaleDecidesAsTmuxDoes) {
    constexpr charset::Charset U = charset::Charset::utf8, A = charset::Charset::ascii;
    struct Case {
        const char *override_value, *lc_all, *lc_ctype, *lang;
        charset::Charset want;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, "C.UTF-8", U},
        {nullptr, nullptr, nullptr, "en_GB.utf8", U},
        {nullptr, nullptr, nullptr, "de_DE.Utf-8@euro", U},
        {nullptr, nullptr, nullptr, nullptr, A},  // nothing set: the C locale
        {nullptr, nullptr, nullptr, "", A},
        {nullptr, nullptr, nullptr, "POSIX", A},
        {nullptr, nullptr, nullptr, "en_US.ISO-8859-1", A},
        {nullptr, "C", nullptr, "C.UTF-8", A},  // LC_ALL first
        {nullptr, "", "C.UTF-8", "C", U},       // an empty one counts as not set
        {nullptr, nullptr, "C", "en_US.UTF-8", A},
        {nullptr, nullptr, "C.UTF-8", "C", U},
        {"ascii", nullptr, nullptr, "C.UTF-8", A},  // the override beats the locale
        {"UTF8", "C", nullptr, nullptr, U},
        {"utf-8", nullptr, nullptr, nullptr, U},
        {"", nullptr, nullptr, "C", A},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << (c.override_value ? c.override_value : "-") << " "
                     << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_ctype ? c.lc_ctype : "-") << " "
                     << (c.lang ? c.lang : "-"));
        CharsetChoice choice = choose_charset(c.override_value, c.lc_all, c.lc_ctype, c.lang);
        EXPECT_EQ(choice.charset, c.want);
        EXPECT_EQ(choice.note, "");
    }
}

// A value the override does not know is said, and the locale decides.
TEST(SysopCharsetTest, UnknownOverrideIsReported) {
    CharsetChoice choice = choose_charset("latin1", nullptr, nullptr, "C");
    EXPECT_EQ(choice.charset, charset::Charset::ascii);
    EXPECT_EQ(choice.note,
              "GAZETRON_CHARSET=latin1 is neither utf8 nor ascii; the console follows the "
              "locale (ASCII).");
}

}  // namespace
}  // namespace pc::console
