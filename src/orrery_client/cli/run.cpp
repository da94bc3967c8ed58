#include "orrery_client/cli/run.hpp"

#include "base/text.hpp"
#include "client_access/client.hpp"
#include "orrery_cli/unavailable.hpp"
#include "orrery_client/cli/ai.hpp"
#include "orrery_client/cli/config.hpp"
#include "orrery_client/cli/dispatcher_commands.hpp"
#include "orrery_client/cli/fs.hpp"
#include <nlohmann/json.hpp>
#include "orrery_client/cli/grammar.hpp"
#include "orrery_client/cli/home.hpp"
#include "orrery_client/cli/output.hpp"
#include "orrery_client/worker/entry.hpp"

namespace orrery_client::cli {

int dispatch(const Cli& cli) {
  if (!cli.command.needs_home()) {
    return cli.command.run(std::nullopt);
  }
  auto home = require_home(cli.home);
  if (!home) {
    fail_text(home.error());
    return 1;
  }
  return cli.command.run(*home);
}

int run(const std::vector<std::string>& args) {
  if (args.size() >= 2 && args[1] == kRelayEntryWord) {
    return worker::brain_hand_relay_mcp(std::vector<std::string>(args.begin() + 2, args.end()));
  }
  auto parsed = parse_command_line(args);
  if (!parsed) {
    write_out(parsed.error().out);
    write_err(parsed.error().err);
    return parsed.error().code;
  }
  return dispatch(*parsed);
}

}  // namespace orrery_client::cli
