#pragma once
// Files of assets/ (the page, PowerShell scripts, icons), built into the binary.
#include <optional>
#include <string_view>

namespace vorla::assets {

// The bytes of the asset with this file name, or nothing when there is none.
std::optional<std::string_view> find(std::string_view name);

}  // namespace vorla::assets
