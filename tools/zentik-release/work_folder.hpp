// A folder of the tool's own inside the folder it writes to, for what it makes while it makes it:
// the results are moved out only when every one of them is made, and the folder goes with
// whatever is left in it (a failed step's pieces, an index it replaced).
#pragma once

#include <filesystem>
#include <utility>

#include "base/error.hpp"

namespace zentik::release {

class WorkFolder {
 public:
  // ".zentik-release-<12 hex digits>" in `parent`, made new.
  [[nodiscard]] static Result<WorkFolder> make(const std::filesystem::path& parent);

  WorkFolder(WorkFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  WorkFolder& operator=(WorkFolder&&) = delete;
  ~WorkFolder();

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  explicit WorkFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace zentik::release
