// The setup program built again from signed programs. The build leaves beside each setup program
// how it made it (<setup name without .exe>.makensis, written by cmake/ZentikSetupProgram.cmake):
// makensis, the script, the stage folder with the programs, and the script's settings.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "tools/zentik-release/authenticode.hpp"

namespace zentik::release {

struct SetupRecipe {
  std::filesystem::path makensis;
  std::filesystem::path script;
  std::filesystem::path stage;
  std::vector<std::string> defines;  // NAME=VALUE or NAME, as makensis's -D takes them
};

[[nodiscard]] std::filesystem::path recipe_path(const std::filesystem::path& setup);
[[nodiscard]] Result<SetupRecipe> read_recipe(const std::filesystem::path& setup);

// Builds the setup program into `output` from a copy of the stage (in `work`) whose zentik.exe is
// signed; makensis's finalize hooks sign the uninstaller before it is packed and the setup
// program itself. Every other staged file (WebView2Loader.dll with Microsoft's signature) goes in
// as it is.
[[nodiscard]] Result<void> build_signed_setup(const SetupRecipe& recipe, const SigningKey& key,
                                              const std::filesystem::path& work,
                                              const std::filesystem::path& output);

}  // namespace zentik::release
