/*
 * Tests the minisign reader, writer, signer and verifier against the real minisign tool in both
 * directions: what the tool signs must verify here, and what is signed or written here must
 * satisfy the tool. The fixture runs the tool once per suite in a temporary directory and keeps
 * the resulting texts in static data. Tests take those texts, often damage one part, and compare
 * the outcome as a string, in many cases through check(), which runs whole-buffer and streaming
 * verification side by side. The directory, its log and its check files are shared, so a log must
 * be read before the tool runs again.
 */
#include "base/minisign.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "base/base64.hpp"
#include "base/minisign_sign.hpp"
#include "tests/support/required_tool.hpp"

// POSIX leaves this declaration to the program. It has to stay at global scope: inside the
// namespace it would declare a different variable. posix_spawnp receives it so that the child
// inherits this process's environment.
extern char** environ;

namespace zentik {
namespace {

namespace fs = std::filesystem;
using minisign::Algorithm;

// Goes to the tool as one argument and to sign(), and is expected back from verification, so its
// tabs have to survive every step.
constexpr std::string_view kTrustedComment = "timestamp:1715000000\tversion:1.4.0\tfile:app.bin";
// These messages are compared in full, so rewording one in the library means changing it here too.
constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
constexpr std::string_view kDifferentKey =
    "The signature was created with a different key than the one provided";
constexpr std::string_view kUnexpectedAlgorithm = "Unexpected signature algorithm";
constexpr std::string_view kUnsupportedAlgorithm =
    "This signature algorithm is not supported by this implementation";
constexpr std::string_view kVerificationFailed = "The signature verification failed";

// Results as text, so a failed expectation prints the message rather than raw bytes.
template <class T>
std::string outcome(const Result<T>& r) {
  if (!r) return "error: " + r.error().message;
  // Decided at compile time because the "ok: " branch would not compile for a T that cannot be
  // appended to a string. Parsed keys and signatures therefore print just "ok".
  if constexpr (std::is_same_v<T, std::string>) {
    return "ok: " + *r;
  } else {
    return "ok";
  }
}

std::string accepted() {
  return "ok: " + std::string(kTrustedComment);
}
std::string refused(std::string_view message) {
  return "error: " + std::string(message);
}

// Binary mode keeps line ends and zero bytes as they are. A file that cannot be opened reads as an
// empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const fs::path& path, std::string_view text) {
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the tool is started on the file.
  std::ofstream(path, std::ios::binary)
      .write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Runs a program without a shell, so arguments with tabs need no quoting. Its output goes to
// `log`; returns the exit status, or -1 when it could not be started or did not exit normally.
int run(const std::vector<std::string>& args, const fs::path& log) {
  // The pointers refer to the strings in `args`, which must stay unchanged until the spawn. The
  // list has to end in a null pointer.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With /dev/null as input, a tool that asks a question reads end of file instead of waiting for
  // a terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Each run truncates the log, so it holds the output of the latest command only.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // File actions run in the order they were added: descriptor 1 must already be the log when 2 is
  // made a copy of it, or errors would go elsewhere.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // A missing program may show up here or as a child that exits with 127, depending on the
  // platform. Callers compare with 0, so both count as failure.
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A view, not a copy: the characters must outlive the span.
std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Splits at '\n' and drops it, so "a\nb\n" and "a\nb" both give two lines. A '\r' stays at the end
// of its line.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  std::istringstream in{std::string(text)};
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Ends every line with '\n', the last one included, so lines_of() followed by this gives back a
// text that ended in a newline unchanged.
std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + '\n';
  return out;
}

// Decodes the base64 line `index` of a key or signature text, lets `edit` change the bytes and
// puts them back, so a test can alter one field while the rest stays well-formed.
std::string edit_record(std::string_view text, std::size_t index,
                        const std::function<void(std::vector<std::uint8_t>&)>& edit) {
  auto lines = lines_of(text);
  auto record = base64::decode(lines.at(index)).value();
  edit(record);
  lines.at(index) = base64::encode(record);
  return join_lines(lines);
}

// Overwrites in place without a bounds check: `at` plus the length of `value` must fit in the
// decoded record. With index 1 and at 0, a two-character value replaces the algorithm field.
std::string set_bytes(std::string_view text, std::size_t index, std::size_t at,
                      std::string_view value) {
  return edit_record(text, index, [&](auto& r) { std::ranges::copy(value, r.begin() + at); });
}

// Toggling a bit changes the byte whatever it was, so the result differs from the input even
// though the keys are new on each run.
std::string flip_bit(std::string_view text, std::size_t index, std::size_t at) {
  return edit_record(text, index, [&](auto& r) { r.at(at) ^= 0x01; });
}

std::string replace_line(std::string_view text, std::size_t index, std::string line) {
  auto lines = lines_of(text);
  lines.at(index) = std::move(line);
  return join_lines(lines);
}

// Keys, data and signatures made by the real minisign tool, once for the whole suite.
class Minisign : public testing::Test {
 protected:
  // All four signatures are made with key A; of B only the public key is loaded, to serve as the
  // wrong key. `data` equals the contents of app.bin.
  struct Peer {
    fs::path dir;
    std::string pub_a, pub_b, secret_a;
    std::string data;
    std::string prehashed, legacy, empty_prehashed, empty_legacy;
  };
  // Null until the temporary directory exists. It can be set while the texts are still empty,
  // because the tool may fail later, so `unavailable` is what tells whether the suite can run.
  static inline Peer* peer = nullptr;
  // Empty means setup succeeded; otherwise it holds the reason that SetUp() passes on.
  static inline std::string unavailable;

  // Dereferences `peer`, so it may be called only after the directory is recorded. tool() depends
  // on this too, through its log.
  static fs::path path(std::string_view name) { return peer->dir / name; }

  // Puts the program name in front as argv[0], which is also the name looked up in PATH. Only exit
  // status 0 counts as success.
  static bool tool(std::vector<std::string> args) {
    args.insert(args.begin(), "minisign");
    return run(args, path("minisign.log")) == 0;
  }

  static void SetUpTestSuite() {
    std::error_code no_tmp;
    auto tmpl = (fs::temp_directory_path(no_tmp) / "zentik-minisign-XXXXXX").string();
    // mkdtemp replaces the X characters inside the string itself, so `tmpl` must be writable and
    // afterwards holds the real directory name. It is not called when no temporary path was found.
    if (no_tmp || mkdtemp(tmpl.data()) == nullptr) {
      unavailable = "no temporary directory";
      return;
    }
    peer = new Peer;
    peer->dir = tmpl;
    if (run({"minisign", "-v"}, path("minisign.log")) != 0) {
      unavailable = "the minisign tool is not installed (Debian package minisign)";
      return;
    }
    // A fixed seed gives the same bytes on every run. 100,000 bytes is more than the largest chunk
    // tested, 65,536, so even that size needs two updates.
    std::mt19937 gen(20240501);
    std::string data(100'000, '\0');
    for (auto& c : data) c = static_cast<char>(gen());
    write_file(path("app.bin"), data);
    write_file(path("empty.bin"), "");
    const std::string tc(kTrustedComment);
    // -W makes keys without a password, since nobody can type one; -l asks for a legacy signature.
    // The chain stops at the first failure, which leaves that command's output in the log for the
    // message below.
    const bool made =
        tool({"-G", "-W", "-p", path("a.pub"), "-s", path("a.key")}) &&
        tool({"-G", "-W", "-p", path("b.pub"), "-s", path("b.key")}) &&
        tool({"-S", "-s", path("a.key"), "-m", path("app.bin"), "-x", path("ph.sig"), "-t", tc}) &&
        tool({"-S", "-l", "-s", path("a.key"), "-m", path("app.bin"), "-x", path("l.sig"), "-t",
              tc}) &&
        tool({"-S", "-s", path("a.key"), "-m", path("empty.bin"), "-x", path("eph.sig"), "-t",
              tc}) &&
        tool({"-S", "-l", "-s", path("a.key"), "-m", path("empty.bin"), "-x", path("el.sig"), "-t",
              tc});
    if (!made) {
      unavailable = "minisign failed: " + read_file(path("minisign.log"));
      return;
    }
    peer->pub_a = read_file(path("a.pub"));
    peer->pub_b = read_file(path("b.pub"));
    peer->secret_a = read_file(path("a.key"));
    peer->data = data;
    peer->prehashed = read_file(path("ph.sig"));
    peer->legacy = read_file(path("l.sig"));
    peer->empty_prehashed = read_file(path("eph.sig"));
    peer->empty_legacy = read_file(path("el.sig"));
  }

  // Also runs when setup gave up halfway, hence the null check. The error code keeps a failed
  // removal from throwing.
  static void TearDownTestSuite() {
    if (peer != nullptr) {
      std::error_code ignored;
      fs::remove_all(peer->dir, ignored);
    }
    delete peer;
    peer = nullptr;
  }

  // Runs before each test body, because the bodies use `peer` without checking it.
  void SetUp() override {
    if (!unavailable.empty()) ZENTIK_NEEDS_TOOL("minisign", unavailable);
  }

  // minisign -V on a file; true when it accepts the signature.
  static bool tool_accepts(const fs::path& file, std::string_view pub, std::string_view sig) {
    // The same two files are overwritten on each call, so no earlier key or signature can
    // influence the answer.
    write_file(path("check.pub"), pub);
    write_file(path("check.sig"), sig);
    return tool({"-V", "-p", path("check.pub"), "-x", path("check.sig"), "-m", file});
  }
};

// Reads and verifies in one go, through the whole-buffer path and the streaming one, and
// requires both to agree. Returns the trusted comment or the first error's message.
Result<std::string> check(std::string_view key_text, std::string_view sig_text,
                          std::string_view data) {
  // The key is read first: if it is malformed, its error is returned and the signature text is not
  // looked at.
  auto key = minisign::read_public_key(key_text);
  if (!key) return std::unexpected(key.error());
  auto sig = minisign::read_signature(sig_text);
  if (!sig) return std::unexpected(sig.error());
  auto whole = minisign::verify(*key, *sig, data);

  auto verifier = minisign::Verifier::start(*key, *sig);
  // Either an empty placeholder, replaced by finish() below, or the error from start(). A refusal
  // at the start is thus compared with the whole-buffer answer like any other.
  Result<std::string> streamed =
      verifier ? Result<std::string>() : std::unexpected(verifier.error());
  if (verifier) {
    // 4093 is no multiple of a power-of-two block size, so pieces end in the middle of blocks.
    // 100,000 bytes make 24 full pieces and one of 1,768; empty data makes none, and finish()
    // follows start() directly.
    for (std::size_t at = 0; at < data.size(); at += 4093) {
      verifier->update(bytes(data.substr(at, 4093)));
    }
    streamed = verifier->finish();
  }
  // An EXPECT, as GoogleTest's ASSERT macros cannot be used in a function that returns a value. A
  // mismatch is recorded and the caller still gets the whole-buffer result.
  EXPECT_EQ(outcome(whole), outcome(streamed));
  return whole;
}

TEST_F(Minisign, AcceptsSignaturesInBothModes) {
  const struct {
    const char* name;
    std::string sig;
    std::string data;
  } cases[] = {
      {"pre-hashed", peer->prehashed, peer->data},
      {"legacy", peer->legacy, peer->data},
      {"pre-hashed, empty file", peer->empty_prehashed, ""},
      {"legacy, empty file", peer->empty_legacy, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(check(peer->pub_a, c.sig, c.data)), accepted());

    // The configuration and the manifest carry the same texts in base64.
    auto key = minisign::read_public_key_base64(base64::encode(peer->pub_a));
    auto sig = minisign::read_signature_base64(base64::encode(c.sig));
    // Must be an ASSERT: the next line dereferences both results.
    ASSERT_TRUE(key && sig);
    EXPECT_EQ(outcome(minisign::verify(*key, *sig, c.data)), accepted());
  }
  // Confirms that the samples really cover both modes: the tool pre-hashes by default and -l gives
  // the legacy form.
  EXPECT_EQ(minisign::read_signature(peer->prehashed)->algorithm, Algorithm::prehashed);
  EXPECT_EQ(minisign::read_signature(peer->legacy)->algorithm, Algorithm::legacy);
}

TEST_F(Minisign, StreamingGivesTheSameAnswerAtAnyChunkSize) {
  auto key = minisign::read_public_key(peer->pub_a).value();
  for (const auto* sig_text : {&peer->prehashed, &peer->legacy}) {
    auto sig = minisign::read_signature(*sig_text).value();
    for (std::size_t chunk : {std::size_t{1}, std::size_t{64}, std::size_t{65536}}) {
      auto verifier = minisign::Verifier::start(key, sig).value();
      std::string_view rest = peer->data;
      // substr() shortens the last piece by itself, but remove_prefix() past the end is undefined,
      // hence the min. With chunks of 64, 1,562 full pieces leave 32 bytes.
      for (; !rest.empty(); rest.remove_prefix(std::min(chunk, rest.size()))) {
        verifier.update(bytes(rest.substr(0, chunk)));
      }
      EXPECT_EQ(outcome(verifier.finish()), accepted()) << chunk;
      verifier.update(bytes("x"));  // finish() leaves the verifier going: one byte more spoils it
      EXPECT_EQ(outcome(verifier.finish()), refused(kVerificationFailed)) << chunk;
    }
  }
}

TEST_F(Minisign, RefusesWhatDoesNotMatchWithTheRightMessage) {
  const std::string& a = peer->pub_a;
  const std::string& data = peer->data;
  std::string altered = data;
  // Toggles a single bit, so the length stays the same and only the content differs.
  altered[500] ^= 0x01;
  std::string other_comment = peer->prehashed;
  // Old and new text are both 13 characters, so the file keeps its form and only the global
  // signature, which covers the trusted comment, can reveal the change.
  other_comment.replace(other_comment.find("version:1.4.0"), 13, "version:9.9.9");
  // minisign's key id alone proves nothing: A's id in front of B's key.
  const auto b_key = base64::decode(lines_of(peer->pub_b)[1]).value();
  const auto b_under_a_id = edit_record(
      a, 1, [&](auto& r) { std::copy(b_key.begin() + 10, b_key.end(), r.begin() + 10); });

  // Each row is well-formed text, so it gets past decoding and must fail for the stated reason. In
  // a signature record, byte 2 begins the key id and byte 40 lies within the signature at 10-73,
  // which is why flipping them gives different messages. "Ed" marks a legacy signature, over the
  // data itself, and "ED" one over its hash; swapping the labels makes the verifier check the
  // wrong input. A key record carries "Ed" for both modes, so "ED" there is refused.
  const struct {
    const char* name;
    std::string key, sig, data;
    std::string_view message;
  } cases[] = {
      {"another key", peer->pub_b, peer->prehashed, data, kDifferentKey},
      {"another key, legacy", peer->pub_b, peer->legacy, data, kDifferentKey},
      {"key id in the signature changed", a, flip_bit(peer->prehashed, 1, 2), data, kDifferentKey},
      {"one data bit flipped", a, peer->prehashed, altered, kVerificationFailed},
      {"one data bit flipped, legacy", a, peer->legacy, altered, kVerificationFailed},
      {"one byte more", a, peer->prehashed, data + "x", kVerificationFailed},
      {"one byte less, legacy", a, peer->legacy, data.substr(1), kVerificationFailed},
      {"nothing instead of the data", a, peer->prehashed, "", kVerificationFailed},
      {"trusted comment changed", a, other_comment, data, kVerificationFailed},
      {"trusted comment removed", a, replace_line(peer->legacy, 2, "trusted comment: "), data,
       kVerificationFailed},
      {"signature changed", a, flip_bit(peer->prehashed, 1, 40), data, kVerificationFailed},
      {"global signature changed", a, flip_bit(peer->prehashed, 3, 0), data, kVerificationFailed},
      {"pre-hashed signature relabelled legacy", a, set_bytes(peer->prehashed, 1, 0, "Ed"), data,
       kVerificationFailed},
      {"legacy signature relabelled pre-hashed", a, set_bytes(peer->legacy, 1, 0, "ED"), data,
       kVerificationFailed},
      {"key id of A on the key of B", b_under_a_id, peer->prehashed, data, kVerificationFailed},
      {"unknown signature algorithm", a, set_bytes(peer->prehashed, 1, 0, "EX"), data,
       kUnexpectedAlgorithm},
      {"signature algorithm zero", a, set_bytes(peer->legacy, 1, 0, std::string(2, '\0')), data,
       kUnexpectedAlgorithm},
      {"key algorithm ED", set_bytes(a, 1, 0, "ED"), peer->prehashed, data, kUnsupportedAlgorithm},
      {"key algorithm unknown", set_bytes(a, 1, 0, "Xx"), peer->legacy, data,
       kUnsupportedAlgorithm},
  };
  for (const auto& c : cases) {
    // check() also demands that the streaming path gives this same message.
    EXPECT_EQ(outcome(check(c.key, c.sig, c.data)), refused(c.message)) << c.name;
  }
}

TEST_F(Minisign, RefusesMalformedTextsAsInvalidEncoding) {
  const std::string& pub = peer->pub_a;
  const std::string& sig = peer->prehashed;
  const auto pub_lines = lines_of(pub);
  const auto sig_lines = lines_of(sig);
  // 42 bytes make exactly 56 base64 characters without padding. The cases below use this to
  // produce valid base64 of the wrong size.
  const std::string key_record = pub_lines[1];

  // Cutting to 52 characters leaves 39 bytes, appending "AAAA" gives 45, and 54 characters plus
  // "==" give 40. The 56 asterisks have the right length, so only the alphabet is wrong there.
  const std::vector<std::pair<const char*, std::string>> keys = {
      {"empty", ""},
      {"comment only", pub_lines[0] + "\n"},
      {"record only", key_record + "\n"},
      {"comment without its prefix", "minisign public key\n" + key_record + "\n"},
      {"record cut short", pub_lines[0] + "\n" + key_record.substr(0, 52) + "\n"},
      {"record one character short", pub_lines[0] + "\n" + key_record.substr(1) + "\n"},
      {"record with more after it", pub_lines[0] + "\n" + key_record + "AAAA\n"},
      {"record not base64", pub_lines[0] + "\n" + std::string(56, '*') + "\n"},
      {"record of 40 bytes", replace_line(pub, 1, key_record.substr(0, 54) + "==")},
      {"space after the record", pub_lines[0] + "\n" + key_record + " \n"},
      {"a third line", pub + "x\n"},
      {"a signature record", pub_lines[0] + "\n" + sig_lines[1] + "\n"},
      {"a signature file", sig},
  };
  for (const auto& [name, text] : keys) {
    EXPECT_EQ(outcome(minisign::read_public_key(text)), refused(kInvalidEncoding)) << name;
  }

  const auto sig_with = [&](std::size_t index, std::string line) {
    return replace_line(sig, index, std::move(line));
  };
  // The lines kept are complete and end in a newline, so the missing ones are the only defect. `n`
  // must not exceed the four lines of a signature.
  const auto first_lines = [&](std::size_t n) {
    return join_lines({sig_lines.begin(), sig_lines.begin() + static_cast<std::ptrdiff_t>(n)});
  };
  // A signature record is 74 bytes in 100 characters: 96 characters hold 72 bytes, and "AA==" adds
  // one to make 73. The global signature is 64 bytes in 88 characters, and 84 of them hold 63.
  const std::vector<std::pair<const char*, std::string>> sigs = {
      {"empty", ""},
      {"one line", first_lines(1)},
      {"two lines", first_lines(2)},
      {"three lines", first_lines(3)},
      {"no untrusted-comment prefix", sig_with(0, "signature from minisign secret key")},
      {"no trusted-comment prefix", sig_with(2, std::string(kTrustedComment))},
      {"comment lines swapped",
       join_lines({"trusted comment: x", sig_lines[1], "untrusted comment: y", sig_lines[3]})},
      {"record cut short", sig_with(1, sig_lines[1].substr(0, 96))},
      {"record of 73 bytes", sig_with(1, sig_lines[1].substr(0, 96) + "AA==")},
      {"record not base64", sig_with(1, std::string(100, '-'))},
      {"global signature cut short", sig_with(3, sig_lines[3].substr(0, 84))},
      {"global signature not base64", sig_with(3, std::string(88, '.'))},
      {"a fifth line", sig + "x\n"},
      {"a key file", pub},
  };
  for (const auto& [name, text] : sigs) {
    EXPECT_EQ(outcome(minisign::read_signature(text)), refused(kInvalidEncoding)) << name;
  }

  // The base64 wrapper reports its own decoder's complaint, not minisign's.
  EXPECT_EQ(minisign::read_signature_base64("not base64!").error(),
            base64::decode("not base64!").error());
  EXPECT_EQ(minisign::read_public_key_base64("%%%%").error(), base64::decode("%%%%").error());
}

TEST_F(Minisign, ToleratesCarriageReturnsAndBlankOrMissingLineEnds) {
  // lines_of() has already removed each '\n', so the result has exactly one "\r\n" per line.
  const auto crlf = [](std::string_view text) {
    std::string out;
    for (const auto& l : lines_of(text)) out += l + "\r\n";
    return out;
  };
  // Drops the final newline; the text must not be empty.
  const auto chopped = [](std::string text) {
    text.pop_back();
    return text;
  };
  EXPECT_EQ(outcome(check(crlf(peer->pub_a), crlf(peer->prehashed), peer->data)), accepted());
  EXPECT_EQ(outcome(check(chopped(peer->pub_a), chopped(peer->legacy), peer->data)), accepted());
  // Blank lines at the end are accepted, whereas a further line with text in it is refused as
  // invalid encoding.
  EXPECT_EQ(outcome(check(peer->pub_a + "\n", peer->prehashed + "\r\n\n", peer->data)), accepted());
}

// The tool prints the key id without its leading zeros; this program always writes 16 digits.
std::uint64_t id_in_comment(std::string_view line) {
  // Takes the last word of the line as a hexadecimal number, so "0A1B" and "A1B" compare equal.
  return std::stoull(std::string(line.substr(line.rfind(' ') + 1)), nullptr, 16);
}

TEST(MinisignKeyId, IsPrintedAsTheToolsLittleEndianNumberInSixteenDigits) {
  // The last byte is printed first: 2a, 0d, ba and so on down to 39.
  EXPECT_EQ(minisign::format_key_id({0x39, 0x35, 0xa5, 0x4c, 0x33, 0xba, 0x0d, 0x2a}),
            "2A0DBA334CA53539");
  // The low byte comes first in the array, so 0x01 ends up as the last digit, behind fifteen
  // zeros.
  EXPECT_EQ(minisign::format_key_id({0x01, 0, 0, 0, 0, 0, 0, 0}), "0000000000000001");
}

TEST_F(Minisign, KeyAndSignatureTextsAreWrittenAsTheToolWritesThem) {
  const auto key = minisign::read_public_key(peer->pub_a).value();
  const auto ours = minisign::write_public_key(key);
  // The configuration holds the file as 152 base64 characters, whoever wrote it.
  EXPECT_EQ(base64::encode(peer->pub_a).size(), 152u);
  // The comment line takes 19 + 20 + 16 characters and a newline, the record 56 and a newline: 113
  // bytes, which is 38 groups of three and so 152 characters.
  EXPECT_EQ(base64::encode(ours).size(), 152u);
  const auto tool_lines = lines_of(peer->pub_a);
  const auto our_lines = lines_of(ours);
  ASSERT_EQ(our_lines.size(), 2u);
  EXPECT_EQ(our_lines[0],
            "untrusted comment: minisign public key " + minisign::format_key_id(key.key_id));
  // Compared as numbers because the two comments may differ in leading zeros; the record on the
  // next line has to match exactly.
  EXPECT_EQ(id_in_comment(our_lines[0]), id_in_comment(tool_lines[0]));
  EXPECT_EQ(our_lines[1], tool_lines[1]);
  EXPECT_TRUE(minisign::read_public_key(ours).value() == key);

  for (const auto* sig : {&peer->prehashed, &peer->legacy}) {
    EXPECT_EQ(minisign::read_signature(*sig)->key_id, key.key_id);
    // Unlike the key text, a signature must come back byte for byte, both comment lines included.
    EXPECT_EQ(minisign::write_signature(minisign::read_signature(*sig).value()), *sig);
  }
}

TEST_F(Minisign, SignaturesWeMakeAreAcceptedByTheTool) {
  const auto ours = minisign::generate_key();
  const auto theirs = minisign::read_secret_key(peer->secret_a).value();
  // The public half derived from the tool's secret key file must equal the tool's own public key
  // file, key id included.
  EXPECT_EQ(theirs.public_key(), minisign::read_public_key(peer->pub_a).value());

  // One key from each side, in both modes, so a fault in key generation can be told apart from one
  // in signing.
  for (const auto* key : {&ours, &theirs}) {
    const auto pub = minisign::write_public_key(key->public_key());
    for (auto mode : {Algorithm::prehashed, Algorithm::legacy}) {
      SCOPED_TRACE(mode == Algorithm::legacy ? "legacy" : "pre-hashed");
      auto sig = minisign::sign(*key, bytes(peer->data), kTrustedComment, mode).value();
      EXPECT_TRUE(tool_accepts(path("app.bin"), pub, minisign::write_signature(sig)));
      // Reads the log of the tool_accepts() call just above, so no other tool run may come between
      // them.
      EXPECT_NE(read_file(path("minisign.log")).find(kTrustedComment), std::string::npos);
      EXPECT_EQ(outcome(minisign::verify(key->public_key(), sig, peer->data)), accepted());

      // Changed after signing, so the signature over the data still fits and only the one covering
      // the comment does not.
      sig.trusted_comment = "version:6.6.6";  // the tool checks the global signature too
      EXPECT_FALSE(tool_accepts(path("app.bin"), pub, minisign::write_signature(sig)));
    }
  }
}

TEST_F(Minisign, TheToolSignsWithKeysWeWrite) {
  const auto key = minisign::generate_key();
  // The tool gets no terminal input, so the key file written here must be usable without a
  // password.
  write_file(path("ours.key"), minisign::write_secret_key(key));
  // Stops the test on failure, since ours.sig would then be missing and the check below would only
  // report an empty signature.
  ASSERT_TRUE(tool({"-S", "-s", path("ours.key"), "-m", path("app.bin"), "-x", path("ours.sig"),
                    "-t", std::string(kTrustedComment)}));
  EXPECT_EQ(outcome(check(minisign::write_public_key(key.public_key()), read_file(path("ours.sig")),
                          peer->data)),
            accepted());

  const auto again = minisign::read_secret_key(minisign::write_secret_key(key)).value();
  EXPECT_EQ(again.public_key(), key.public_key());
  // Compares the secret bytes themselves, as an equal public key would not show that they were all
  // kept.
  EXPECT_TRUE(std::ranges::equal(again.secret(), key.secret()));
}

TEST_F(Minisign, RefusesDamagedSecretKeysAndMultiLineComments) {
  // Byte 80 lies inside the secret key material, which the format protects with a checksum. The
  // text stays valid base64 of the right length, so the damage must be noticed from the content.
  const auto damaged = edit_record(peer->secret_a, 1, [](auto& r) { r[80] ^= 0x01; });
  EXPECT_FALSE(minisign::read_secret_key(damaged).has_value());
  EXPECT_FALSE(minisign::read_secret_key(peer->pub_a).has_value());

  const auto key = minisign::read_secret_key(peer->secret_a).value();
  EXPECT_FALSE(minisign::sign(key, bytes("x"), "version:1.0.0\nforged line").has_value());
}

}  // namespace
}  // namespace zentik
