// The DPAPI calls themselves. Under Wine they round-trip without protecting
// anything real, so this checks the plumbing: descriptors, empty buffers, copies
// and the system's errors.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/protect.h"

using namespace vorla;

TEST(Dpapi, RoundTripsShortAndLongData) {
    // (The store never protects an empty secret; Wine refuses one, Windows does not.)
    for (std::size_t size : {std::size_t{1}, std::size_t{32}, std::size_t{5000}}) {
        Bytes plain(size);
        for (std::size_t i = 0; i < size; ++i) plain[i] = static_cast<std::uint8_t>(i * 7 + 3);
        auto sealed = platform::dpapiProtect(plain);
        ASSERT_TRUE(sealed) << size << ": " << sealed.error().message();
        EXPECT_FALSE(sealed->empty());
        if (size >= 32) {
            EXPECT_EQ(std::search(sealed->begin(), sealed->end(), plain.begin(), plain.end()), sealed->end());
        }
        auto opened = platform::dpapiUnprotect(*sealed);
        ASSERT_TRUE(opened) << size << ": " << opened.error().message();
        EXPECT_EQ(Bytes(opened->begin(), opened->end()), plain) << size;
    }
}

TEST(Dpapi, RefusalCarriesTheSystemsText) {
    const Bytes garbage = {1, 2, 3, 4, 5, 6, 7, 8};
    for (const Bytes& blob : {garbage, Bytes{}}) {
        auto opened = platform::dpapiUnprotect(blob);
        ASSERT_FALSE(opened);
        EXPECT_FALSE(opened.error().message().empty());
    }
}
