#include "datagen.hpp"

// Placeholder until self-play lands.
std::string gen_data(const std::string&, std::chrono::seconds) { return "not available"; }
