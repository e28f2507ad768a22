/*
 * Reads the text recipe kept beside a setup program and runs makensis again on a freshly made
 * stage. read_recipe turns the lines into a SetupRecipe; build_signed_setup fills the new stage
 * from the recipe's, then passes makensis the recipe's settings, the new stage, the output and a
 * signing command built from this tool's own path.
 */
#include "tools/zentik-release/setup_rebuild.hpp"

#include <fstream>

#include "tools/zentik-release/process.hpp"

namespace zentik::release {
namespace fs = std::filesystem;

fs::path recipe_path(const fs::path& setup) {
  fs::path recipe = setup;
  // Setup-1.2.exe gives Setup-1.2.makensis: the last extension alone is replaced.
  return recipe.replace_extension(".makensis");
}

Result<SetupRecipe> read_recipe(const fs::path& setup) {
  const fs::path path = recipe_path(setup);
  std::ifstream in(path);
  if (!in) {
    return fail("cannot read " + path.string() +
                ", which the build leaves beside the setup program to build it again signed");
  }
  SetupRecipe recipe;
  std::string line;
  while (std::getline(in, line)) {
    // The first space ends the name, so "define NAME=a b" gives the value "NAME=a b". A later
    // makensis, script or stage line replaces an earlier one, while defines add up.
    const auto space = line.find(' ');
    const std::string name = line.substr(0, space);
    const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
    if (name == "makensis") {
      recipe.makensis = value;
    } else if (name == "script") {
      recipe.script = value;
    } else if (name == "stage") {
      recipe.stage = value;
    } else if (name == "define" && !value.empty()) {
      recipe.defines.push_back(value);
    } else if (!line.empty()) {
      // A define without a value ends here too; empty lines are skipped.
      return fail(path.string() + ": unknown line `" + line + "`");
    }
  }
  if (in.bad()) return fail("cannot read " + path.string());
  if (recipe.makensis.empty() || recipe.script.empty() || recipe.stage.empty()) {
    return fail(path.string() + " does not name makensis, the script and the stage");
  }
  return recipe;
}

Result<void> build_signed_setup(const SetupRecipe& recipe, const SigningKey& key,
                                const fs::path& work, const fs::path& output) {
  const fs::path stage = work / "stage";
  std::error_code error;
  fs::create_directories(stage, error);
  if (error) return fail("cannot make " + stage.string() + ": " + error.message());
  bool program = false;
  // The stage must be flat and its copy must start empty: copy_file fails on a subfolder and on a
  // target that exists. An error while listing ends the loop and is reported after it.
  for (fs::directory_iterator it(recipe.stage, error), end; !error && it != end;
       it.increment(error)) {
    const fs::path name = it->path().filename();
    if (name == "zentik.exe") {
      if (auto ok = sign_program(key, it->path(), stage / name); !ok) return ok;
      program = true;
    } else if (!fs::copy_file(it->path(), stage / name, error)) {
      return fail("cannot copy " + it->path().string() + ": " + error.message());
    }
  }
  if (error) return fail("cannot read the stage " + recipe.stage.string() + ": " + error.message());
  if (!program) return fail("the stage " + recipe.stage.string() + " holds no zentik.exe");

  auto tool = own_path();
  if (!tool) return std::unexpected(tool.error());
  auto hook = finalize_command(key, *tool);
  if (!hook) return std::unexpected(hook.error());
  if (auto ok = check_shell_safe("the output path", output.string()); !ok) return ok;

  // Each element reaches makensis as one argument with no shell between, so spaces need no quotes.
  // -NOCD keeps makensis from changing to the script's folder. The script goes last because
  // makensis takes its arguments in order and needs the defines first.
  std::vector<std::string> argv = {recipe.makensis.string(), "-V2", "-NOCD"};
  for (const auto& define : recipe.defines) argv.push_back("-D" + define);
  argv.push_back("-DZENTIK_STAGE=" + stage.string());
  argv.push_back("-DZENTIK_OUTFILE=" + output.string());
  argv.push_back("-DZENTIK_SIGN=" + *hook);
  argv.push_back(recipe.script.string());
  auto finished = run_program(argv);
  if (!finished) return std::unexpected(finished.error());
  if (finished->status != 0) {
    // A failed run may leave a partial file; the removal's own result does not change the error
    // returned.
    fs::remove(output, error);
    std::string text = finished->output;
    while (text.ends_with('\n')) text.pop_back();
    return fail("makensis could not build the signed setup program (status " +
                std::to_string(finished->status) + "):\n" + text);
  }
  return {};
}

}  // namespace zentik::release
