// zentik-release, run as a program, together with the real minisign tool in both directions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>
#include <string>

#include "base/base64.hpp"
#include "base/json.hpp"
#include "tests/support/required_tool.hpp"
#include "tests/unit/update/update_test_support.hpp"
// linux/ or win32/, by platform
#include "test_signer.hpp"

namespace zentik {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using update_test::read_text;
using update_test::TempDir;
using update_test::write_text;

// Result of one finished program run. The tests compare the exit status exactly, and many of them
// the output too, so wording and line ends printed by the tool matter here.
struct Ran {
  int status;
  std::string output;  // standard output and error together
};

// GoogleTest builds a fresh fixture object for each test, so keys, signatures and manifests pass
// from step to step through `temp` within one test, and not from one test to the next. The steps
// of a test therefore depend on their order.
class ReleaseTool : public testing::Test {
 protected:
  void SetUp() override {
    // The probe comes before the package is written, because the tests below check the tool
    // against minisign or share this fixture with those that do.
    if (update_test::run({"minisign", "-v"}, temp / "probe.log") != 0) {
      ZENTIK_NEEDS_TOOL("minisign", "the minisign tool is not installed");
    }
    // The fixed seed gives the same 50,000 bytes on every run, as the standard defines the
    // sequence of mt19937, so a failure can be repeated. The content is plain noise, which later
    // cases rely on when they expect it not to be a Debian package.
    std::mt19937 gen(11);
    std::string data(50'000, '\0');
    // The cast keeps the low 8 bits of the 32-bit number, so zero bytes and line ends occur in the
    // package too.
    for (auto& c : data) c = static_cast<char>(gen());
    write_text(path("Zentik.AppImage"), data);
  }

  std::string path(std::string_view name) const { return (temp / name).string(); }

  // The program name goes in front of its arguments to form one command line. Each call names the
  // same run.log, so its text is copied into the result before the next run.
  Ran run(std::string program, std::vector<std::string> args) {
    args.insert(args.begin(), std::move(program));
    const int status = update_test::run(args, temp / "run.log");
    return {status, read_text(temp / "run.log")};
  }
  Ran tool(std::vector<std::string> args) { return run(ZENTIK_RELEASE_TOOL, std::move(args)); }
  Ran minisign(std::vector<std::string> args) { return run("minisign", std::move(args)); }

  // Checks the fixed pair latest.json and Zentik.AppImage, so a test has to make the manifest
  // first, and a package of another name has to be copied to that one. The target is not filled in
  // here: callers pass --target in `extra`.
  Ran verify(const std::string& pub, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"verify",
                                     "--pubkey",
                                     pub,
                                     "--manifest",
                                     path("latest.json"),
                                     "--package",
                                     path("Zentik.AppImage")};
    args.insert(args.end(), extra.begin(), extra.end());
    return tool(args);
  }

  // --platform takes three values: key, file and URL. The command reads the signature from the
  // file's name plus ".minisig", so the package must be signed before this is called. A second
  // call writes latest.json anew.
  Ran make_manifest(std::string_view version, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"manifest",
                                     "--version",
                                     std::string(version),
                                     "--platform",
                                     "linux-x86_64-appimage",
                                     path("Zentik.AppImage"),
                                     "https://updates.example/Zentik.AppImage",
                                     "--output",
                                     path("latest.json")};
    args.insert(args.end(), extra.begin(), extra.end());
    return tool(args);
  }

  TempDir temp;
};

// The direction from our tool to minisign: keys made and signatures written here have to satisfy
// the real tool.
TEST_F(ReleaseTool, ItsKeysAndSignaturesAreAcceptedByMinisign) {
  const auto made = tool({"keygen", "--pubkey", path("k.pub"), "--seckey", path("k.key")});
  ASSERT_EQ(made.status, 0) << made.output;
  // The build setting's form: base64 of the public-key file, 152 characters.
  EXPECT_EQ(made.output, base64::encode(read_text(path("k.pub"))) + "\n");
  // 38 groups of four base64 characters make 152, which is what a key file of 112 to 114 bytes
  // gives, and the line end makes 153.
  EXPECT_EQ(made.output.size(), 153u);
  struct stat info {};
  ASSERT_EQ(::stat(path("k.key").c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also holds. What is left must be exactly read
  // and write for the owner, with nothing for group or others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // Both algorithms sign the same file with the same key. The second pass replaces the first
  // signature, so signing, unlike keygen, needs no --force to write over its earlier result.
  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "pre-hashed");
    std::vector<std::string> args = {"sign",      "--seckey", path("k.key"),
                                     "--version", "1.4.0",    path("Zentik.AppImage")};
    if (legacy) args.emplace_back("--legacy");
    const auto signed_ = tool(args);
    ASSERT_EQ(signed_.status, 0) << signed_.output;
    // Without -x, minisign looks for the signature at the package's name plus ".minisig", so this
    // also checks where our tool put it.
    const auto checked = minisign({"-V", "-p", path("k.pub"), "-m", path("Zentik.AppImage")});
    EXPECT_EQ(checked.status, 0) << checked.output;
    // The trusted comment is a row of fields parted by tabs. The version field is the one `verify`
    // later holds against the version in the manifest.
    EXPECT_THAT(checked.output, HasSubstr("\tfile:Zentik.AppImage\tversion:1.4.0"));
    EXPECT_THAT(checked.output, HasSubstr("Trusted comment: timestamp:"));
  }

  // Refuses to overwrite a key pair unless told to.
  EXPECT_EQ(tool({"keygen", "--pubkey", path("k.pub"), "--seckey", path("k.key")}).status, 1);
  EXPECT_EQ(
      tool({"keygen", "--pubkey", path("k.pub"), "--seckey", path("k.key"), "--force"}).status, 0);
}

TEST_F(ReleaseTool, AcceptsWhatMinisignSigned) {
  // -W makes a key without a password. Otherwise minisign would ask for one, here and at each
  // signing.
  ASSERT_EQ(minisign({"-G", "-W", "-p", path("m.pub"), "-s", path("m.key")}).status, 0);
  // Without -t, minisign makes up its own trusted comment, which names no version. The `verify`
  // call below still succeeds, so a signature without a version is accepted.
  ASSERT_EQ(minisign({"-S", "-s", path("m.key"), "-m", path("Zentik.AppImage")}).status, 0);
  ASSERT_EQ(make_manifest("1.4.0").status, 0);

  const auto manifest = json::parse(read_text(path("latest.json")));
  // Stops the test here if the manifest did not parse, since the lines below dereference it.
  ASSERT_TRUE(manifest);
  const auto& entry = (*manifest)["platforms"]["linux-x86_64-appimage"];
  // The manifest carries the whole signature file in base64, comment lines included, and not just
  // the signature's own bytes.
  EXPECT_EQ(entry["signature"], base64::encode(read_text(path("Zentik.AppImage.minisig"))));
  EXPECT_EQ(entry["url"], "https://updates.example/Zentik.AppImage");
  EXPECT_EQ((*manifest)["version"], "1.4.0");
  // No --pub-date was given, so the tool fills in a date itself. The value changes from run to
  // run, and just its type can be checked.
  EXPECT_TRUE((*manifest)["pub_date"].is_string());

  const auto ok = verify(path("m.pub"), {"--target", "linux-x86_64-appimage"});
  EXPECT_EQ(ok.status, 0) << ok.output;
  EXPECT_EQ(ok.output, "ok 1.4.0 linux-x86_64-appimage\n");

  // Signed for another version, by minisign with a trusted comment of our form.
  ASSERT_EQ(minisign({"-S", "-s", path("m.key"), "-m", path("Zentik.AppImage"), "-t",
                      "timestamp:1\tversion:1.3.0"})
                .status,
            0);
  // This succeeds although the signature now says 1.3.0: without --pubkey the command does not
  // compare the two versions, and the mismatch is left for `verify` to find.
  ASSERT_EQ(make_manifest("1.4.0").status, 0);
  const auto refused = verify(path("m.pub"), {"--target", "linux-x86_64-appimage"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.output,
            "The update was signed for version 1.3.0 but the update endpoint announced version "
            "1.4.0. The endpoint response may have been tampered with to force installing a "
            "different release.\n");
  // With the key, the manifest command finds that out before publishing.
  const auto checked = make_manifest("1.4.0", {"--pubkey", path("m.pub")});
  EXPECT_EQ(checked.status, 1);
  EXPECT_THAT(checked.output, HasSubstr("The update was signed for version 1.3.0"));
}

TEST_F(ReleaseTool, VerifiesAsTheProgramWould) {
  ASSERT_EQ(tool({"keygen", "--pubkey", path("k.pub"), "--seckey", path("k.key")}).status, 0);
  // A second pair whose public key serves below as the wrong key for a genuine signature.
  ASSERT_EQ(tool({"keygen", "--pubkey", path("o.pub"), "--seckey", path("o.key")}).status, 0);
  // Signed as "v1.4.0" while the manifest says "1.4.0". The checks below still pass, so a leading
  // "v" does not count as a different version.
  ASSERT_EQ(
      tool({"sign", "--seckey", path("k.key"), "--version", "v1.4.0", path("Zentik.AppImage")})
          .status,
      0);
  ASSERT_EQ(make_manifest("1.4.0", {"--notes", "Faster start", "--pub-date", "2024-05-01T12:00:00Z",
                                    "--pubkey", path("k.pub")})
                .status,
            0);
  const auto manifest = json::parse(read_text(path("latest.json")));
  EXPECT_EQ((*manifest)["notes"], "Faster start");
  EXPECT_EQ((*manifest)["pub_date"], "2024-05-01T12:00:00Z");

  const auto appimage = std::vector<std::string>{"--target", "linux-x86_64-appimage"};
  // Puts the common --target pair in front of a case's own options. `more` is taken by value, so
  // the shared `appimage` list stays unchanged.
  const auto with = [&](std::vector<std::string> more) {
    more.insert(more.begin(), appimage.begin(), appimage.end());
    return more;
  };
  EXPECT_EQ(verify(path("k.pub"), with({})).output, "ok 1.4.0 linux-x86_64-appimage\n");
  // 1.3.9 is older than the announced 1.4.0, so the release is offered. The first two refusals
  // below cover an equal and a newer running version.
  EXPECT_EQ(verify(path("k.pub"), with({"--current", "1.3.9"})).status, 0);

  // These cases share one signed package and manifest and differ just in key and options, so they
  // have to run before the package is altered further down. `message` is the whole output without
  // its line end, which the loop adds.
  const struct {
    const char* name;
    std::string pub;
    std::vector<std::string> args;
    std::string message;
  } refusals[] = {
      {"the running version", path("k.pub"), with({"--current", "1.4.0"}), "no newer release"},
      {"a newer program", path("k.pub"), with({"--current", "2.0.0"}), "no newer release"},
      {"another key", path("o.pub"), with({}),
       "The signature was created with a different key than the one provided"},
      {"no key for the build",
       path("k.pub"),
       {"--target", "windows-x86_64-nsis", "--target", "windows-x86_64"},
       "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found "
       "in the response `platforms` object"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.name);
    const auto ran = verify(r.pub, r.args);
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.output, r.message + "\n");
  }

  // Flipping one bit of byte 100 keeps the size, the signature and the manifest as they were. The
  // key still matches, so the message differs from the one for another key.
  auto package = read_text(path("Zentik.AppImage"));
  package[100] ^= 1;
  write_text(path("Zentik.AppImage"), package);
  const auto altered = verify(path("k.pub"), with({}));
  EXPECT_EQ(altered.status, 1);
  EXPECT_EQ(altered.output, "The signature verification failed\n");
}

// The Windows release from a build folder: the setup program of the configured version is
// signed pre-hashed for that version, and the manifest names it under both Windows keys.
TEST_F(ReleaseTool, MakesTheWindowsRelease) {
  ASSERT_EQ(tool({"keygen", "--pubkey", path("k.pub"), "--seckey", path("k.key")}).status, 0);
  const fs::path build = temp / "build";
  fs::create_directories(build / "installer");
  // ZENTIK_VERSIONS stands first on purpose of the check: a search by prefix would take 9.9.9 from
  // it, and then the setup program named for 1.4.0-rc.1 would not be found.
  write_text(build / "CMakeCache.txt",
             "# comment\nZENTIK_VERSIONS:STRING=9.9.9\nZENTIK_VERSION:STRING=1.4.0-rc.1\n");
  const std::string name = "Zentik_1.4.0-rc.1_x64-setup.exe";
  // The leading "MZ" is what lets the noise pass as a Windows program; the file without it is
  // refused at the end of this test.
  write_text(build / "installer" / name, "MZ" + read_text(path("Zentik.AppImage")));

  const auto made =
      tool({"windows", "--build", build.string(), "--seckey", path("k.key"), "--pubkey",
            path("k.pub"), "--base-url", "https://updates.example/desktop", "--pub-date",
            "2024-05-01T12:00:00Z", "--output-dir", temp.path().string()});
  ASSERT_EQ(made.status, 0) << made.output;
  // The signature was written to --output-dir and not beside the setup program, so minisign has to
  // be told its place with -x.
  const auto checked =
      minisign({"-V", "-p", path("k.pub"), "-m", (build / "installer" / name).string(), "-x",
                path(name + ".minisig")});
  EXPECT_EQ(checked.status, 0) << checked.output;
  EXPECT_THAT(checked.output, HasSubstr("\tfile:" + name + "\tversion:1.4.0-rc.1"));
  // Pre-hashed: the signature line's record starts with the algorithm "ED".
  const auto signature = read_text(path(name + ".minisig"));
  // The first line of a signature file is the untrusted comment. The record is the second line,
  // cut out between the first and second line ends.
  const auto line_start = signature.find('\n') + 1;
  const auto record =
      base64::decode(signature.substr(line_start, signature.find('\n', line_start) - line_start));
  ASSERT_TRUE(record && record->size() > 2);
  // Case matters: the legacy algorithm is marked "Ed".
  EXPECT_EQ(std::string(record->begin(), record->begin() + 2), "ED");

  const auto manifest = json::parse(read_text(path("latest.json")));
  ASSERT_TRUE(manifest);
  EXPECT_EQ((*manifest)["version"], "1.4.0-rc.1");
  EXPECT_EQ((*manifest)["pub_date"], "2024-05-01T12:00:00Z");
  for (const char* key : {"windows-x86_64-nsis", "windows-x86_64"}) {
    SCOPED_TRACE(key);
    const auto& entry = (*manifest)["platforms"][key];
    EXPECT_EQ(entry["url"], "https://updates.example/desktop/" + name);
    EXPECT_EQ(entry["signature"], base64::encode(read_text(path(name + ".minisig"))));
  }
  // `verify` reads the package under this fixed name, so the setup program is copied over it. From
  // here on Zentik.AppImage starts with "MZ", and the first refusal below is about its name alone.
  write_text(path("Zentik.AppImage"), read_text(build / "installer" / name));
  const auto ok = verify(path("k.pub"), {"--target", "windows-x86_64-nsis"});
  EXPECT_EQ(ok.output, "ok 1.4.0-rc.1 windows-x86_64-nsis\n");

  // A setup program named as the build names it needs no build folder.
  fs::rename(build / "installer" / name, temp / "Zentik_1.4.1_x64-setup.exe");
  // Without a build folder the version comes from the file name, here 1.4.1. The base URL ends in
  // a slash this time and did not before; both must give one slash before the name. An old
  // latest.json would fail the comparison, as its URL differs.
  const auto named = tool({"windows", "--seckey", path("k.key"), "--base-url", "https://u.example/",
                           path("Zentik_1.4.1_x64-setup.exe")});
  ASSERT_EQ(named.status, 0) << named.output;
  EXPECT_EQ((*json::parse(read_text(path("latest.json"))))["platforms"]["windows-x86_64"]["url"],
            "https://u.example/Zentik_1.4.1_x64-setup.exe");

  // The order of the steps above matters: `build` still has its cache file, but its setup program
  // was renamed away, hence "cannot read". The signing cases stop at a missing password,
  // certificate or .makensis file, so the contents of k.key and k.pub are not what is refused.
  const struct {
    std::vector<std::string> args;
    std::string output_start;
  } refusals[] = {
      {{path("Zentik.AppImage")}, "zentik-release windows: Zentik.AppImage is not named as"},
      {{"--build", path("nowhere")},
       "zentik-release windows: " + path("nowhere") + " is not a configured build: "},
      {{"--build", build.string()}, "zentik-release windows: cannot read "},
      {{}, "zentik-release windows: --build DIR or one setup program is required"},
      // Authenticode signing: the password never on the command line, and the setup program
      // built again from what its build left beside it.
      {{"--sign-with", path("k.key"), path("Zentik_1.4.1_x64-setup.exe")},
       "zentik-release windows: --sign-with needs the certificate's password from either "
       "--password-file FILE or --password-env NAME"},
      {{"--password-env", "ZENTIK_PASSWORD", path("Zentik_1.4.1_x64-setup.exe")},
       "zentik-release windows: --password-env needs --sign-with"},
      {{"--sign-with", path("k.key"), "--password-env", "ZENTIK_TEST_UNSET_PASSWORD",
        path("Zentik_1.4.1_x64-setup.exe")},
       "zentik-release windows: the environment variable ZENTIK_TEST_UNSET_PASSWORD "
       "(--password-env) is not set"},
      {{"--sign-with", path("nowhere.p12"), "--password-file", path("k.pub"),
        path("Zentik_1.4.1_x64-setup.exe")},
       "zentik-release windows: cannot read the certificate " + path("nowhere.p12")},
      {{"--sign-with", path("k.key"), "--password-file", path("k.pub"),
        path("Zentik_1.4.1_x64-setup.exe")},
       "zentik-release windows: cannot read " + path("Zentik_1.4.1_x64-setup.makensis") +
           ", which the build leaves beside the setup program"},
  };
  // The name is well formed, with version 1.5.0, so the refusal has to come from the content.
  write_text(path("Zentik_1.5.0_x64-setup.exe"), "not a program");
  for (const auto& r : refusals) {
    SCOPED_TRACE(testing::PrintToString(r.args));
    std::vector<std::string> args = {"windows", "--seckey", path("k.key"), "--base-url",
                                     "https://u.example/"};
    args.insert(args.end(), r.args.begin(), r.args.end());
    const auto ran = tool(args);
    EXPECT_EQ(ran.status, 1);
    EXPECT_THAT(ran.output, StartsWith(r.output_start));
  }
  const auto not_a_program = tool({"windows", "--seckey", path("k.key"), "--base-url",
                                   "https://u.example/", path("Zentik_1.5.0_x64-setup.exe")});
  EXPECT_THAT(not_a_program.output, HasSubstr("is not a Windows program"));
}

TEST_F(ReleaseTool, RefusesMistakes) {
  ASSERT_EQ(tool({"keygen", "--pubkey", path("k.pub"), "--seckey", path("k.key")}).status, 0);
  // Status 2 stands for a command line that cannot be read: an unknown command or option, or too
  // few values. Status 1 stands for one that was read but refused, and a missing required option
  // counts as that. No package is signed in this test, which is why the .minisig file cannot be
  // read.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string output_start;
  } cases[] = {
      {{"sign", "--seckey", path("k.key"), "--version", "1.4", path("Zentik.AppImage")},
       1,
       "zentik-release sign: invalid version `1.4`: "},
      {{"sign", "--seckey", path("k.key"), path("Zentik.AppImage")},
       1,
       "zentik-release sign: --version is required"},
      {{"sign", "--seckey", path("k.pub"), "--version", "1.4.0", path("Zentik.AppImage")},
       1,
       "zentik-release sign: cannot read the secret key "},
      {{"manifest", "--version", "1.4.0"},
       1,
       "zentik-release manifest: --platform KEY FILE URL is required"},
      {{"manifest", "--version", "1.4.0", "--platform", "k", path("Zentik.AppImage")},
       2,
       "zentik-release manifest: --platform needs 3 values"},
      {{"manifest", "--version", "1.4.0", "--platform", "k", path("Zentik.AppImage"),
        "https://x/y"},
       1,
       "zentik-release manifest: cannot read " + path("Zentik.AppImage") + ".minisig"},
      {{"verify", "--pubkey", path("k.pub")}, 1, "zentik-release verify: --manifest is required"},
      {{"linux", "--repository", path("apt"), "--gpg-key", "maker"},
       1,
       "zentik-release linux: one or more PACKAGE.deb files are required"},
      {{"linux", "--repository", path("apt"), path("Zentik.AppImage")},
       1,
       "zentik-release linux: --gpg-key is required"},
      {{"linux", "--repository", path("apt"), "--gpg-key", "maker", path("Zentik.AppImage")},
       1,
       "zentik-release linux: " + path("Zentik.AppImage") + " is not a Debian package"},
      {{"sign", "--bogus"}, 2, "zentik-release sign: unknown option --bogus"},
      {{"frobnicate"}, 2, "usage:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const auto ran = tool(c.args);
    EXPECT_EQ(ran.status, c.status);
    // Just the start is compared, as some messages go on with a reason or a path.
    EXPECT_THAT(ran.output, StartsWith(c.output_start));
  }
  // Nothing is made for a release that is refused before it starts.
  EXPECT_FALSE(std::filesystem::exists(path("apt")));
}

}  // namespace
}  // namespace zentik
