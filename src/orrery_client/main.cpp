// Entry of orrery-client: one executable, many modes.

#include <cstdio>

int main(int /*argc*/, char** /*argv*/) {
  std::fputs("usage: orrery-client <command> [options]\n", stderr);
  return 2;
}
