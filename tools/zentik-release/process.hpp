// Other programs the maker's tool runs to their end: makensis and osslsigncode.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace zentik::release {

struct Finished {
  int status = 0;      // the exit status; 128 + the signal's number when a signal ended it
  std::string output;  // standard output and standard error, interleaved as written
};

// Runs `argv` (argv[0] looked up on PATH unless it names a path) with `input` as its standard
// input and nothing else: `input` is how a secret reaches a program without its command line.
// An error only when the program could not be started.
[[nodiscard]] Result<Finished> run_program(const std::vector<std::string>& argv,
                                           std::string_view input = {});

// This program's own file, for the commands it leaves to makensis that call it back.
[[nodiscard]] Result<std::filesystem::path> own_path();

}  // namespace zentik::release
