// The P-256 curve equation in plain 256-bit arithmetic: y^2 = x^3 - 3x + b (mod p).
// Only public values pass through here, so nothing needs to run in constant time.
#include <array>

#include "platform/crypto.h"

namespace vorla::platform {
namespace {

// Little-endian 64-bit limbs.
using U256 = std::array<std::uint64_t, 4>;

constexpr U256 kPrime = {0xFFFFFFFFFFFFFFFFull, 0x00000000FFFFFFFFull, 0x0000000000000000ull,
                         0xFFFFFFFF00000001ull};
constexpr U256 kB = {0x3BCE3C3E27D2604Bull, 0x651D06B0CC53B0F6ull, 0xB3EBBD55769886BCull,
                     0x5AC635D8AA3A93E7ull};

U256 fromBigEndian(ByteView bytes) {
    U256 out{};
    for (std::size_t i = 0; i < 32; ++i) {
        out[3 - i / 8] = (out[3 - i / 8] << 8) | bytes[i];
    }
    return out;
}

bool lessThan(const U256& a, const U256& b) {
    for (int i = 3; i >= 0; --i) {
        if (a[i] != b[i]) return a[i] < b[i];
    }
    return false;
}

// a - b, returning the borrow.
std::uint64_t subtract(U256& a, const U256& b) {
    unsigned __int128 borrow = 0;
    for (int i = 0; i < 4; ++i) {
        unsigned __int128 d = static_cast<unsigned __int128>(a[i]) - b[i] - borrow;
        a[i] = static_cast<std::uint64_t>(d);
        borrow = (d >> 64) & 1;
    }
    return static_cast<std::uint64_t>(borrow);
}

// a + b, returning the carry.
std::uint64_t add(U256& a, const U256& b) {
    unsigned __int128 carry = 0;
    for (int i = 0; i < 4; ++i) {
        unsigned __int128 s = static_cast<unsigned __int128>(a[i]) + b[i] + carry;
        a[i] = static_cast<std::uint64_t>(s);
        carry = s >> 64;
    }
    return static_cast<std::uint64_t>(carry);
}

// (a + b) mod p for a, b < p.
U256 addMod(const U256& a, const U256& b) {
    U256 sum = a;
    if (add(sum, b) != 0 || !lessThan(sum, kPrime)) subtract(sum, kPrime);
    return sum;
}

// (a - b) mod p for a, b < p.
U256 subMod(const U256& a, const U256& b) {
    U256 diff = a;
    if (subtract(diff, b) != 0) add(diff, kPrime);
    return diff;
}

// (a * b) mod p by doubling and adding, most significant bit of b first.
U256 mulMod(const U256& a, const U256& b) {
    U256 r{};
    for (int bit = 255; bit >= 0; --bit) {
        r = addMod(r, r);
        if ((b[bit / 64] >> (bit % 64)) & 1) r = addMod(r, a);
    }
    return r;
}

}  // namespace

bool p256PointOnCurvePortable(ByteView xBytes, ByteView yBytes) {
    if (xBytes.size() != kP256FieldSize || yBytes.size() != kP256FieldSize) return false;
    U256 x = fromBigEndian(xBytes);
    U256 y = fromBigEndian(yBytes);
    if (!lessThan(x, kPrime) || !lessThan(y, kPrime)) return false;
    U256 lhs = mulMod(y, y);
    U256 threeX = addMod(addMod(x, x), x);
    U256 rhs = addMod(subMod(mulMod(mulMod(x, x), x), threeX), kB);
    return lhs == rhs;
}

}  // namespace vorla::platform
