/*
 * Tests how a second launch is handed to the copy already running, from the bytes of the message
 * up to real processes. The payload tests call the encoder and decoders directly, and the lock
 * tests make several claims inside this one process. The process tests start a probe program that
 * prints "ready" once it is the first copy, then one JSON line per launch it receives, and ends
 * after the number given in PROBE_EXPECT. Lock and channel are two files in a private folder that
 * the fixture shares with its probes through XDG_RUNTIME_DIR. A test has to read "ready" before it
 * connects or starts a second copy, or the roles are left to chance.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "desktop/single_instance.hpp"
#include "desktop/single_instance_linux.hpp"
#include "desktop/single_instance_payload.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/unit/desktop/single_instance_child.hpp"

namespace zentik::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

using ::zentik::test_support::TempDir;

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  // An empty optional removes the variable for the scope, which is not the same as setting it to
  // "". The old value is copied before the change, because the pointer from getenv may not outlive
  // a setenv.
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  // A copy would restore the old value a second time, at the end of its own life.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  // A variable that did not exist before is removed again, not left behind as an empty one.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the callers pass string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

// --- The payload -------------------------------------------------------------------------------

TEST(SingleInstancePayload, EncodesTheWorkingDirectoryThenEachElement) {
  const std::vector<std::string> arguments = {"/opt/zentik/zentik", "a|b", "", "grüße €",
                                              "bad \xff byte"};
  // NUL is the separator, so "a|b" stays one argument and an empty argument shows as two NULs in a
  // row. The s suffix is needed: without it the expected text would end at its first NUL. The
  // single bad byte becomes U+FFFD.
  EXPECT_EQ(encode_launch_payload("/home/ana", arguments),
            "/home/ana\0/opt/zentik/zentik\0a|b\0\0grüße €\0bad \uFFFD byte"s);
  // Without arguments there is no separator either, which lets the decoder tell no arguments from
  // one empty argument.
  EXPECT_EQ(encode_launch_payload("/", {}), "/");
}

TEST(SingleInstancePayload, CarriesTheActivationTokenBeforeTheLaunch) {
  const std::vector<std::string> arguments = {"/bin/zentik", "com.zentik.desktop://auth/callback"};
  const std::string payload =
      encode_launch_payload_with_token("host-7_TIME99", "/home/ana", arguments);
  // The token form is the plain payload with the token and one NUL in front, so both forms share
  // the encoding of the launch itself.
  EXPECT_EQ(payload, "host-7_TIME99\0"s + encode_launch_payload("/home/ana", arguments));
  EXPECT_EQ(decode_launch_payload_with_token(payload),
            (ForwardedLaunch{"/home/ana", arguments, "host-7_TIME99"}));
}

TEST(SingleInstancePayload, DecodesEveryForm) {
  // In the kForwardTag form the number of NULs is the number of arguments: "/home/ana" has none
  // and "/home/ana\0" has one empty one. A broken character before a NUL becomes U+FFFD and does
  // not swallow the separator. The legacy form splits at "|" and ends at the first NUL, so
  // "dir|prog|arg\0more|bytes" gives only prog and arg, and a NUL at the start leaves an empty
  // directory and no arguments. Other tags give no launch at all.
  const struct {
    std::uint32_t tag;
    std::string payload;
    std::optional<ForwardedLaunch> launch;
  } cases[] = {
      {kForwardTag, "/home/ana\0/bin/zentik\0a|b\0\0grüße"s,
       ForwardedLaunch{"/home/ana", {"/bin/zentik", "a|b", "", "grüße"}}},
      {kForwardTag, "/home/ana", ForwardedLaunch{"/home/ana", {}}},  // no separator at all
      {kForwardTag, "", ForwardedLaunch{"", {}}},
      {kForwardTag, "/home/ana\0"s, ForwardedLaunch{"/home/ana", {""}}},
      {kForwardTag, "\xC3\0\xF0\x9F\x98\x80\0\xED\xA0\x80"s,
       ForwardedLaunch{"\uFFFD", {"😀", "\uFFFD\uFFFD\uFFFD"}}},
      {kLegacyForwardTag, "C:\\Users\\ana|C:\\zentik.exe|--autostart",
       ForwardedLaunch{"C:\\Users\\ana", {"C:\\zentik.exe", "--autostart"}}},
      {kLegacyForwardTag, "dir|prog|arg\0more|bytes"s, ForwardedLaunch{"dir", {"prog", "arg"}}},
      {kLegacyForwardTag, "dir||x|", ForwardedLaunch{"dir", {"", "x", ""}}},
      {kLegacyForwardTag, "dir", ForwardedLaunch{"dir", {}}},
      {kLegacyForwardTag, "\0dir|prog"s, ForwardedLaunch{"", {}}},
      {1544, "dir\0prog"s, std::nullopt},
      {0, "", std::nullopt},
      // The form with the launch's activation token first is Linux's own, read apart from these.
      {kForwardWithTokenTag, "token\0/home/ana\0/bin/zentik"s, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_launch_payload(c.tag, c.payload), c.launch) << c.tag << " " << c.payload;
  }

  // The first NUL ends the token. An empty token is accepted as long as that NUL is there, but a
  // payload without one has no launch in it and is refused. Invalid bytes in the token are
  // replaced as they are elsewhere.
  const struct {
    std::string payload;
    std::optional<ForwardedLaunch> launch;
  } with_token[] = {
      {"launcher-42_TIME1234\0/home/ana\0/bin/zentik\0--x"s,
       ForwardedLaunch{"/home/ana", {"/bin/zentik", "--x"}, "launcher-42_TIME1234"}},
      {"\0/home/ana"s, ForwardedLaunch{"/home/ana", {}, ""}},
      {"\xFF\0dir"s, ForwardedLaunch{"dir", {}, "\uFFFD"}},
      {"a token and nothing else", std::nullopt},
  };
  for (const auto& c : with_token) {
    EXPECT_EQ(decode_launch_payload_with_token(c.payload), c.launch) << c.payload;
  }
}

TEST(SingleInstancePayload, ReplacesEachMaximalInvalidSequence) {
  // Bytes that begin a valid character but break off are replaced together: E2 82 could have
  // become the euro sign, so "a\xE2\x82z" gets one U+FFFD and keeps its z. Where the second byte
  // can never follow the first, as 80 after E0 or A0 after ED, no sequence has begun and each byte
  // is replaced by itself, which gives three for a three-byte form.
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain ascii", "plain ascii"},
      {"ü € 😀", "ü € 😀"},
      {"\xFF", "\uFFFD"},
      {"a\xE2\x82z", "a\uFFFDz"},    // a truncated sequence is one
      {"\xC0\xAF", "\uFFFD\uFFFD"},  // overlong forms are no sequence
      {"\xE0\x80\xAF", "\uFFFD\uFFFD\uFFFD"},
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},            // nor are surrogates
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // nor is anything above U+10FFFF
      {"\xF0\x9F\x98", "\uFFFD"},
      {"\xF0\x9F\x98\x80\x80", "😀\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(replace_invalid_utf8(c.in), c.out) << c.in;
}

// --- The lock and the folder -------------------------------------------------------------------

TEST(SingleInstanceLock, OnlyOneClaimAtATime) {
  TempDir dir;
  const InstancePaths paths{dir.path() / "x-sim", dir.path() / "x-sic"};
  // The result has two layers: the outer one is an error when claiming itself went wrong, the
  // inner one is empty when another copy holds the lock. Tests must look at both, since a lost
  // race is not an error.
  auto first = claim_instance(paths);
  ASSERT_TRUE(first.has_value()) << first.error().message;
  ASSERT_TRUE(first->has_value());
  EXPECT_TRUE((*first)->holds_lock());

  // Made in the same process as the first claim, so the lock has to conflict between two claims
  // and not just between two processes. A classic fcntl record lock belongs to the process and
  // would let this one in.
  auto second = claim_instance(paths);
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->has_value());

  // Destroying the claim gives up the lock, so the same paths can be claimed again at once.
  first->reset();
  auto third = claim_instance(paths);
  ASSERT_TRUE(third.has_value());
  EXPECT_TRUE(third->has_value());
}

// An installer hand-off starts the new release before the old process ends: once the old one has
// let go of the lock, the new one is a first copy even though the old still exists.
TEST(SingleInstanceLock, AClaimOnItsWayOutLetsTheNextCopyIn) {
  TempDir dir;
  const InstancePaths paths{dir.path() / "x-sim", dir.path() / "x-sic"};
  auto old_copy = claim_instance(paths);
  ASSERT_TRUE(old_copy.has_value() && old_copy->has_value());
  // The old copy listens first, so its socket file is already in place when the new copy wants the
  // same path. A bind to an existing path fails, so the new copy's listen has to deal with the old
  // file.
  ASSERT_TRUE((*old_copy)->listen().has_value());

  (*old_copy)->release_lock();
  EXPECT_FALSE((*old_copy)->holds_lock());
  auto new_copy = claim_instance(paths);
  ASSERT_TRUE(new_copy.has_value());
  ASSERT_TRUE(new_copy->has_value());
  EXPECT_TRUE((*new_copy)->listen().has_value()) << "the new copy takes over the channel";
}

// The installer did not start and the program carries on: it takes the lock back, so that the
// next launch (a sign-in link among them) is handed to it rather than becoming a second copy;
// where another copy took the lock in between, it gets nothing.
TEST(SingleInstanceLock, AClaimWhoseHandOffFailedTakesTheLockBack) {
  TempDir dir;
  const InstancePaths paths{dir.path() / "x-sim", dir.path() / "x-sic"};
  auto first = claim_instance(paths);
  ASSERT_TRUE(first.has_value() && first->has_value());
  // Calling it while the lock is held succeeds and changes nothing, so a caller need not check
  // first.
  ASSERT_TRUE((*first)->take_lock_back().has_value()) << "held already: nothing to do";

  (*first)->release_lock();
  ASSERT_TRUE((*first)->take_lock_back().has_value());
  EXPECT_TRUE((*first)->holds_lock());
  // This claim comes back empty and holds nothing, so it is not in the way when the lock is
  // released and claimed again below.
  auto next_launch = claim_instance(paths);
  ASSERT_TRUE(next_launch.has_value());
  EXPECT_FALSE(next_launch->has_value()) << "a later launch must find the lock taken";

  (*first)->release_lock();
  auto other = claim_instance(paths);
  ASSERT_TRUE(other.has_value() && other->has_value());
  const auto refused = (*first)->take_lock_back();
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message.find("another copy took the instance lock"), std::string::npos)
      << refused.error().message;
  // After the refusal the claim must not report a lock that now belongs to the other copy.
  EXPECT_FALSE((*first)->holds_lock());
  // A claim from unguarded() gets an error here, not a lock.
  EXPECT_FALSE(InstanceClaim::unguarded().take_lock_back().has_value());
}

TEST(SingleInstanceLock, TrustsOnlyAFolderPrivateToTheUser) {
  TempDir dir;
  const fs::path runtime = dir.path() / "runtime";
  // Mode 0700 is what makes the folder acceptable; the rest of the test takes that away in
  // different ways.
  ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
  {
    ScopedEnv env("XDG_RUNTIME_DIR", runtime.string());
    auto paths = instance_paths("com.zentik.desktop");
    ASSERT_TRUE(paths.has_value()) << paths.error().message;
    EXPECT_EQ(paths->lock, runtime / "com.zentik.desktop-sim");
    EXPECT_EQ(paths->channel, runtime / "com.zentik.desktop-sic");

    // Others may now read and enter the folder, though still not write to it. That is enough for a
    // refusal.
    ASSERT_EQ(::chmod(runtime.c_str(), 0755), 0);
    EXPECT_FALSE(instance_paths("com.zentik.desktop").has_value());
  }

  // Without $XDG_RUNTIME_DIR: a folder of the user's own under the temporary folder.
  ScopedEnv no_runtime("XDG_RUNTIME_DIR", std::nullopt);
  // Points the temporary folder at the test's own, so the fallback folder is created there and not
  // in the system's shared one.
  ScopedEnv temp("TMPDIR", dir.path().string());
  // The user's id is part of the name, so two users of one temporary folder do not meet in the
  // same place.
  const fs::path own = dir.path() / ("com.zentik.desktop-" + std::to_string(::geteuid()));
  auto paths = instance_paths("com.zentik.desktop");
  ASSERT_TRUE(paths.has_value()) << paths.error().message;
  EXPECT_EQ(paths->channel, own / "com.zentik.desktop-sic");
  // The folder did not exist before, so the call to instance_paths made it, with access for the
  // owner alone.
  EXPECT_EQ(fs::status(own).permissions(), fs::perms::owner_all);

  // Made by someone else first: open to others, or a link to elsewhere.
  ASSERT_EQ(::chmod(own.c_str(), 0777), 0);
  // The folder is refused, not repaired: whoever opened it may have put something in it already.
  EXPECT_EQ(instance_paths("com.zentik.desktop").error().message,
            "the folder " + own.string() + " is not private to this user");
  // Plain remove works because the folder is empty: asking for the paths creates neither the lock
  // nor the channel.
  fs::remove(own);
  fs::create_symlink(runtime, own);
  // The link's target was left at 0755 further up. Making it private again leaves the link itself
  // as the one reason for the refusal.
  ASSERT_EQ(::chmod(runtime.c_str(), 0700), 0);
  EXPECT_FALSE(instance_paths("com.zentik.desktop").has_value());
}

TEST(SingleInstanceLock, KnowsThePeersUser) {
  int ends[2];
  // Both ends of the pair belong to this process, so the peer's user is known without starting
  // another program.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  EXPECT_TRUE(detail::peer_has_uid(ends[0], ::geteuid()));
  EXPECT_FALSE(detail::peer_has_uid(ends[0], ::geteuid() + 1));
  ::close(ends[0]);
  ::close(ends[1]);
  // A descriptor that cannot be asked counts as no match, even for the right user, so a failed
  // lookup never lets a peer through.
  EXPECT_FALSE(detail::peer_has_uid(-1, ::geteuid()));
}

// --- Real processes ----------------------------------------------------------------------------

ForwardedLaunch parse_launch(const std::string& line) {
  auto value = json::parse(line);
  // An unreadable line, such as the "" that read_line gives at the end of output or after its
  // timeout, becomes a launch whose directory quotes the line, so a failed comparison shows what
  // came instead.
  if (!value || !value->is_object()) return {"unreadable line: " + line, {}};
  return {value->at("cwd").get<std::string>(), value->at("args").get<std::vector<std::string>>()};
}

// A peer that speaks the channel's protocol by hand.
class RawPeer {
 public:
  explicit RawPeer(const fs::path& channel)
      : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed and the last byte is left alone, so the path stays terminated. A
    // path too long for sun_path would be cut short, so the test folders need short names.
    std::strncpy(address.sun_path, channel.c_str(), sizeof(address.sun_path) - 1);
    // The outcome is kept and not asserted, since one test expects the connection to fail. Success
    // means only that somebody listens: the kernel completes the connection before the other side
    // accepts it.
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  }
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;
  ~RawPeer() { ::close(fd_); }

  bool connected() const { return connected_; }
  // The announced length is separate from the payload, so a test can promise more than it sends.
  void send(std::uint32_t tag, std::uint32_t length, std::string_view payload) {
    send_bytes(frame(tag, length, payload));
  }
  void send_bytes(std::string_view bytes) {
    // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE would end the whole
    // test program. The assertion leaves only this function, and the calling test goes on.
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // For a peer the first copy may drop as soon as it has accepted it: the send can then fail,
  // and only the missing answer tells.
  void send_if_still_connected(std::uint32_t tag, std::uint32_t length, std::string_view payload) {
    const std::string message = frame(tag, length, payload);
    (void)::send(fd_, message.data(), message.size(), MSG_NOSIGNAL);
  }
  static std::string frame(std::uint32_t tag, std::uint32_t length, std::string_view payload) {
    std::string message;
    // Tag and length are four bytes each, lowest byte first, whatever the machine's own order. Tag
    // 7 with length 3 and "abc" gives 07 00 00 00 03 00 00 00 and then the three letters, 11 bytes
    // in total.
    for (std::uint32_t value : {tag, length}) {
      for (int shift = 0; shift < 32; shift += 8)
        message.push_back(static_cast<char>(value >> shift));
    }
    message += payload;
    return message;
  }
  // The answer byte, or nothing when the first copy closed without one (waits at most 30 s).
  std::optional<char> answer() {
    pollfd entry{fd_, POLLIN, 0};
    // A closed connection also wakes poll; recv then returns 0 and the result is empty. A timeout
    // gives the same empty result, so the caller cannot tell the two apart.
    if (::poll(&entry, 1, 30'000) <= 0) return std::nullopt;
    char byte = 0;
    return ::recv(fd_, &byte, 1, 0) == 1 ? std::optional<char>(byte) : std::nullopt;
  }

 private:
  int fd_;
  bool connected_ = false;
};

class SingleInstanceProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    // The probe looks for its files in this folder and refuses one that others can enter.
    ASSERT_EQ(::chmod(runtime_.path().c_str(), 0700), 0);
    // The names that instance_paths builds for "com.zentik.desktop", so that a test can claim the
    // lock or connect to the channel that its probes use.
    paths_ = {runtime_.path() / "com.zentik.desktop-sim",
              runtime_.path() / "com.zentik.desktop-sic"};
  }

  // Here expect is the number of launches a first copy waits for before it ends. Too high a number
  // leaves the test waiting in wait(), and too low a one ends the first copy before the last
  // launch reaches it.
  std::unique_ptr<test_support::Child> launch(std::vector<std::string> arguments, int expect = 1,
                                              std::optional<uid_t> uid = std::nullopt) {
    // The program goes in front because Child runs argv[0]. It is also the first element of the
    // command line that gets forwarded, so the received arguments start with it.
    arguments.insert(arguments.begin(), ZENTIK_SINGLE_INSTANCE_PROBE);
    return std::make_unique<test_support::Child>(test_support::Child::Options{
        arguments,
        {{"XDG_RUNTIME_DIR", runtime_.path().string()}, {"PROBE_EXPECT", std::to_string(expect)}},
        work_.path(),
        uid});
  }

  TempDir runtime_;
  TempDir work_;  // the second copies' working directory
  InstancePaths paths_;
};

TEST_F(SingleInstanceProcesses, TheSecondLaunchHandsItsCommandLineToTheFirst) {
  auto first = launch({});
  ASSERT_EQ(first->read_line(), "ready");
  EXPECT_TRUE(fs::is_socket(paths_.channel));
  // Readable and writable by the owner alone: connecting to a socket file takes write permission,
  // so other ordinary users are kept out by the file's mode as well.
  EXPECT_EQ(fs::status(paths_.channel).permissions(),
            fs::perms::owner_read | fs::perms::owner_write);

  // One argument for each thing that could get lost on the way: the old separator, text beyond
  // ASCII, an empty string, a link with ? and #, and a byte that is not valid UTF-8.
  const std::vector<std::string> arguments = {
      "a|b", "grüße €", "", "--autostart", "com.zentik.desktop://auth/callback?x=1#data", "\xFF"};
  auto second = launch(arguments);
  EXPECT_EQ(second->wait(), 0);
  // A second copy stays silent on both streams. The test with twenty launches tells the copies
  // apart by this.
  EXPECT_EQ(second->rest_of_out(), "");
  EXPECT_EQ(second->err(), "");

  const ForwardedLaunch received = parse_launch(first->read_line());
  EXPECT_EQ(received.working_directory, work_.path().string());
  EXPECT_EQ(
      received.arguments,
      (std::vector<std::string>{ZENTIK_SINGLE_INSTANCE_PROBE, "a|b", "grüße €", "", "--autostart",
                                "com.zentik.desktop://auth/callback?x=1#data", "\uFFFD"}));
  // The single launch it was told to expect has arrived, so it ends by itself.
  EXPECT_EQ(first->wait(), 0);
  EXPECT_FALSE(fs::exists(paths_.channel));  // a first copy takes its channel with it
}

TEST_F(SingleInstanceProcesses, AChannelLeftByACrashedCopyIsReplaced) {
  {
    // Bound but never listening, then closed: closing a socket does not remove its file, so this
    // leaves what a crash would.
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, paths_.channel.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ::close(stale);  // the file stays, and nobody listens on it
    // A lock file that nobody holds. Its presence alone must not make the next launch think that a
    // copy is running.
    std::ofstream(paths_.lock) << "";
  }
  // Makes sure of the setup: the file is there, but connecting to it fails.
  ASSERT_FALSE(RawPeer(paths_.channel).connected());

  auto first = launch({});
  ASSERT_EQ(first->read_line(), "ready");
  auto second = launch({"again"});
  EXPECT_EQ(second->wait(), 0);
  EXPECT_EQ(second->err(), "");
  EXPECT_EQ(parse_launch(first->read_line()).arguments.back(), "again");
  EXPECT_EQ(first->wait(), 0);
}

TEST_F(SingleInstanceProcesses, AFirstCopyThatNeverOpensItsChannelIsGivenUpOn) {
  // The test itself plays the first copy: it holds the lock, so the probe becomes a second copy,
  // but there is no channel for the probe to find.
  auto claim = claim_instance(paths_);
  ASSERT_TRUE(claim && *claim);
  auto second = launch({"x"});
  // A failed hand-over still ends with status 0; only the text on stderr tells of it.
  EXPECT_EQ(second->wait(), 0);
  EXPECT_EQ(second->err(),
            "single_instance detected an existing instance mutex, but the target window was not "
            "found within 1000ms\n");
}

TEST_F(SingleInstanceProcesses, AFirstCopyThatNeverAnswersIsGivenUpOn) {
  auto claim = claim_instance(paths_);
  ASSERT_TRUE(claim && *claim);
  ASSERT_TRUE((*claim)->listen().has_value());  // listening, never serving
  // Connecting works, because the kernel queues the connection for a listener that never accepts.
  // So the probe gets past the 1000 ms search for the channel and gives up only when no answer
  // comes within 10 s, which makes this a slow test.
  auto second = launch({"x"});
  EXPECT_EQ(second->wait(), 0);
  EXPECT_EQ(second->err(),
            "single_instance failed to forward arguments to the running instance within 10000ms "
            "(error " +
                std::to_string(ETIMEDOUT) + ")\n");
}

TEST_F(SingleInstanceProcesses, SlowOrBrokenPeersHoldUpNobody) {
  // Two launches are to arrive, "through" and the legacy one. The silent, unknown and oversized
  // peers must not count, or the first copy would end too early.
  auto first = launch({}, /*expect=*/2);
  ASSERT_EQ(first->read_line(), "ready");

  // Silent peers, each allowed a few seconds: served one after another they would outlast the
  // second copy's ten seconds.
  std::vector<std::unique_ptr<RawPeer>> silent;
  for (int i = 0; i < 4; ++i) {
    silent.push_back(std::make_unique<RawPeer>(paths_.channel));
    ASSERT_TRUE(silent.back()->connected());
  }
  // Two of the eight header bytes, so this peer has begun a message that it never completes. It
  // and the others stay connected until the test ends.
  silent[0]->send_bytes("\x07\x06");  // half a header

  auto second = launch({"through"});
  EXPECT_EQ(second->wait(), 0);
  EXPECT_EQ(second->err(), "");
  EXPECT_EQ(parse_launch(first->read_line()).arguments.back(), "through");

  RawPeer unknown(paths_.channel);
  // An unknown tag is answered like a good message, so its sender is not left waiting. That
  // nothing was delivered shows further down, where the next line read is the legacy launch.
  unknown.send(7, 3, "abc");
  EXPECT_EQ(unknown.answer(), '\x01');  // answered, and nothing delivered

  RawPeer oversized(paths_.channel);
  // Announces 1048577 bytes, one more than 1 MiB, and sends none of them. The connection is closed
  // without an answer on the strength of the header alone.
  oversized.send(kForwardTag, (1u << 20) + 1, "");
  EXPECT_EQ(oversized.answer(), std::nullopt);

  RawPeer legacy(paths_.channel);
  const std::string payload = "dir|prog|a b\0ignored|x"s;
  // The length counts the whole payload, 22 bytes with the NUL and what follows it. Decoding then
  // stops at the NUL, so "ignored|x" is received but never becomes an argument.
  legacy.send(kLegacyForwardTag, static_cast<std::uint32_t>(payload.size()), payload);
  EXPECT_EQ(legacy.answer(), '\x01');
  const ForwardedLaunch received = parse_launch(first->read_line());
  EXPECT_EQ(received, (ForwardedLaunch{"dir", {"prog", "a b"}}));
  EXPECT_EQ(first->wait(), 0);
}

// Whether any user may run `program`: it and every folder above it are open to others.
bool others_can_run(fs::path program) {
  // Made absolute first, so that going from parent to parent ends at the root. For /a/b/probe the
  // steps are the program, /a/b, /a and /.
  for (program = fs::absolute(program);; program = program.parent_path()) {
    struct stat status {};
    // The execute bit for others means running for a file and passing through for a folder, so one
    // test serves both. A path that cannot be examined counts as closed.
    if (::stat(program.c_str(), &status) != 0 || (status.st_mode & S_IXOTH) == 0) return false;
    if (program == program.root_path()) return true;
  }
}

TEST_F(SingleInstanceProcesses, PeersOfAnotherUserAreRefused) {
  // Only root may switch a child to another user and give the folder away.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run a first copy as another user";
  if (!others_can_run(ZENTIK_SINGLE_INSTANCE_PROBE)) {
    GTEST_SKIP() << "another user cannot reach " ZENTIK_SINGLE_INSTANCE_PROBE
                    " (a folder above it is closed to others)";
  }
  constexpr uid_t kOther = 65534;
  // The first copy must find a folder of its own user's, so the runtime folder changes owner and
  // keeps its 0700. Root can still reach the files in it.
  ASSERT_EQ(::chown(runtime_.path().c_str(), kOther, kOther), 0);
  // The child changes its user before it enters the working directory, so the other user needs
  // access here; otherwise the child would exit with 126 before the probe starts.
  ASSERT_EQ(::chmod(work_.path().c_str(), 0755), 0);

  auto first = launch({}, 1, kOther);
  ASSERT_EQ(first->read_line(), "ready")
      << "could the other user run " ZENTIK_SINGLE_INSTANCE_PROBE "?";

  // This process (root) is not the first copy's user: it is dropped without an answer...
  RawPeer intruder(paths_.channel);
  // File permissions do not stop root, so the connection itself succeeds and the refusal has to
  // come from the check of the peer's user.
  ASSERT_TRUE(intruder.connected());
  const std::string payload = "/\0prog\0com.zentik.desktop://auth/callback#stolen"s;
  intruder.send_if_still_connected(kForwardTag, static_cast<std::uint32_t>(payload.size()),
                                   payload);
  EXPECT_EQ(intruder.answer(), std::nullopt);
  // ...and, the other way round, sends nothing to a first copy of another user.
  EXPECT_EQ(forward_launch(paths_, {"/", {"prog", "secret"}}).error().message,
            "single_instance failed to forward arguments to the running instance within 10000ms "
            "(error " +
                std::to_string(EPERM) + ")");

  // Shows that the refused peer did no harm: a launch by the right user still gets through, and it
  // is the one launch the first copy was waiting for.
  auto second = launch({"same user"}, 1, kOther);
  EXPECT_EQ(second->wait(), 0);
  EXPECT_EQ(second->err(), "");
  EXPECT_EQ(parse_launch(first->read_line()).arguments.back(), "same user");
  EXPECT_EQ(first->wait(), 0);
  EXPECT_EQ(first->rest_of_out(), "");  // the intruder's launch never arrived
}

TEST_F(SingleInstanceProcesses, TwentyLaunchesAtOnceMakeOneFirstCopy) {
  constexpr int kLaunches = 20;
  std::vector<std::unique_ptr<test_support::Child>> children;
  for (int i = 0; i < kLaunches; ++i) {
    // Any of the twenty may become the first copy, so each is told to wait for the other nineteen.
    // They are started without waiting for "ready", because the race for the lock is the point.
    children.push_back(launch({"launch-" + std::to_string(i)}, kLaunches - 1));
  }
  int firsts = 0;
  std::set<std::string> forwarded;
  std::set<std::string> expected;
  for (int i = 0; i < kLaunches; ++i) {
    test_support::Child& child = *children[static_cast<std::size_t>(i)];
    // Waiting in a fixed order is fine, whichever child is the first copy: wait reads a child's
    // output to the end, and the others run on meanwhile.
    EXPECT_EQ(child.wait(), 0) << i;
    EXPECT_EQ(child.err(), "") << i;
    std::string out = child.rest_of_out();
    // No output means that this child handed its launch over, so its label must turn up at the
    // first copy.
    if (out.empty()) {
      expected.insert("launch-" + std::to_string(i));
      continue;
    }
    ++firsts;
    ASSERT_TRUE(out.starts_with("ready\n")) << out;
    // Removes "ready" and its line break, six characters, which leaves one JSON line per launch.
    // The assertion above must hold for this to cut in the right place.
    out.erase(0, 6);
    for (std::size_t end; (end = out.find('\n')) != std::string::npos; out.erase(0, end + 1)) {
      // The label is the last argument, after the program's path. A set is used because the
      // launches arrive in no fixed order.
      forwarded.insert(parse_launch(out.substr(0, end)).arguments.back());
    }
  }
  EXPECT_EQ(firsts, 1);
  EXPECT_EQ(forwarded, expected);
  // The first copy ends after nineteen lines, so a launch delivered twice would push out another
  // one and leave fewer than nineteen different labels.
  EXPECT_EQ(forwarded.size(), static_cast<std::size_t>(kLaunches - 1));
}

}  // namespace
}  // namespace zentik::desktop
