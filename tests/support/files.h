#pragma once
// Whole-file reads for tests.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vorla::test {

// The file's bytes, or "" when it cannot be read.
inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace vorla::test
