/*
 * Exercises the hand-off of a downloaded package to the system: telling its kind from its bytes,
 * making a directory for it, starting an installer or replacing an AppImage, and exiting. The
 * fixtures build an update from literals, pass it on with a fake environment rooted in a temporary
 * directory, and then compare the files on disk, the recorded launches and the ordered event list.
 * That order is what the tests hold fixed: "before exit" comes first, then the start, then either
 * "exit 0" or "after failed start". A package refused beforehand leaves no events at all.
 */
#include "src/updater/handoff.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <set>
#include <string>

#include "src/updater/package_kind.hpp"
#include "tests/unit/update/update_test_support.hpp"
// linux/ or win32/, by platform
#include "test_signer.hpp"

namespace zentik::updater {
namespace {

namespace fs = std::filesystem;
using update_test::bytes_of;
using update_test::FakeHandoff;
using update_test::read_text;
using update_test::TempDir;

// None of the eight bytes is zero, so the plain constructor takes them all. Tests append text with
// + because letters such as "a" to "f" written straight after \xE1 would be read as part of the
// hex escape.
const std::string kMsiMagic = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
// The literal is split because the E of "ELF" is a hex digit and would join the \x7F escape. The
// length is given because the eighth byte is zero and would otherwise be dropped. With eight bytes
// in place, an appended "AI\x02" lands at offsets 8 to 10, where the AppImage mark is looked for.
const std::string kElf(
    "\x7F"
    "ELF\x02\x01\x01\x00",
    8);

// Folds both results into one string so that a single table can hold kinds and failures. The
// "error: " prefix keeps a failure message from passing for the name of a kind.
std::string outcome(std::string_view bytes) {
  auto kind = package_kind(bytes_of(bytes));
  return kind ? std::string(to_string(*kind)) : "error: " + kind.error().message;
}

// Near misses stand beside the matches: "PK\x03" is one byte short, "PK\x03\x05" mixes the halves
// of two accepted endings, "PK00PK" lacks the two bytes that must follow, and seven of the eight
// installer bytes are not enough.
TEST(PackageKind, IsToldFromTheFirstBytes) {
  const struct {
    std::string bytes;
    std::string expected;
  } cases[] = {
      {std::string("PK\x03\x04", 4), "archive"},
      {std::string("PK\x05\x06", 4), "archive"},
      {std::string("PK\x07\x08rest", 8), "archive"},
      {std::string("PK00PK\x03\x04", 8), "archive"},
      {"MZ", "setup program"},
      {"MZ\x90", "setup program"},
      {kMsiMagic, "Windows Installer package"},
      {kMsiMagic + "more", "Windows Installer package"},
      {kElf + "AI\x02", "AppImage"},
      {"", "error: invalid updater binary format"},
      {"M", "error: invalid updater binary format"},
      {"PK", "error: invalid updater binary format"},
      {std::string("PK\x03", 3), "error: invalid updater binary format"},
      {std::string("PK\x03\x05", 4), "error: invalid updater binary format"},
      {"PK00PK", "error: invalid updater binary format"},
      {kMsiMagic.substr(0, 7), "error: invalid updater binary format"},
      {kElf + "AI\x01", "error: invalid updater binary format"},  // type 1 is an ISO image
      {kElf + "AI", "error: invalid updater binary format"},
      {kElf, "error: invalid updater binary format"},
      {"#!/bin/sh\n", "error: invalid updater binary format"},
  };
  // PrintToString escapes the unprintable bytes, so a failing row can still be recognised in the
  // output.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(outcome(c.bytes), c.expected);
  }
}

// Product and version are the same in all twenty rounds, so only the six-character ending can make
// the names differ.
TEST(UpdaterDir, IsNewAndNamedAfterProductAndVersion) {
  TempDir temp;
  // The dots are escaped and regex_match must cover the whole name, so extra characters before or
  // after it fail too.
  const std::regex name("Zentik-1\\.4\\.0-updater-[A-Za-z0-9]{6}");
  std::set<fs::path> seen;
  for (int i = 0; i < 20; ++i) {
    auto dir = detail::make_updater_dir(temp.path(), "Zentik", "1.4.0");
    ASSERT_TRUE(dir) << dir.error().message;
    EXPECT_TRUE(std::regex_match(dir->filename().string(), name)) << *dir;
    EXPECT_EQ(dir->parent_path(), temp.path());
    EXPECT_TRUE(fs::is_directory(*dir));
    // The second member is false when the path was already in the set, which would mean two
    // hand-offs sharing one directory.
    EXPECT_TRUE(seen.insert(*dir).second);
  }
  // The parent does not exist either, and it must not be created on the way: the call has to fail.
  auto missing = detail::make_updater_dir(temp / "no" / "such", "Zentik", "1.4.0");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(
      missing.error().message.starts_with("could not create a directory for the installer in "))
      << missing.error().message;
}

// Three groups of codes are covered: those whose text comes from the system (2, 3, 5, 8, 11),
// those with fixed wording, and the rest, such as 1, 4 and -1, which are reported by number.
TEST(StartFailure, NamesTheShellsResult) {
  // Stands in for the system's message lookup, so the expected text depends on neither the host
  // nor its language.
  const auto system = [](int code) { return "system message " + std::to_string(code); };
  const struct {
    long long code;
    std::string message;
  } cases[] = {
      {0, "the system is out of memory or resources"},
      {2, "system message 2"},
      {3, "system message 3"},
      {5, "system message 5"},
      {8, "system message 8"},
      {11, "system message 11"},
      {26, "a sharing violation occurred"},
      {27, "no application is associated with the installer"},
      {31, "no application is associated with the installer"},
      {28, "the DDE transaction failed"},
      {29, "the DDE transaction failed"},
      {30, "the DDE transaction failed"},
      {32, "the specified DLL was not found"},
      {1, "ShellExecuteW failed with code 1"},
      {4, "ShellExecuteW failed with code 4"},
      {-1, "ShellExecuteW failed with code -1"},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::start_failure_message(c.code, system), c.message);
}

// The Windows way, run here with a recording starter.
class WindowsHandoff : public testing::Test {
 protected:
  // Reads program_args when called, so a test must set that field before it calls hand_off.
  AvailableUpdate update() const {
    AvailableUpdate u;
    u.version = "1.4.0";
    u.installer.program_args = program_args;
    return u;
  }
  // Names the Windows function directly, where the AppImage fixture goes through the general
  // hand_off.
  Result<void> hand_off(std::string_view package) {
    return hand_off_to_windows_installer(update(), bytes_of(package),
                                         fake.environment(temp.path()));
  }
  // The one directory the hand-off made.
  fs::path made_dir() const {
    // The directory's name has a random ending, so it is found by listing. Tests therefore may not
    // put anything else into temp. The size is checked with EXPECT because ASSERT cannot be used
    // in a function that returns a value, and the empty case must not reach front().
    std::vector<fs::path> dirs(fs::directory_iterator(temp.path()), {});
    EXPECT_EQ(dirs.size(), 1u);
    return dirs.empty() ? fs::path() : dirs.front();
  }

  TempDir temp;
  FakeHandoff fake;
  std::vector<std::string> program_args;
};

TEST_F(WindowsHandoff, StartsASetupProgramThenExits) {
  const std::string package = "MZ\x90\x00 setup program";
  ASSERT_TRUE(hand_off(package));
  const fs::path installer = made_dir() / "Zentik-1.4.0-installer.exe";
  EXPECT_EQ(read_text(installer), package);
  ASSERT_EQ(fake.starter->launches.size(), 1u);
  EXPECT_EQ(fake.starter->launches[0].file, installer);
  // Without program arguments the line simply ends after /ARGS.
  EXPECT_EQ(fake.starter->launches[0].parameters, "/P /UPDATE /R /ARGS");
  EXPECT_EQ(fake.events,
            (std::vector<std::string>{"before exit", "start " + installer.string(), "exit 0"}));
}

TEST_F(WindowsHandoff, StartsAWindowsInstallerPackageThroughMsiexec) {
  program_args = {"--autostart"};
  ASSERT_TRUE(hand_off(kMsiMagic + "msi"));
  const fs::path installer = made_dir() / "Zentik-1.4.0-installer.msi";
  EXPECT_EQ(read_text(installer), kMsiMagic + "msi");
  ASSERT_EQ(fake.starter->launches.size(), 1u);
  EXPECT_EQ(fake.starter->launches[0].file, "C:\\Windows\\System32\\msiexec.exe");
  // The path is expected without quotes, which holds as long as the temporary directory's own path
  // contains no white space or quotes.
  EXPECT_EQ(fake.starter->launches[0].parameters,
            "/i " + installer.string() +
                " /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"--autostart\"");
}

TEST_F(WindowsHandoff, TakesTheInstallerOutOfAnArchive) {
  // Written by Python's zipfile, like the archives of the ZIP tests.
  const fs::path spec = temp.path().parent_path() / (temp.path().filename().string() + ".json");
  // Both files lie beside the temporary directory and not in it, since made_dir() accepts only a
  // single entry there. They are therefore removed by hand at the end.
  const fs::path zip = temp.path().parent_path() / (temp.path().filename().string() + ".zip");
  // Writes the entry list as JSON, lets the Python script turn it into an archive, and is true
  // when the script exits with 0.
  const auto make_zip = [&](std::string_view entries) {
    update_test::write_text(spec, entries);
    return update_test::run(
               {"python3", std::string(ZENTIK_SOURCE_DIR) + "/tests/support/make_zip.py",
                spec.string(), zip.string()},
               temp.path().parent_path() / "make_zip.log") == 0;
  };
  // The text file is passed over and sub/setup.msi is taken. Its content is just "m", which is no
  // installer signature, so inside an archive the file name decides how it is started.
  ASSERT_TRUE(make_zip(R"([{"name":"notes.txt","text":"hi"},{"name":"sub/setup.msi","text":"m"},)"
                       R"({"name":"setup.exe","text":"MZ"}])"));
  ASSERT_TRUE(hand_off(read_text(zip)));
  const fs::path dir = made_dir();
  ASSERT_EQ(fake.starter->launches.size(), 1u);
  EXPECT_EQ(fake.starter->launches[0].file, "C:\\Windows\\System32\\msiexec.exe");
  // Argument 0 is /i and argument 1 the package; the entry's subdirectory is kept when it is
  // unpacked.
  EXPECT_EQ(fake.starter->launches[0].arguments.at(1), (dir / "sub" / "setup.msi").string());

  // The old directory has to go before the next hand-off, or made_dir() would find two, and old
  // launches would spoil the check that nothing was started.
  fs::remove_all(dir);
  fake.starter->launches.clear();
  // The name app.exe.sig contains .exe but does not end with it, so it must not count as an
  // installer.
  ASSERT_TRUE(make_zip(R"([{"name":"readme.txt","text":"hi"},{"name":"app.exe.sig","text":"s"}])"));
  auto none = hand_off(read_text(zip));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "binary for the current target not found in the archive");
  EXPECT_TRUE(fake.starter->launches.empty());

  // The failed hand-off has still left its directory behind, so there is one to remove here.
  fs::remove_all(made_dir());
  // This entry name climbs out of the directory: unpacked as written, it would land directly in
  // temp. The whole hand-off has to fail.
  ASSERT_TRUE(make_zip(R"([{"name":"../setup.exe","text":"MZ"}])"));
  EXPECT_FALSE(hand_off(read_text(zip)));
  EXPECT_TRUE(fake.starter->launches.empty());
  fs::remove(spec);
  fs::remove(zip);
}

TEST_F(WindowsHandoff, RefusesWhatIsNoInstallerAndReportsAFailedStart) {
  // The last of these is a valid AppImage: package_kind recognises it, yet the Windows way turns
  // it down with the same message as unknown bytes.
  for (const std::string& package : {std::string("M"), std::string("GIF89a"), kElf + "AI\x02"}) {
    auto r = hand_off(package);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "invalid updater binary format");
  }
  // The refusal comes before a directory is made and before the clean-up runs, so there is nothing
  // to undo.
  EXPECT_TRUE(fs::is_empty(temp.path()));
  EXPECT_TRUE(fake.events.empty());

  fake.starter->answer = fail("no application is associated with the installer");
  auto r = hand_off("MZ");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "no application is associated with the installer");
  // The clean-up ran and was undone for the program that carries on, nothing exited, and the
  // installer stays.
  const fs::path installer = made_dir() / "Zentik-1.4.0-installer.exe";
  EXPECT_EQ(fake.events, (std::vector<std::string>{"before exit", "start " + installer.string(),
                                                   "after failed start"}));
  EXPECT_TRUE(fs::exists(installer));
}

// Without the user's temporary directory there is no safe place for the installer: the hand-off
// fails and says so, and writes nothing anywhere else (the working directory least of all).
TEST_F(WindowsHandoff, FailsWithoutATemporaryDirectory) {
  auto environment = fake.environment({});
  // This text is what the error message gives after its colon.
  environment.temp_dir_problem = "TMP names a folder that does not exist";
  auto r = hand_off_to_windows_installer(update(), bytes_of("MZ setup"), environment);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "could not find the temporary directory for the installer: TMP names a folder that "
            "does not exist");
  EXPECT_TRUE(fake.events.empty());
  EXPECT_TRUE(fs::is_empty(temp.path()));
}

// The Linux edition replaces the running AppImage.
class AppImageHandoff : public testing::Test {
 protected:
  void SetUp() override {
    appimage = temp / "Zentik.AppImage";
    update_test::write_text(appimage, "old image");
    // An uncommon mode, so that a new image created with default permissions would be noticed.
    fs::permissions(appimage, fs::perms(0750));
  }
  Result<void> hand_off(std::string_view package, std::optional<fs::path> image) {
    AvailableUpdate u;
    u.version = "1.4.0";
    u.installer.program_args = {"--autostart", "two words"};
    // The qualification is needed: inside the class a plain hand_off finds this member first. An
    // empty image stands for a program that was not started from an AppImage.
    return updater::hand_off(u, bytes_of(package), fake.environment(temp.path(), std::move(image)));
  }

  TempDir temp;
  fs::path appimage;
  FakeHandoff fake;
};

TEST_F(AppImageHandoff, ReplacesTheImageAndStartsItWithTheProgramsArguments) {
  const std::string package = kElf + "AI\x02 new image";
  ASSERT_TRUE(hand_off(package, appimage));
  EXPECT_EQ(read_text(appimage), package);
  struct stat info {};
  ASSERT_EQ(::stat(appimage.c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions, which must be those of the old
  // image.
  EXPECT_EQ(info.st_mode & 0777, 0750u);
  // Nothing but the image itself is left in its directory.
  EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), {}), 1);
  ASSERT_EQ(fake.starter->launches.size(), 1u);
  // The arguments travel as a list, so "two words" stays one element without quoting and
  // parameters stays empty.
  EXPECT_EQ(
      fake.starter->launches[0],
      (Launch{.file = appimage, .arguments = {"--autostart", "two words"}, .parameters = {}}));
  EXPECT_EQ(fake.events,
            (std::vector<std::string>{"before exit", "start " + appimage.string(), "exit 0"}));
}

TEST_F(AppImageHandoff, RefusesOtherPackagesAndAProgramNotRunFromAnImage) {
  // The first three rows have an image and fail because of the package; the last has a good
  // package and fails because there is no image.
  const struct {
    std::string package;
    std::optional<fs::path> image;
    std::string message;
  } cases[] = {
      {"MZ", appimage,
       "cannot install a setup program on Linux: only AppImage updates can be installed here"},
      {kMsiMagic, appimage,
       "cannot install a Windows Installer package on Linux: only AppImage updates can be "
       "installed here"},
      {"x", appimage, "invalid updater binary format"},
      {kElf + "AI\x02", std::nullopt,
       "cannot install an AppImage update: this program was not started from an AppImage"},
  };
  for (const auto& c : cases) {
    auto r = hand_off(c.package, c.image);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.message);
  }
  // Each refusal must come before the image is touched and before the clean-up runs.
  EXPECT_EQ(read_text(appimage), "old image");
  EXPECT_TRUE(fake.events.empty());
}

// By the time the start fails the clean-up has already run, so it has to be undone for the program
// that goes on running, and no exit may follow.
TEST_F(AppImageHandoff, TakesBackWhatTheCleanUpGaveUpWhenTheNewImageDoesNotStart) {
  fake.starter->answer = fail("could not start " + appimage.string() + ": No such file");
  auto r = hand_off(kElf + "AI\x02", appimage);
  ASSERT_FALSE(r);
  EXPECT_EQ(fake.events, (std::vector<std::string>{"before exit", "start " + appimage.string(),
                                                   "after failed start"}));
}

TEST_F(AppImageHandoff, LeavesTheOldImageWhenTheNewOneCannotBeWritten) {
  if (::geteuid() == 0) {
    // root writes into read-only directories; a missing directory fails for everyone.
    auto r = hand_off(kElf + "AI\x02", temp / "gone" / "Zentik.AppImage");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("could not create a file next to "))
        << r.error().message;
  } else {
    // Creating a file next to the image needs write permission on the directory, not on the image,
    // so that is what is taken away.
    fs::permissions(temp.path(), fs::perms(0500));
    auto r = hand_off(kElf + "AI\x02", appimage);
    // Restored before the assertions, since ASSERT_FALSE returns early and a read-only directory
    // could not be emptied afterwards.
    fs::permissions(temp.path(), fs::perms(0700));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.ends_with("Permission denied")) << r.error().message;
  }
  EXPECT_EQ(read_text(appimage), "old image");
  EXPECT_TRUE(fake.events.empty());
}

}  // namespace
}  // namespace zentik::updater
