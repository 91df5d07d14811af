// The ring of the last lines a pass keeps: which lines it holds as lines come in, rooms that
// keep their buffers, and a line it does not hold refused rather than read from another.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "raster.h"

TEST(LineRing, HoldsTheLastLinesByTheirNumbers) {
    for (const int capacity : {1, 2, 3, 7}) {
        SCOPED_TRACE("capacity " + std::to_string(capacity));
        LineRing<std::vector<int>> ring;
        ring.reset(capacity, std::vector<int>(4, -1));
        EXPECT_FALSE(ring.holds(0));
        EXPECT_THROW(ring.line(0), std::logic_error);
        for (int i = 0; i < 20; ++i) {
            std::vector<int>& room = ring.append();
            ASSERT_EQ(room.size(), 4u);  // the room's buffer, as the line before left it
            if (i >= capacity) {
                EXPECT_EQ(room[0], i - capacity);
            }
            room.assign(4, i);
            EXPECT_EQ(ring.hi(), i + 1);
            EXPECT_EQ(ring.lo(), i + 1 > capacity ? i + 1 - capacity : 0);
            for (int k = 0; k <= i + 1; ++k) {
                const bool held = k >= ring.lo() && k <= i;
                EXPECT_EQ(ring.holds(k), held) << k;
                if (held) {
                    EXPECT_EQ(ring.line(k)[3], k);
                } else {
                    EXPECT_THROW(ring.line(k), std::logic_error) << k;
                }
            }
        }
        EXPECT_THROW(ring.line(-1), std::logic_error);
    }
}

// A ring never reset holds one room: a pass over lines without pixels may still append.
TEST(LineRing, ARingNotResetHoldsOneLine) {
    LineRing<std::vector<unsigned char>> ring;
    EXPECT_EQ(ring.capacity(), 1);
    ring.append().push_back(7);
    ring.append().push_back(8);
    EXPECT_FALSE(ring.holds(0));
    EXPECT_EQ(ring.line(1).size(), 2u);
}
