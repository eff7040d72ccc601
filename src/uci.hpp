#pragma once
// The UCI command loop.

void uci_loop();
