/*
 * Loads a vector file into records. Each record holds the fields of one blank-line-separated
 * block, a copy of the section headers in force above it, and whether it carried a FAIL line. The
 * hex helpers turn field values into bytes. A missing file is reported as a gtest failure and
 * yields no records.
 */
#pragma once
// Reader of the published test-vector files (NIST CAVP .rsp and the RFC text files
// shipped with the cryptography test vectors): "[Name = value]" or "[name]" section
// lines, "Name = value" fields, a bare "FAIL" line, records separated by blank lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "frame/secret.h"

namespace vorla::test {

inline std::string vectorPath(const std::string& relative) {
#ifdef _WIN32
    // The two roots differ only by a drive prefix.
    const std::string root = "Z:/usr/lib/python3/dist-packages/cryptography_vectors/";
#else
    const std::string root = "/usr/lib/python3/dist-packages/cryptography_vectors/";
#endif
    return root + relative;
}

struct VectorRecord {
    std::map<std::string, std::string> section;
    std::map<std::string, std::string> fields;
    bool fail = false;
};

// Strips trailing CR, spaces and tabs, so CRLF files read like LF files, and strips leading spaces
// and tabs.
inline std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
    std::size_t start = s.find_first_not_of(" \t");
    return start == std::string::npos ? std::string() : s.substr(start);
}

inline std::vector<VectorRecord> readVectorFile(const std::string& relative) {
    std::ifstream in(vectorPath(relative));
    EXPECT_TRUE(in) << "missing vector file " << vectorPath(relative);
    std::vector<VectorRecord> records;
    std::map<std::string, std::string> section;
    VectorRecord current;
    bool sectionOpen = false;  // consecutive "[...]" lines build one section
    // A block without fields is dropped, even one that saw FAIL. The section map is copied at
    // flush, so later headers never change earlier records.
    auto flush = [&] {
        if (!current.fields.empty()) {
            current.section = section;
            records.push_back(current);
        }
        current = VectorRecord{};
    };
    std::string line;
    while (std::getline(in, line)) {
        line = trimmed(line);
        if (line.empty()) {
            flush();
            continue;
        }
        if (line[0] == '#') continue;
        if (line[0] == '[') {
            flush();
            // Consecutive headers build one map, and the first header after any other line starts
            // a new map. "[curve = P-256]" followed by "[hash = SHA-256]" gives two keys, while
            // two bare headers both write "name" and the second one wins.
            if (!sectionOpen) section.clear();
            sectionOpen = true;
            std::string inner = line.substr(1, line.find(']') - 1);
            std::size_t eq = inner.find('=');
            if (eq == std::string::npos) section["name"] = inner;
            else section[trimmed(inner.substr(0, eq))] = trimmed(inner.substr(eq + 1));
            continue;
        }
        sectionOpen = false;
        if (line == "FAIL") {
            current.fail = true;
            continue;
        }
        // Lines without "=" that are not FAIL are ignored.
        std::size_t eq = line.find('=');
        if (eq != std::string::npos) current.fields[trimmed(line.substr(0, eq))] = trimmed(line.substr(eq + 1));
    }
    flush();
    return records;
}

inline Bytes hexBytes(const std::string& hex) {
    Bytes out;
    // Reads two digits per byte and drops a final odd digit.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// A hexadecimal number as exactly `size` big-endian bytes.
inline Bytes hexFixed(std::string hex, std::size_t size) {
    // For example, "1" with size 2 becomes "01", then 0x01, and is padded to 00 01. Extra leading
    // zero bytes beyond size are removed.
    if (hex.size() % 2) hex = "0" + hex;
    Bytes raw = hexBytes(hex);
    while (raw.size() > size && raw.front() == 0) raw.erase(raw.begin());
    Bytes out(size - std::min(size, raw.size()), 0);
    out.insert(out.end(), raw.begin(), raw.end());
    return out;
}

}  // namespace vorla::test
