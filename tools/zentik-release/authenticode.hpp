// Authenticode signatures on the Windows programs of a release, made by Debian's osslsigncode
// with the maker's code-signing certificate (a PKCS#12 file).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "tools/zentik-release/options.hpp"

namespace zentik::release {

// The certificate and where its password is. The password itself is read only when a program is
// signed, and reaches osslsigncode through its standard input: never a command line, never a log.
struct SigningKey {
  std::filesystem::path certificate;
  std::optional<std::filesystem::path> password_file;  // the password is its first line
  std::optional<std::string> password_variable;        // or this environment variable's value
  std::optional<std::string> timestamp_url;            // an RFC 3161 server
};

// The options every signing command takes.
inline const std::vector<OptionSpec> kSigningOptions = {
    {"sign-with"}, {"password-file"}, {"password-env"}, {"timestamp-url"}};

// From --sign-with CERT.p12, --password-file FILE or --password-env NAME, and --timestamp-url;
// nothing without --sign-with.
[[nodiscard]] Result<std::optional<SigningKey>> signing_key(const Options& options);

// Signs the program `in` into `out`: SHA-256, timestamped when the key names a server.
[[nodiscard]] Result<void> sign_program(const SigningKey& key, const std::filesystem::path& in,
                                        const std::filesystem::path& out);
[[nodiscard]] Result<void> sign_in_place(const SigningKey& key, const std::filesystem::path& file);

// The command that has `tool` (this program) sign the file makensis puts for "%1" in place, as
// the setup script's !finalize and !uninstfinalize take it (without the "%1").
[[nodiscard]] Result<std::string> finalize_command(const SigningKey& key,
                                                   const std::filesystem::path& tool);

// Refuses a path or value that would not reach makensis's command shell as it is.
[[nodiscard]] Result<void> check_shell_safe(std::string_view what, std::string_view value);

}  // namespace zentik::release
