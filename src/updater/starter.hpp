// Starting the installer (or the updated program) without waiting for it: the last step of the
// hand-off, behind an interface so that everything before it is tested without starting anything.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace zentik::updater {

struct Launch {
  std::filesystem::path file;
  std::vector<std::string> arguments;
  // Windows: the arguments as the one parameter string the shell passes on. Empty elsewhere,
  // where the arguments are passed as they are.
  std::string parameters;

  friend bool operator==(const Launch&, const Launch&) = default;
};

class Starter {
 public:
  virtual ~Starter() = default;
  // Starts the file and returns at once; an error when it could not be started.
  [[nodiscard]] virtual Result<void> start(const Launch& launch) = 0;
};

// The platform's own: on Linux a new session running `file` with `arguments` (argv[0] is the
// file), holding none of this process's open files; on Windows ShellExecuteW with the verb
// "open" and `parameters`.
[[nodiscard]] std::unique_ptr<Starter> system_starter();

}  // namespace zentik::updater
