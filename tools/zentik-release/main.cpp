// zentik-release: the maker's side of self-update. Makes the signing key pair, signs packages so
// that the program will accept them, writes the update manifest, and checks a package against a
// manifest exactly as the program would before installing it.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "base/json.hpp"
#include "base/minisign.hpp"
#include "base/minisign_sign.hpp"
#include "base/rfc3339.hpp"
#include "base/semver.hpp"
#include "base/url/url.hpp"
#include "src/updater/client.hpp"
#include "src/updater/platform.hpp"
#include "tools/zentik-release/apt_repository.hpp"
#include "tools/zentik-release/authenticode.hpp"
#include "tools/zentik-release/options.hpp"
#include "tools/zentik-release/setup_rebuild.hpp"
#include "tools/zentik-release/work_folder.hpp"

namespace {

namespace fs = std::filesystem;
namespace minisign = zentik::minisign;
namespace updater = zentik::updater;
using zentik::fail;
using zentik::Result;
using zentik::release::Options;
using zentik::release::SigningKey;
using zentik::release::WorkFolder;

// The raw string is interrupted so that the ZENTIK_RELEASE_VERSION macro joins it at compile time;
// the macro must therefore expand to a string literal. verify uses the same macro as its default
// for --current.
constexpr std::string_view kUsage =
    R"(usage:
  zentik-release keygen --pubkey KEY.pub --seckey KEY.key [--force]
      A new minisign key pair. The secret key file is not encrypted: keep it like the key itself.
      Prints the public key as the program's build setting ZENTIK_UPDATER_PUBKEY takes it.
  zentik-release sign --seckey KEY.key --version VERSION [--legacy] [--output SIG] FILE
      Signs FILE for release VERSION (written to FILE.minisig unless --output says otherwise).
      The trusted comment names the version, so the signature cannot be passed off as another
      release's. Pre-hashed unless --legacy.
  zentik-release manifest --version VERSION [--notes TEXT] [--pub-date RFC3339]
                          --platform KEY FILE URL [--platform KEY FILE URL ...]
                          [--pubkey KEY.pub] [--output latest.json]
      The update manifest (latest.json): FILE.minisig must exist for each FILE. With --pubkey
      each package is verified first.
  zentik-release windows --seckey KEY.key --base-url URL (--build DIR | SETUP.exe)
                         [--pubkey KEY.pub] [--notes TEXT] [--pub-date RFC3339]
                         [--output-dir DIR] [SIGNING]
      The Windows release from a windows build (--build: the setup program of the version that
      build is configured for, DIR/installer/Zentik_<version>_x64-setup.exe) or from a setup
      program named so: signs it for its version (pre-hashed) into <name>.minisig, and writes
      latest.json with the entries windows-x86_64-nsis and windows-x86_64, both naming URL
      followed by the setup program's name. Both files go to DIR (default: beside the setup
      program); with --pubkey the setup program is verified first, as the program would.
      With SIGNING the setup program is first built again with Authenticode signatures on
      zentik.exe, the uninstaller and itself (from what its build left beside it), and the
      signed setup program goes to DIR too. Nothing is written unless every step succeeds.
  zentik-release linux --repository DIR --gpg-key KEY [--gnupg-home DIR] PACKAGE.deb...
      The Linux release: adds the Debian packages (amd64, as cpack makes them) to the static APT
      repository in DIR (made when missing; earlier versions stay) and writes its index again
      with Debian's apt-ftparchive: pool/, dists/stable/main/binary-amd64/Packages(.gz) and
      dists/stable/Release, signed by gpg with the OpenPGP key KEY (from DIR's GnuPG home with
      --gnupg-home) as InRelease and Release.gpg. The package's source names this repository
      and key (ZENTIK_APT_REPOSITORY_URL, ZENTIK_APT_KEY). Upload pool/ before dists/.
  zentik-release authenticode SIGNING FILE
      Signs the Windows program FILE in place with Authenticode (the setup program's build
      calls this for the uninstaller and for the setup program itself).
  SIGNING: --sign-with CERT.p12 (--password-file FILE | --password-env NAME)
           [--timestamp-url URL]
      The code-signing certificate with its key (PKCS#12) and its password: the first line of
      FILE, or the value of the environment variable NAME, never on the command line. SHA-256
      signatures by Debian's osslsigncode, timestamped by the RFC 3161 server at URL when given.
  zentik-release verify --pubkey KEY.pub --manifest latest.json --package FILE
                        [--target KEY ...] [--current VERSION]
      Whether the program at VERSION (default )" ZENTIK_RELEASE_VERSION R"() would install FILE
      from the manifest, trying the platform keys in order (default: this build's own). Prints
      "ok <version> <target>" and exits 0, or prints the program's message and exits 1.
)";

// Binary mode keeps the bytes as they are, which matters because signatures are made and checked
// over them. An empty file gives an empty string, not an error: inserting nothing sets a failure
// flag only on `out`, which is not looked at.
Result<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return fail("cannot read " + path.string());
  return out.str();
}

// Truncates an existing file, so callers that must not overwrite check first, as keygen does.
Result<void> write_file(const fs::path& path, std::string_view text, bool secret = false) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return fail("cannot write " + path.string());
  if (secret) {
    // Restricted while still empty, so the key is never readable by others.
    std::error_code error;
    // This also replaces the mode of a file that already existed, as when keygen runs with
    // --force. If it fails, the function returns before a byte of the key is written.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, error);
    if (error) return fail("cannot restrict " + path.string() + ": " + error.message());
  }
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing flushes the buffer, so a write that fails late, for instance on a full disk, is seen
  // by the check below.
  out.close();
  if (!out) return fail("cannot write " + path.string());
  return {};
}

// A view, not a copy: `text` must outlive the returned span.
std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The version as a manifest and a trusted comment carry it; leading "v"s are allowed.
Result<void> check_version(std::string_view version) {
  // Only checks. Callers go on using the text as it was given, so "v1.2.0" keeps its "v" in the
  // trusted comment and the manifest.
  if (auto parsed = zentik::semver::parse(zentik::semver::strip_v_prefix(version)); !parsed) {
    return fail("invalid version `" + std::string(version) + "`: " + parsed.error().message);
  }
  return {};
}

// Gives the form that manifest_text parses as RFC 3339, with whole seconds and "Z" for UTC.
std::string utc_now() {
  using namespace std::chrono;
  const auto now = floor<seconds>(system_clock::now());
  // Splits the time into whole days and the rest of the day. At 90061 seconds after the epoch,
  // `day` is 1 and the rest is 3661 seconds, which prints as 01:01:01.
  const auto day = floor<days>(now);
  const year_month_day date{day};
  const hh_mm_ss time{now - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02ld:%02ld:%02ldZ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<long>(time.hours().count()),
                static_cast<long>(time.minutes().count()),
                static_cast<long>(time.seconds().count()));
  return text;
}

Result<int> keygen(const Options& options) {
  auto pub = options.required("pubkey");
  if (!pub) return std::unexpected(pub.error());
  auto sec = options.required("seckey");
  if (!sec) return std::unexpected(sec.error());
  if (!options.flag("force")) {
    // Both paths are checked before a key is made, so an existing file at either one leaves both
    // untouched.
    for (const auto& path : {*pub, *sec}) {
      if (fs::exists(path)) return fail(path + " exists; --force replaces it");
    }
  }
  const auto key = minisign::generate_key();
  const std::string public_text = minisign::write_public_key(key.public_key());
  // The secret key is written first: if that fails, no new public key is left behind without its
  // secret half.
  if (auto w = write_file(*sec, minisign::write_secret_key(key), /*secret=*/true); !w) {
    return std::unexpected(w.error());
  }
  if (auto w = write_file(*pub, public_text); !w) return std::unexpected(w.error());
  // Encodes the whole text of the public key file, not just its key line. configured_pubkey and
  // verify build the same form from the file.
  std::cout << zentik::base64::encode(public_text) << '\n';
  return 0;
}

// The .minisig text for `data`, signed for `version`: the trusted comment names the version, so
// the signature cannot be passed off as another release's.
Result<std::string> signature_file(const std::string& secret_key_path, std::string_view data,
                                   std::string_view file_name, std::string_view version,
                                   minisign::Algorithm algorithm) {
  // The secret key is read again on each call and lives only for the length of it.
  auto key_text = read_file(secret_key_path);
  if (!key_text) return std::unexpected(key_text.error());
  auto key = minisign::read_secret_key(*key_text);
  if (!key) {
    return fail("cannot read the secret key " + secret_key_path + ": " + key.error().message);
  }
  const auto timestamp = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  // Tabs separate the fields, as in "timestamp:5000\tfile:app.deb\tversion:1.2.0". A `file_name`
  // or `version` with a tab in it would add a field, so callers must pass checked values: sign
  // refuses such names, and the version goes through check_version.
  const std::string trusted_comment = "timestamp:" + std::to_string(timestamp) +
                                      "\tfile:" + std::string(file_name) +
                                      "\tversion:" + std::string(version);
  auto signature = minisign::sign(*key, bytes(data), trusted_comment, algorithm);
  if (!signature) return std::unexpected(signature.error());
  return minisign::write_signature(*signature);
}

// Options and names are checked before any file is read, and the signature is written last, so a
// refused call leaves no output.
Result<int> sign(const Options& options) {
  auto sec = options.required("seckey");
  if (!sec) return std::unexpected(sec.error());
  auto version = options.required("version");
  if (!version) return std::unexpected(version.error());
  if (options.operands().size() != 1) return fail("sign takes one FILE");
  if (auto ok = check_version(*version); !ok) return std::unexpected(ok.error());
  const fs::path file = options.operands().front();
  // Only the last path component goes into the trusted comment, so the folder layout of the
  // signing machine stays out of it.
  const std::string name = file.filename().string();
  // A tab would start another field of the trusted comment, and could bring a second "version:".
  if (name.find_first_of("\t\r\n") != std::string::npos) {
    return fail("the file name must not contain tabs or line breaks");
  }

  auto data = read_file(file);
  if (!data) return std::unexpected(data.error());
  auto signature = signature_file(
      *sec, *data, name, *version,
      options.flag("legacy") ? minisign::Algorithm::legacy : minisign::Algorithm::prehashed);
  if (!signature) return std::unexpected(signature.error());
  // The suffix is added to the full name, so "app.deb" gives "app.deb.minisig", which is where
  // manifest looks for it.
  const fs::path output = options.value("output").value_or(file.string() + ".minisig");
  if (auto w = write_file(output, *signature); !w) return std::unexpected(w.error());
  return 0;
}

// One platform entry of a manifest: the package, its .minisig text and where it is published.
struct Entry {
  // The name of the entry under "platforms", such as windows-x86_64; it must be unique within one
  // manifest.
  std::string key;
  // Read only when a public key is given; otherwise it serves just to name the package in
  // messages.
  fs::path file;
  // The plain text of the signature file; manifest_text encodes it in base64 for the manifest.
  std::string signature_text;
  // Parsed to check its form but not fetched.
  std::string url;
};

// Reads --pubkey, when given, as the program's configuration holds it.
Result<std::optional<std::string>> configured_pubkey(const Options& options) {
  auto path = options.value("pubkey");
  // A missing option is a success without a key, which makes manifest_text skip verification; an
  // unreadable file is an error.
  if (!path) return std::nullopt;
  auto text = read_file(*path);
  if (!text) return std::unexpected(text.error());
  return zentik::base64::encode(*text);
}

// latest.json for `entries`, from --notes and --pub-date (default: now). With a public key each
// package is verified first, as the program verifies it before installing.
Result<std::string> manifest_text(const Options& options, std::string_view version,
                                  const std::vector<Entry>& entries,
                                  const std::optional<std::string>& pubkey) {
  // The default passes through the same check as a date given by the user.
  const std::string pub_date = options.value("pub-date").value_or(utc_now());
  if (auto date = zentik::rfc3339::parse(pub_date); !date) {
    return fail("invalid --pub-date: " + date.error().message);
  }
  zentik::json::OrderedValue out = {{"version", std::string(version)}};
  if (auto notes = options.value("notes")) out["notes"] = *notes;
  out["pub_date"] = pub_date;
  out["platforms"] = zentik::json::OrderedValue::object();
  for (const auto& entry : entries) {
    // Assigning a second entry under the same key would silently replace the first, so a repeat is
    // refused.
    if (out["platforms"].contains(entry.key))
      return fail("platform " + entry.key + " is given twice");
    if (auto parsed = zentik::url::Url::parse(entry.url); !parsed) {
      return fail("invalid URL for " + entry.key + ": " + parsed.error().message);
    }
    // Checks only that the text parses as a signature. Whether it fits the package is checked
    // below, and only with a public key.
    if (auto read = minisign::read_signature(entry.signature_text); !read) {
      return fail(entry.file.string() + ".minisig: " + read.error().message);
    }
    const std::string signature = zentik::base64::encode(entry.signature_text);
    if (pubkey) {
      // The package is read from disk for each entry, so what gets verified is the file itself and
      // not a copy held by the caller.
      auto package = read_file(entry.file);
      if (!package) return std::unexpected(package.error());
      updater::AvailableUpdate update;
      // The parse result is used without a test, so callers must have passed `version` through
      // check_version first, as manifest and windows do. Here "v1.2.0" becomes "1.2.0", while the
      // manifest's "version" field keeps the text as given.
      update.version = zentik::semver::to_string(
          *zentik::semver::parse(zentik::semver::strip_v_prefix(version)));
      update.signature = signature;
      update.pubkey = *pubkey;
      if (auto verified = updater::verify(update, bytes(*package)); !verified) {
        return fail(entry.file.string() + ": " + verified.error().message);
      }
    }
    // Reached only after this entry has passed its checks. A failure in a later entry discards the
    // whole document, because the text is returned only at the end.
    out["platforms"][entry.key] = {{"signature", signature}, {"url", entry.url}};
  }
  return zentik::json::to_pretty_string(out) + "\n";
}

Result<int> manifest(const Options& options) {
  auto version = options.required("version");
  if (!version) return std::unexpected(version.error());
  if (auto ok = check_version(*version); !ok) return std::unexpected(ok.error());
  // main declares --platform with three values and as repeatable, so platform[0], platform[1] and
  // platform[2] below are the KEY, FILE and URL of one use.
  const auto platforms = options.all("platform");
  if (platforms.empty()) return fail("--platform KEY FILE URL is required");
  if (!options.operands().empty()) return fail("unexpected " + options.operands().front());
  auto pubkey = configured_pubkey(options);
  if (!pubkey) return std::unexpected(pubkey.error());

  std::vector<Entry> entries;
  for (const auto& platform : platforms) {
    Entry entry{.key = platform[0], .file = platform[1], .signature_text = {}, .url = platform[2]};
    // The signature must already exist, made by the sign command or put there under the same name;
    // this command holds no secret key.
    auto signature_text = read_file(entry.file.string() + ".minisig");
    if (!signature_text) return std::unexpected(signature_text.error());
    entry.signature_text = *std::move(signature_text);
    entries.push_back(std::move(entry));
  }
  auto text = manifest_text(options, *version, entries, *pubkey);
  if (!text) return std::unexpected(text.error());
  // The output file is opened only once the text is complete, so an earlier failure leaves an
  // existing manifest as it was.
  if (auto path = options.value("output")) {
    if (auto w = write_file(*path, *text); !w) return std::unexpected(w.error());
  } else {
    std::cout << *text;
  }
  return 0;
}

// The version a windows build is configured for, from its CMake cache.
Result<std::string> configured_version(const fs::path& build) {
  auto cache = read_file(build / "CMakeCache.txt");
  if (!cache) return fail(build.string() + " is not a configured build: " + cache.error().message);
  constexpr std::string_view kEntry = "\nZENTIK_VERSION:STRING=";
  // The added newline lets the first line of the cache match too, while the newline in kEntry
  // keeps the name from matching in the middle of a line.
  const auto at = ("\n" + *cache).find(kEntry);
  if (at == std::string::npos) return fail(build.string() + " has no ZENTIK_VERSION setting");
  // The search ran on a text one character longer than the cache, hence the minus one. For an
  // entry on the first line, `at` is 0 and kEntry has 23 characters, so the value begins at index
  // 22 of the cache.
  const auto begin = at + kEntry.size() - 1;
  // Stopping at "\r" as well keeps a cache with Windows line endings from adding it to the
  // version. Without a line break the value runs to the end of the file.
  const auto end = cache->find_first_of("\r\n", begin);
  return cache->substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// The version in a setup program's name, Zentik_<version>_x64-setup.exe.
Result<std::string> version_in_name(const fs::path& setup) {
  constexpr std::string_view kPrefix = "Zentik_";
  constexpr std::string_view kSuffix = "_x64-setup.exe";
  const std::string name = setup.filename().string();
  // "Less or equal" refuses an empty version and also names so short that prefix and suffix would
  // overlap.
  if (name.size() <= kPrefix.size() + kSuffix.size() || !name.starts_with(kPrefix) ||
      !name.ends_with(kSuffix)) {
    return fail(name + " is not named as the build names a setup program (Zentik_<version>" +
                std::string(kSuffix) + ")");
  }
  // With version 1.2.0 the name has 26 characters: 7 of prefix and 14 of suffix leave 5, starting
  // at index 7.
  return name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
}

// Everything is made and checked in a work folder and moved to its published names at the end. The
// order matters: Authenticode first, then the minisign signature over the result, then the
// manifest that carries that signature.
Result<int> windows(const Options& options) {
  auto sec = options.required("seckey");
  if (!sec) return std::unexpected(sec.error());
  auto base_url = options.required("base-url");
  if (!base_url) return std::unexpected(base_url.error());
  auto pubkey = configured_pubkey(options);
  if (!pubkey) return std::unexpected(pubkey.error());
  // Fails here on a bad certificate path or an unreadable password, long before the setup program
  // is built again. Without --sign-with it succeeds and holds nothing.
  auto signing = zentik::release::signing_key(options);
  if (!signing) return std::unexpected(signing.error());

  fs::path setup;
  std::string version;
  if (auto build = options.value("build")) {
    if (!options.operands().empty()) return fail("--build and a setup program exclude each other");
    auto configured = configured_version(*build);
    if (!configured) return std::unexpected(configured.error());
    version = *std::move(configured);
    // The same name pattern that version_in_name takes apart, built here from the configured
    // version.
    setup = fs::path(*build) / "installer" / ("Zentik_" + version + "_x64-setup.exe");
  } else {
    if (options.operands().size() != 1) return fail("--build DIR or one setup program is required");
    setup = options.operands().front();
    auto named = version_in_name(setup);
    if (!named) return std::unexpected(named.error());
    version = *std::move(named);
  }
  if (auto ok = check_version(version); !ok) return std::unexpected(ok.error());
  auto data = read_file(setup);
  if (!data) return std::unexpected(data.error());
  // Windows programs start with the bytes "MZ"; this stops a wrong file from being signed and
  // announced as a release.
  if (!data->starts_with("MZ")) return fail(setup.string() + " is not a Windows program");

  const std::string name = setup.filename().string();
  // For a bare file name the parent path is empty, which the next line turns into "." for the work
  // folder. Joining a name to the empty path still gives a path in the current folder.
  const fs::path output_dir = options.value("output-dir").value_or(setup.parent_path().string());
  auto work = WorkFolder::make(output_dir.empty() ? fs::path(".") : output_dir);
  if (!work) return std::unexpected(work.error());
  // Filled in publishing order; the loop near the end renames the entries from first to last.
  std::vector<std::pair<fs::path, fs::path>> outputs;  // made in the work folder -> published

  // The file that the manifest step verifies: the given setup program, or its newly built signed
  // version.
  fs::path package = setup;
  // `signing` is a result around an optional: one star gives the optional tested here, two give
  // the key itself.
  if (*signing) {
    auto recipe = zentik::release::read_recipe(setup);
    if (!recipe) return std::unexpected(recipe.error());
    package = work->path() / name;
    if (auto built = zentik::release::build_signed_setup(*recipe, **signing, work->path() / "build",
                                                         package);
        !built) {
      return std::unexpected(built.error());
    }
    auto signed_data = read_file(package);
    if (!signed_data) return std::unexpected(signed_data.error());
    // Authenticode changes the file's bytes, so a minisign signature over the data read earlier
    // would not match the published program.
    data = std::move(signed_data);
    outputs.emplace_back(package, output_dir / name);
  }

  // Over the setup program as it is published: the signed one when it is signed.
  auto signature = signature_file(*sec, *data, name, version, minisign::Algorithm::prehashed);
  if (!signature) return std::unexpected(signature.error());
  const std::string url = *base_url + (base_url->ends_with('/') ? "" : "/") + name;
  // Both keys lead to the same package, signature and URL, so a client that looks for either one
  // finds the same program.
  const std::vector<Entry> entries = {
      {.key = "windows-x86_64-nsis", .file = package, .signature_text = *signature, .url = url},
      {.key = "windows-x86_64", .file = package, .signature_text = *signature, .url = url},
  };
  // Verification, when asked for, happens in here while the results are still in the work folder,
  // so a package that fails it is not published.
  auto text = manifest_text(options, version, entries, *pubkey);
  if (!text) return std::unexpected(text.error());
  for (const auto& [file, content] :
       {std::pair{name + ".minisig", *signature}, std::pair{std::string("latest.json"), *text}}) {
    if (auto w = write_file(work->path() / file, content); !w) return std::unexpected(w.error());
    // latest.json is added last, so it is also renamed last and appears only after the signed
    // program and the signature it goes with.
    outputs.emplace_back(work->path() / file, output_dir / file);
  }
  for (const auto& [made, published] : outputs) {
    std::error_code error;
    // A rename does not work across filesystems, which is why the work folder is requested at the
    // output folder and not in the system's temporary one.
    fs::rename(made, published, error);
    if (error) return fail("cannot write " + published.string() + ": " + error.message());
  }

  if (*signing) {
    std::cout << "Authenticode-signed zentik.exe, the uninstaller and "
              << (output_dir / name).string() << " with " << (*signing)->certificate.string()
              << '\n';
  }
  std::cout << "signed " << (output_dir / name).string() << " for version " << version << ": "
            << (output_dir / (name + ".minisig")).string() << '\n'
            << "manifest: " << (output_dir / "latest.json").string() << " (publish " << name
            << " at " << url << ")\n";
  return 0;
}

Result<int> authenticode(const Options& options) {
  auto signing = zentik::release::signing_key(options);
  if (!signing) return std::unexpected(signing.error());
  // signing_key treats a missing --sign-with as a valid choice, which suits windows; here there
  // would be nothing to do, so it becomes an error.
  if (!*signing) return fail("--sign-with is required");
  if (options.operands().size() != 1) return fail("authenticode takes one FILE");
  // This is the command that finalize_command writes out, so its options and single operand must
  // stay in step with that text.
  if (auto ok = zentik::release::sign_in_place(**signing, options.operands().front()); !ok) {
    return std::unexpected(ok.error());
  }
  return 0;
}

// Refusals here are the program's own messages, printed as they are.
Result<int> verify(const Options& options) {
  auto pub = options.required("pubkey");
  if (!pub) return std::unexpected(pub.error());
  auto manifest_path = options.required("manifest");
  if (!manifest_path) return std::unexpected(manifest_path.error());
  auto package_path = options.required("package");
  if (!package_path) return std::unexpected(package_path.error());
  if (!options.operands().empty()) return fail("unexpected " + options.operands().front());

  auto pub_text = read_file(*pub);
  if (!pub_text) return std::unexpected(pub_text.error());
  auto manifest_text = read_file(*manifest_path);
  if (!manifest_text) return std::unexpected(manifest_text.error());
  auto package = read_file(*package_path);
  if (!package) return std::unexpected(package.error());

  updater::Settings settings;
  // The version the program is assumed to have; only a release newer than this one is offered by
  // the selection below.
  settings.current_version = options.value("current").value_or(ZENTIK_RELEASE_VERSION);
  // The same base64 form of the whole key file that keygen prints for the build setting.
  settings.pubkey = zentik::base64::encode(*pub_text);
  settings.platform = updater::current_platform();
  // main declares --target with one value and as repeatable. The order on the command line is
  // kept, since the keys are tried in that order.
  for (const auto& target : options.all("target")) settings.platform_keys.push_back(target[0]);

  // Returns 1 as an ordinary exit status and not as an error, so main does not put "zentik-release
  // verify:" before the message. Unreadable files and missing options above do get that prefix.
  const auto refuse = [](std::string message) {
    std::cerr << message << '\n';
    return 1;
  };
  auto document = zentik::json::parse_document(*manifest_text);
  if (!document) return refuse(document.error().message);
  // Has three outcomes: an error, no update, or an update to check. The second is a success
  // without a value, so it needs its own refusal.
  auto update = updater::select(settings, document->root());
  if (!update) return refuse(update.error().message);
  if (!*update) return refuse("no newer release");
  // The selection used only the manifest; this step checks the bytes of the package against the
  // signature and key in the chosen update.
  if (auto verified = updater::verify(**update, bytes(*package)); !verified) {
    return refuse(verified.error().message);
  }
  std::cout << "ok " << (*update)->version << ' ' << (*update)->target << '\n';
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Skips the program and command names. With argc 1 both ends are argv + 1 and the list is empty;
  // with argc 4 it holds argv[2] and argv[3].
  const std::vector<std::string> args(argv + std::min(argc, 2), argv + argc);
  const std::string command = argc >= 2 ? argv[1] : "";
  using Spec = zentik::release::OptionSpec;
  // Takes the list by value and returns it extended, so windows and authenticode share one set of
  // signing options and the common list stays unchanged.
  const auto with_signing = [](std::vector<Spec> specs) {
    specs.insert(specs.end(), zentik::release::kSigningOptions.begin(),
                 zentik::release::kSigningOptions.end());
    return specs;
  };
  // Ties a command to the options it accepts and the function that runs it. A function may rely on
  // the value counts declared in its specs, so the two must change together.
  struct Command {
    std::string_view name;
    std::vector<Spec> specs;
    Result<int> (*run)(const Options&);
  };
  // In a spec the number is how many values the option takes, and a final true lets it be
  // repeated: "force" takes none, "platform" takes three each time.
  const Command commands[] = {
      {"keygen", {{"pubkey"}, {"seckey"}, {"force", 0}}, keygen},
      {"sign", {{"seckey"}, {"version"}, {"output"}, {"legacy", 0}}, sign},
      {"manifest",
       {{"version"}, {"notes"}, {"pub-date"}, {"platform", 3, true}, {"pubkey"}, {"output"}},
       manifest},
      {"windows",
       with_signing({{"seckey"},
                     {"base-url"},
                     {"build"},
                     {"pubkey"},
                     {"notes"},
                     {"pub-date"},
                     {"output-dir"}}),
       windows},
      {"linux", zentik::release::kLinuxOptions, zentik::release::linux_release},
      {"authenticode", with_signing({}), authenticode},
      {"verify", {{"pubkey"}, {"manifest"}, {"package"}, {"target", 1, true}, {"current"}}, verify},
  };
  // Help that was asked for goes to standard output with status 0, unlike the usage text printed
  // after a mistake.
  if (command == "--help" || command == "help") {
    std::cout << kUsage;
    return 0;
  }
  for (const auto& c : commands) {
    if (c.name != command) continue;
    // Options the command does not declare, or that are malformed, end here with status 2 before
    // the command has done anything.
    auto options = Options::read(args, c.specs);
    if (!options) {
      std::cerr << "zentik-release " << command << ": " << options.error().message << '\n'
                << kUsage;
      return 2;
    }
    // An error from a command gives status 1 and a prefixed message; a returned number is passed
    // on as the exit status, which is how verify reports a refusal.
    auto status = c.run(*options);
    if (!status) {
      std::cerr << "zentik-release " << command << ": " << status.error().message << '\n';
      return 1;
    }
    return *status;
  }
  // Reached with an unknown command or with none: `command` is then empty, and no name in the
  // table is.
  std::cerr << kUsage;
  return 2;
}
