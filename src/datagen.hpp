#pragma once
// Self-play training data.

#include <chrono>
#include <string>

constexpr const char* DATA_FILE_NAME = "set-backtracking-001.txt";
// Environment variable naming the directory of the data file.
constexpr const char* DATA_DIR_VARIABLE = "TARVO_DATA_DIR";

// Plays self-play games for `duration` and appends their records to `path`.
// Returns an empty string on success, else the error description.
std::string gen_data(const std::string& path, std::chrono::seconds duration);
