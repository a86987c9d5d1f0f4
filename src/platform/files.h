#pragma once
// File operations whose guarantees differ between systems: whole-file replacement
// that never leaves half a file, appends of one line, private folders.
#include <filesystem>
#include <string_view>

#include "frame/error.h"

namespace vorla::platform {

// How long writeFileAtomic waits: `durable` flushes the new content to the disk
// before the rename (records whose loss matters: secure-store records); `replaceable`
// does not, for files that are checked when read and made anew when damaged (the
// GUI token), so that writing them costs no disk flush.
enum class Durability { durable, replaceable };

// Writes `data` to a temporary file beside `path` and renames it over `path`, so a
// crash leaves either the old or the new content (with `replaceable`, after a power
// loss possibly an empty file). `mode` is the POSIX permission of the new file (0600
// for secrets and settings).
Result<void> writeFileAtomic(const std::filesystem::path& path, std::string_view data, unsigned mode = 0600,
                             Durability durability = Durability::durable);

// Writes `data` to `path` in place, created with `mode` if missing, truncated otherwise.
Result<void> writeFile(const std::filesystem::path& path, std::string_view data, unsigned mode = 0600);

// Appends `data` to `path` in one write, creating it with `mode` if missing.
Result<void> appendFile(const std::filesystem::path& path, std::string_view data, unsigned mode = 0600);

// Creates the folder and its missing parents with `mode` (0700).
Result<void> createDirectories(const std::filesystem::path& path, unsigned mode = 0700);

}  // namespace vorla::platform
