/*
 * Signs Windows programs by running osslsigncode with a key description built from the command
 * line. signing_key makes that description and reads the password once as an early check;
 * sign_program reads it again, because the description holds only where the password is.
 * sign_in_place puts a temporary copy and a rename around sign_program, so the target changes only
 * after a successful signing. finalize_command goes the other way and writes the description back
 * as a command line for the setup script.
 */
#include "tools/zentik-release/authenticode.hpp"

#include <cstdlib>
#include <fstream>

#include "tools/zentik-release/process.hpp"

namespace zentik::release {
namespace fs = std::filesystem;

namespace {

// The file wins when it is set; otherwise password_variable must hold a name. signing_key ensures
// this by accepting exactly one of the two.
Result<std::string> password(const SigningKey& key) {
  if (key.password_file) {
    std::ifstream in(*key.password_file, std::ios::binary);
    if (!in) return fail("cannot read the password file " + key.password_file->string());
    std::string line;
    std::getline(in, line);
    if (in.bad()) return fail("cannot read the password file " + key.password_file->string());
    // getline removes only the "\n", so a first line stored as "abc\r\n" still needs its "\r"
    // dropped to give "abc".
    if (line.ends_with('\r')) line.pop_back();
    return line;
  }
  const char* value = std::getenv(key.password_variable->c_str());
  if (value == nullptr) {
    return fail("the environment variable " + *key.password_variable +
                " (--password-env) is not set");
  }
  return std::string(value);
}

std::string trimmed(std::string_view output) {
  std::string text(output);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

Result<std::optional<SigningKey>> signing_key(const Options& options) {
  auto certificate = options.value("sign-with");
  const auto file = options.value("password-file");
  const auto variable = options.value("password-env");
  if (!certificate) {
    // Without a certificate these options would do nothing, so they are refused instead of quietly
    // leaving the programs unsigned.
    for (const char* name : {"password-file", "password-env", "timestamp-url"}) {
      if (options.flag(name)) return fail(std::string("--") + name + " needs --sign-with");
    }
    return std::nullopt;
  }
  // Equal means both given or neither given; exactly one source passes.
  if (file.has_value() == variable.has_value()) {
    return fail(
        "--sign-with needs the certificate's password from either --password-file FILE "
        "or --password-env NAME");
  }
  std::error_code error;
  if (!fs::is_regular_file(*certificate, error)) {
    return fail("cannot read the certificate " + *certificate);
  }
  // Paths are made absolute because finalize_command puts them into a command that may run in
  // another working directory.
  SigningKey key{.certificate = fs::absolute(*certificate),
                 .password_file = std::nullopt,
                 .password_variable = variable,
                 .timestamp_url = options.value("timestamp-url")};
  if (file) key.password_file = fs::absolute(*file);
  // The value is dropped here: the read only makes a missing file or variable fail before any work
  // starts.
  if (auto readable = password(key); !readable) return std::unexpected(readable.error());
  return key;
}

Result<void> sign_program(const SigningKey& key, const fs::path& in, const fs::path& out) {
  auto secret = password(key);
  if (!secret) return std::unexpected(secret.error());
  // Command lines can be seen by other processes, so -readpass points at standard input, where
  // run_program delivers the password.
  std::vector<std::string> argv = {
      "osslsigncode", "sign", "-pkcs12", key.certificate.string(), "-readpass", "/dev/stdin", "-h",
      "sha256",       "-n",   "Zentik"};
  if (key.timestamp_url) {
    argv.insert(argv.end(), {"-ts", *key.timestamp_url});
  }
  argv.insert(argv.end(), {"-in", in.string(), "-out", out.string()});
  auto finished = run_program(argv, *secret);
  if (!finished) {
    return fail(finished.error().message + " (Debian's osslsigncode signs the Windows programs)");
  }
  if (finished->status == 0) return {};

  std::error_code ignored;
  // A failed run may leave a partial output file. An error from removing it is ignored, as the
  // signing failure is what gets reported.
  fs::remove(out, ignored);
  // OpenSSL's word for a PKCS#12 file whose integrity check fails: with a password that is not
  // the file's, it always does.
  if (finished->output.find("mac verify failure") != std::string::npos) {
    return fail("the password for the certificate " + key.certificate.string() +
                " is wrong (the file's integrity check fails with it); nothing was signed");
  }
  return fail("osslsigncode could not sign " + in.string() + ":\n" + trimmed(finished->output));
}

Result<void> sign_in_place(const SigningKey& key, const fs::path& file) {
  const fs::path signed_copy = file.string() + ".signed";
  if (auto ok = sign_program(key, file, signed_copy); !ok) return ok;
  std::error_code error;
  // The copy lies beside the original, so the rename stays on one filesystem and the original
  // keeps its contents until then.
  fs::rename(signed_copy, file, error);
  if (error) {
    fs::remove(signed_copy, error);
    return fail("cannot replace " + file.string() + " with its signed copy: " + error.message());
  }
  return {};
}

// Spaces pass, since finalize_command puts double quotes around its values: "/keys/my cert.p12" is
// accepted, "/keys/my$cert.p12" is refused.
Result<void> check_shell_safe(std::string_view what, std::string_view value) {
  if (value.find_first_of("\"'$`\\%\r\n") != std::string_view::npos) {
    return fail(std::string(what) + " `" + std::string(value) +
                "` holds a character makensis cannot pass on to a command (one of \" ' $ ` \\ %)");
  }
  return {};
}

Result<std::string> finalize_command(const SigningKey& key, const fs::path& tool) {
  std::vector<std::pair<std::string, std::string>> words = {
      {"this program's path", tool.string()}, {"the certificate's path", key.certificate.string()}};
  if (key.password_file)
    words.emplace_back("the password file's path", key.password_file->string());
  if (key.password_variable) words.emplace_back("the variable name", *key.password_variable);
  if (key.timestamp_url) words.emplace_back("the timestamp server", *key.timestamp_url);
  for (const auto& [what, value] : words) {
    if (auto ok = check_shell_safe(what, value); !ok) return std::unexpected(ok.error());
  }
  // Plain quotes are enough without escaping, because the loop above has refused values that
  // contain a quote or backslash.
  const auto quoted = [](const std::string& text) { return '"' + text + '"'; };
  std::string command =
      quoted(tool.string()) + " authenticode --sign-with " + quoted(key.certificate.string());
  if (key.password_file) command += " --password-file " + quoted(key.password_file->string());
  if (key.password_variable) command += " --password-env " + quoted(*key.password_variable);
  if (key.timestamp_url) command += " --timestamp-url " + quoted(*key.timestamp_url);
  return command;
}

}  // namespace zentik::release
