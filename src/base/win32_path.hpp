#pragma once
// Small Windows path helpers on UTF-8 text, used where the gateway recognises running AI tools
// and their gateway home. Stateless.

#include <string>
#include <string_view>

namespace base::win32_path {

// Removes the extended-length ("\\?\") and device ("\\.\") prefixes of a drive path, and turns
// "\\?\UNC\server\share" into "\\server\share". Every other text comes back unchanged.
[[nodiscard]] std::string simplify_win32_path(std::string_view path);

// Node's path.win32.basename without a suffix: the last name, ignoring trailing separators and
// a leading drive root. Only separators, only a drive root, or nothing gives "".
[[nodiscard]] std::string basename(std::string_view path);

}  // namespace base::win32_path
