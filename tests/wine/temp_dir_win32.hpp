// A directory of the test's own under the prefix's temporary folder, removed with everything in
// it at the end. Its name has a space in it, so every path a test builds from it needs quoting.
#pragma once

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <string>

namespace zentik::wine_test {

class TempDir {
 public:
  TempDir() {
    static std::atomic<int> counter{0};
    const std::wstring name = L"zentik test " + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(counter++);
    path_ = std::filesystem::temp_directory_path() / name;
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  // A program started from the folder may still be ending, and its file cannot be deleted
  // until it has; a few tries give it the time.
  ~TempDir() {
    for (int attempt = 0; attempt < 50; ++attempt) {
      std::error_code error;
      std::filesystem::remove_all(path_, error);
      if (!error) return;
      ::Sleep(100);
    }
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace zentik::wine_test
