/*
 * Creates a randomly named folder under the system temp directory and deletes it with its contents
 * on destruction; copying is deleted so only one owner removes it.
 */
#pragma once
// A fresh folder for one test, removed afterwards.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>

#include "platform/random.h"

namespace vorla::test {

class TempDir {
public:
    TempDir() {
        std::uint8_t r[8];
        platform::secureRandom(r);
        std::string name = "vorla-test-";
        // Each random byte gives one hex digit from its low four bits, so 0x3c gives 'c'.
        for (auto b : r) name += "0123456789abcdef"[b & 15];
        path_ = std::filesystem::temp_directory_path() / name;
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        // The error_code overload makes a failed removal silent instead of throwing from the
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace vorla::test
