#pragma once
// The Worker Home's configuration file "config.json": read as a JavaScript-model value and
// written whole through the safe writer.

#include <expected>
#include <string>
#include <string_view>

#include "base/js/value.hpp"
#include "orrery_cli/env.hpp"

namespace orrery_cli::conf {

// The folder's "config.json" as a value; the reader's error text when it is missing or not
// JSON. Blocks on file I/O.
[[nodiscard]] std::expected<base::js::JsValue, std::string> load_conf_dir(std::string_view folder);

// Writes `config` as the Worker Home's (`Env::conf_dir`) "config.json", private (0600), by an
// atomic replace; the error text "<file>: <system error>" on failure. Blocks on file I/O.
[[nodiscard]] std::expected<void, std::string> save_conf(const Env& env,
                                                         const base::js::JsValue& config);

}  // namespace orrery_cli::conf
