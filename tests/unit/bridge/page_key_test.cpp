// The invoke key against a hostile page, for both editions' page scripts as their engines run
// them: WebKitGTK's (the bridge's scripts, with the web-process extension's native channel) and
// the Edge web view's (the top document's one registration: the message channel, then the
// bridge's scripts, in their order). They run in V8, the
// Edge web view's engine, with a stand-in for the engine's own objects (page_key_harness.js).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "bridge/scripts.hpp"
#include "shell/win32/webview2_scripts.hpp"

namespace zentik::bridge {
namespace {

// Z85 has no quote or backslash, so the key passes through the shell and into JSON as it is.
constexpr std::string_view kKey = "Kq9.#&Z{}w-2x/*=aB]!";

enum class Channel { engine, top_document };

struct Edition {
  const char* name;
  const char* engine;  // which engine's objects the stand-in page has
  SchemeAddress address;
  Channel channel;
};

void PrintTo(const Edition& edition, std::ostream* out) {
  *out << edition.name;
}

std::vector<std::string> edition_scripts(const Edition& edition) {
  ScriptParams params;
  params.address = edition.address;
  params.invoke_key = kKey;
  params.window_label = "main";
  params.webview_label = "main";
  std::vector<std::string> scripts = compose_init_scripts(params);
  if (edition.channel == Channel::engine) return scripts;
  return {shell::win32::top_document_script(scripts)};
}

class PageKeyTest : public ::testing::TestWithParam<Edition> {
 protected:
  void SetUp() override {
    if (std::system("node --version >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "node is not installed; the page scripts are not run";
    }
    dir_ = std::filesystem::temp_directory_path() /
           ("zentik-page-key-" + std::string(GetParam().name) + "-" +
            std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::filesystem::path dir_;
};

// Every row of the harness's table is a page that replaces part of what the scripts could use
// (String, JSON, Array, Object and Function methods, Headers, fetch, Promise, Reflect, the
// channel) or plants getters on prototypes, then calls over the private scheme and, once fetch
// fails, over the message channel. The calls still work and no spy is ever handed the key.
TEST_P(PageKeyTest, NoReplacedFunctionOrPlantedGetterEverSeesTheKey) {
  const Edition& edition = GetParam();
  const std::vector<std::string> scripts = edition_scripts(edition);
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%02zu.js", i);
    std::ofstream(dir_ / name, std::ios::binary) << scripts[i];
  }
  const std::string harness =
      std::string(ZENTIK_SOURCE_DIR) + "/tests/unit/bridge/page_key_harness.js";
  const std::string command = "node '" + harness + "' " + edition.engine + " '" + dir_.string() +
                              "' '" + std::string(kKey) + "' '" +
                              private_scheme_address(edition.address, "ipc") + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << edition.name;
}

INSTANTIATE_TEST_SUITE_P(
    Editions, PageKeyTest,
    ::testing::Values(Edition{"WebKitGtk", "webkit", SchemeAddress::scheme, Channel::engine},
                      Edition{"Edge", "edge", SchemeAddress::subdomain, Channel::top_document}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace zentik::bridge
