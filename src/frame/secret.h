#pragma once
// Byte buffers and wiping for secrets (private keys, unlock material, PINs):
// their memory is overwritten before it is given back.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vorla {

using Bytes = std::vector<std::uint8_t>;

// Overwrites `size` bytes at `p` with zeros in a way the optimiser keeps.
inline void secureWipe(void* p, std::size_t size) {
    volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
    while (size--) *v++ = 0;
}

inline void secureWipe(std::string& s) {
    secureWipe(s.data(), s.size());
    s.clear();
}

// Compares two byte ranges in time that depends only on their lengths: every pair
// of bytes is looked at before the answer is known.
inline bool constantTimeEqual(const std::uint8_t* a, std::size_t aSize, const std::uint8_t* b, std::size_t bSize) {
    if (aSize != bSize) return false;
    volatile std::uint8_t diff = 0;
    for (std::size_t i = 0; i < aSize; ++i) diff = diff | (a[i] ^ b[i]);
    return diff == 0;
}

inline bool constantTimeEqual(std::string_view a, std::string_view b) {
    return constantTimeEqual(reinterpret_cast<const std::uint8_t*>(a.data()), a.size(),
                             reinterpret_cast<const std::uint8_t*>(b.data()), b.size());
}

// Allocator that wipes every block before releasing it, so growing or destroying
// a container of secret bytes leaves no copy behind.
template <class T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept {
        secureWipe(p, n * sizeof(T));
        std::allocator<T>().deallocate(p, n);
    }
    template <class U>
    bool operator==(const WipingAllocator<U>&) const noexcept { return true; }
};

// Secret bytes: wiped when freed.
using SecretBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

}  // namespace vorla
