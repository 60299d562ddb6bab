// Telnet filter transcripts: bytes in (in chunks), caller data and answers out.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "byte_text.h"
#include "case_name.h"
#include "platform/serial/telnet.h"

using pc::serial::telnet::Filter;

namespace {

using namespace std::string_literals;
using namespace test_bytes;

struct Transcript {
    const char* name;
    std::vector<std::string> chunks;  // as they arrive from the connection
    std::string data;                 // what the caller typed, as the door reads it
    std::string replies;              // what the filter answers
};

// Every transcript starts after the opening offers (WILL ECHO, WILL SGA,
// DO SGA), as a session does.
const Transcript kTranscripts[] = {
    {"plain text passes", {"hello"}, "hello", ""},
    {"IAC IAC is one 0xFF",
     {"a\xff\xff"
      "b"},
     "a\xff"
     "b",
     ""},
    {"CR LF and CR NUL collapse", {"1\r\n2\r", std::string("\0", 1) + "3"}, "1\r2\r3", ""},
    {"CR split from its LF", {"x\r", "\ny"}, "x\ry", ""},
    {"CR CR LF keeps both CRs", {"\r\r\n"}, "\r\r", ""},
    {"LF alone is data", {"\n"}, "\n", ""},
    {"answers to our offers are not answered", {"\xff\xfd\x01\xff\xfd\x03\xff\xfb\x03"}, "", ""},
    {"a repeated request in force is not answered", {"\xff\xfd\x01", "\xff\xfd\x01"}, "", ""},
    {"unknown options refused", {"\xff\xfd\x18\xff\xfb\x1f"}, "", "\xff\xfc\x18\xff\xfe\x1f"},
    {"peer may not echo", {"\xff\xfb\x01"}, "", "\xff\xfe\x01"},
    {"binary accepted both ways", {"\xff\xfb\x00\xff\xfd\x00"s}, "", "\xff\xfd\x00\xff\xfb\x00"s},
    {"refused offer then asked again", {"\xff\xfe\x01", "\xff\xfd\x01"}, "", "\xff\xfb\x01"},
    {"peer switches SGA off after agreeing", {"\xff\xfb\x03\xff\xfc\x03"}, "", "\xff\xfe\x03"},
    {"DONT for an option that is off", {"\xff\xfe\x18\xff\xfc\x18"}, "", ""},
    {"subnegotiation skipped",
     {"a\xff\xfa\x18\x01\xff\xf0"
      "b"},
     "ab",
     ""},
    {"subnegotiation with IAC IAC and text, split",
     {"\xff\xfa\x1f\x00P\xff"s, "\xff\x00"s, "Q\xff", "\xf0z"},
     "z",
     ""},
    {"subnegotiation cut short by a command",
     {"\xff\xfa\x1f\x00\xff\xfd\x18"
      "c"s},
     "c",
     "\xff\xfc\x18"},
    {"command split byte by byte", {"\xff", "\xfd", "\x18"}, "", "\xff\xfc\x18"},
    {"stray IAC at chunk end, then data",
     {"ab\xff",
      "\xff"
      "c"},
     "ab\xff"
     "c",
     ""},
    {"two-byte commands stripped",
     {"a\xff\xf1"
      "b\xff\xf9"
      "c\xff\xf6"
      "d\xff"
      "Ae"},
     "abcde",
     ""},
    {"command between CR and LF", {"\r\xff\xf1\n"}, "\r", ""},
};

class TelnetTranscript : public testing::TestWithParam<Transcript> {};

TEST_P(TelnetTranscript, DataAndReplies) {
    const Transcript& t = GetParam();
    Filter filter;
    Bytes data, replies;
    filter.start(replies);
    replies.clear();
    for (const std::string& chunk : t.chunks) filter.receive(b(chunk), data, replies);
    EXPECT_EQ(show(data), show(b(t.data)));
    EXPECT_EQ(show(replies), show(b(t.replies)));
}

INSTANTIATE_TEST_SUITE_P(Telnet, TelnetTranscript, testing::ValuesIn(kTranscripts),
                         [](const auto& info) { return case_name(info.param.name, info.index); });

}  // namespace

// The session opens by asking for character-at-a-time mode, and the table
// ends up with the options in force once the peer agrees.
TEST(Telnet, OpeningOffersAndAgreement) {
    Filter filter;
    Bytes data, replies;
    filter.start(replies);
    EXPECT_EQ(show(replies), show(b("\xff\xfb\x01\xff\xfb\x03\xff\xfd\x03")));
    EXPECT_FALSE(filter.local_enabled(1));
    replies.clear();
    filter.receive(b("\xff\xfd\x01\xff\xfd\x03\xff\xfb\x03"), data, replies);
    EXPECT_TRUE(replies.empty());
    EXPECT_TRUE(filter.local_enabled(1));
    EXPECT_TRUE(filter.local_enabled(3));
    EXPECT_TRUE(filter.remote_enabled(3));
}

// Outgoing 0xFF is doubled, everything else untouched (CR included).
TEST(Telnet, EncodeDoublesIac) {
    Bytes out;
    Filter::encode(b("a\xff\r\n\xff"), out);
    EXPECT_EQ(show(out), show(b("a\xff\xff\r\n\xff\xff")));
}

// Garbage never crashes the filter, never yields more data than came in,
// and two filters talking to each other settle instead of looping.
TEST(Telnet, GarbageAndTwoFiltersSettle) {
    std::mt19937 rng(1954);
    Filter filter;
    Bytes data, replies;
    size_t fed = 0;
    for (int round = 0; round < 2000; ++round) {
        Bytes chunk(rng() % 64);
        for (auto& c : chunk) c = static_cast<uint8_t>(rng() % 4 ? 0xF0 + rng() % 16 : rng());
        fed += chunk.size();
        filter.receive(chunk, data, replies);
    }
    EXPECT_LE(data.size(), fed);

    Filter a, z;
    Bytes to_z, to_a, ignored;
    a.start(to_z);
    z.start(to_a);
    for (int round = 0; round < 10 && !(to_z.empty() && to_a.empty()); ++round) {
        Bytes next_z, next_a;
        z.receive(to_z, ignored, next_a);
        a.receive(to_a, ignored, next_z);
        to_z.swap(next_z);
        to_a.swap(next_a);
    }
    EXPECT_TRUE(to_z.empty() && to_a.empty()) << "negotiation did not settle";
    EXPECT_TRUE(ignored.empty());
}
