/*
 * Checks that secureRandom fills a 64-byte buffer with more than 40 nonzero bytes.
 */
#include <gtest/gtest.h>
#include "platform/random.h"
#include <array>
TEST(Smoke, RandomFills) { std::array<std::uint8_t, 64> b{}; vorla::platform::secureRandom(b); int nz = 0; for (auto x : b) nz += x != 0; EXPECT_GT(nz, 40); }
