#include <string_view>

#include "magic.hpp"
#include "perft.hpp"
#include "uci.hpp"

// One-time table setup, before any position exists or any thread starts.
static void init_all() { init_slider_attacks(); }

int main(int argc, char** argv) {
  init_all();
  // The last argument picks the mode; with none it is the program's own name.
  std::string_view mode = argv[argc - 1];
  if (mode == "debug")
    return 0;
  if (mode == "profile")
    return full_perft() ? 0 : 1;
  uci_loop();
  return 0;
}
