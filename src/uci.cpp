#include "uci.hpp"

void uci_loop() {}
