// Byte ring of the FOSSIL driver: wrap-around, pieces, refusal when full.
#include <gtest/gtest.h>

#include <string>

#include "platform/serial/ring.h"

using pc::serial::Ring;

namespace {

// Concatenates the ring's readable pieces.
std::string contents(const Ring& ring) {
    std::string s;
    for (auto piece : ring.readable()) s.append(piece.begin(), piece.end());
    return s;
}

std::span<const uint8_t> bytes(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace

// Data that wraps past the end comes back in order, in two pieces, and a
// full ring refuses both single bytes and the rest of a block.
TEST(Ring, WrapsAndRefusesWhenFull) {
    Ring ring(8);
    EXPECT_EQ(ring.push(bytes("abcdef")), 6u);
    ring.consume(4);  // "ef" left, at the end of the buffer
    EXPECT_EQ(ring.push(bytes("ghijklmn")), 6u) << "only the room is taken";
    EXPECT_TRUE(ring.full());
    EXPECT_FALSE(ring.push('z'));
    auto pieces = ring.readable();
    EXPECT_EQ(pieces[0].size(), 4u);
    EXPECT_EQ(pieces[1].size(), 4u);
    EXPECT_EQ(contents(ring), "efghijkl");
    EXPECT_EQ(ring.pop(), 'e');
    EXPECT_EQ(ring.room(), 1u);
    ring.clear();
    EXPECT_EQ(ring.pop(), -1);
}

// Filling through writable()/commit() the way a read does, across the wrap.
TEST(Ring, WritablePiecesFillInOrder) {
    Ring ring(5);
    ring.push(bytes("abc"));
    ring.consume(2);  // "c" at index 2
    auto free = ring.writable();
    ASSERT_EQ(free[0].size() + free[1].size(), 4u);
    const std::string more = "wxyz";
    size_t k = 0;
    for (auto piece : free)
        for (auto& b : piece) b = static_cast<uint8_t>(more[k++]);
    ring.commit(4);
    EXPECT_EQ(contents(ring), "cwxyz");
    ring.commit(10);  // never past the capacity
    EXPECT_EQ(ring.size(), 5u);
}

// A ring of one byte alternates between empty and full.
TEST(Ring, SingleByte) {
    Ring ring(1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(ring.push(static_cast<uint8_t>('a' + i)));
        EXPECT_FALSE(ring.push('x'));
        EXPECT_EQ(ring.pop(), 'a' + i);
        EXPECT_TRUE(ring.empty());
    }
}
