// Entry of orrery-client: one executable, many modes.

#include <string>
#include <vector>

#include "orrery_client/entry.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  return orrery_client::main_entry(args);
}
