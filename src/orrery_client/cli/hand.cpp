#include "orrery_client/cli/hand.hpp"

#include <memory>

#include <CLI/CLI.hpp>

#include "orrery_cli/unavailable.hpp"
#include "orrery_client/cli/registry.hpp"

namespace orrery_client::cli {
namespace {

// Registers a word whose whole rest of the line goes to the Dezi runtime as `word ...`.
template <typename Record>
void register_forward(CommandRegistry& registry,
                      std::string_view word,
                      std::string_view about,
                      std::string_view argv_help) {
  // Declared to the parser for its help only; the words are taken by hand.
  auto declared = std::make_shared<Record>();
  CLI::App& app = registry.add_command(word, about, Listing::Hidden);
  app.add_option("ARGV", declared->argv, std::string(argv_help));
  registry.add_rest_of_line(
      app, RestOfLine{false, {}, {}, [declared, word](RestOfLineArgs a) {
                        return without_home(Record{std::move(a.argv)}, [word](const Record& r) {
                          return orrery_cli::hand::run(word, r.argv);
                        });
                      }});
}

}  // namespace

void register_hand(CommandRegistry& registry) {
  register_forward<Hand>(registry, "hand", kAboutHand, "The `orrery hand` arguments, verbatim");
}

void register_vuzed_avov(CommandRegistry& registry) {
  register_forward<VuzedAvov>(registry, "vuzed-avov", kAboutVuzedAvov,
                              "The `orrery vuzed-avov` arguments, verbatim");
}

}  // namespace orrery_client::cli
