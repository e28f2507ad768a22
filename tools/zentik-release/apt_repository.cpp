/*
 * Publishes Debian packages into an apt repository folder and rebuilds its signed index. Packages
 * are first read, validated and compared with the pool; the new ones are then copied in, and a
 * fresh dists tree is built from the whole pool in a work folder. There the index is made,
 * compressed, hashed into Release, signed and verified, in that order, since each step reads the
 * files of the one before. Only then does the tree take the place of the published one. The
 * outside tools run through two small shell wrappers, and a failure at any step comes back as an
 * error Result that ends the run.
 */
#include "tools/zentik-release/apt_repository.hpp"

#include <fstream>
#include <iostream>
#include <iterator>
#include <string_view>
#include <utility>

#include "tools/zentik-release/process.hpp"
#include "tools/zentik-release/work_folder.hpp"

namespace zentik::release {
namespace {

namespace fs = std::filesystem;

// These three shape both the paths and the Release fields: the index lands in
// dists/stable/main/binary-amd64, and packages under pool/main. A package built for another
// architecture than kArchitecture is refused.
constexpr std::string_view kSuite = "stable";
constexpr std::string_view kComponent = "main";
constexpr std::string_view kArchitecture = "amd64";

// Holds the whole file in memory, so that the bytes compared with the pool are the same ones later
// written to it.
Result<std::string> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot read " + path.string());
  std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return fail("cannot read " + path.string());
  return data;
}

// Runs `argv` to its end in `folder`; a failure carries what it printed.
Result<std::string> run_in(const fs::path& folder, std::vector<std::string> argv) {
  // Taken before the insertion below, after which the front of argv is the shell and no longer the
  // program to name in an error.
  const std::string name = argv.front();
  // The script is fixed text, and the folder and arguments reach it as positional parameters, so
  // spaces or quotes in them need no escaping. The second "sh" fills $0, the folder is $1, and
  // shift drops it so that "$@" is the caller's argv. With exec the program replaces the shell,
  // and the status is the program's own; a failed cd ends in a nonzero status too.
  argv.insert(argv.begin(),
              {"sh", "-c", R"(cd "$1" && shift && exec "$@")", "sh", folder.string()});
  auto finished = run_program(argv);
  if (!finished) return std::unexpected(finished.error());
  if (finished->status != 0) {
    return fail(name + " failed (status " + std::to_string(finished->status) +
                "): " + finished->output);
  }
  return finished->output;
}

// As run_in, with the standard output (an index, a key) into `output` and kept apart from the
// messages on the standard error.
Result<void> run_into(const fs::path& folder, const fs::path& output,
                      std::vector<std::string> argv) {
  const std::string name = argv.front();
  // Two parameters are consumed here, the folder as $1 and the output file as $2, hence shift 2.
  // The redirection belongs to the exec, so the file receives the program's output alone.
  argv.insert(argv.begin(), {"sh", "-c", R"(cd "$1" && out=$2 && shift 2 && exec "$@" >"$out")",
                             "sh", folder.string(), output.string()});
  auto finished = run_program(argv);
  if (!finished) return std::unexpected(finished.error());
  if (finished->status != 0) {
    return fail(name + " failed (status " + std::to_string(finished->status) +
                "): " + finished->output);
  }
  return {};
}

// Puts the common options ahead of the caller's. With --batch gpg asks no questions, and --yes
// lets it overwrite an output file that exists.
std::vector<std::string> gpg(const AptSigner& signer, std::vector<std::string> args) {
  std::vector<std::string> argv = {"gpg", "--batch", "--yes"};
  // Absolute, because run_in and run_into change folder before gpg starts, and a relative home
  // would then be looked up from there.
  if (signer.home) argv.insert(argv.end(), {"--homedir", fs::absolute(*signer.home).string()});
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

bool lower_or_digit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Debian's rules, kept to what a pool path can hold: no epoch (its colon), no other characters.
bool valid_name(std::string_view name) {
  // Debian names have at least two characters and begin with a letter or digit, so "libc++" passes
  // while "a", "Zentik" and "..x" do not.
  if (name.size() < 2 || !lower_or_digit(name[0])) return false;
  for (const char c : name) {
    if (!lower_or_digit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// The first character must be a digit: "1.2~rc1-1" passes, "v1.2" and the epoch form "1:2.0" do
// not. A slash is refused as well, so the version stays within one file name.
bool valid_version(std::string_view version) {
  if (version.empty() || !(version[0] >= '0' && version[0] <= '9')) return false;
  for (const char c : version) {
    const bool upper = c >= 'A' && c <= 'Z';
    if (!lower_or_digit(c) && !upper && std::string_view(".+~-").find(c) == std::string_view::npos)
      return false;
  }
  return true;
}

// Name, version and architecture from the package's control file, checked before they become a
// path in the pool.
Result<PublishedPackage> read_control(const fs::path& deb) {
  // Asked for several fields, dpkg-deb prints each as "Name: value" on its own line, which is the
  // form the loop below takes apart.
  auto fields = run_in(".", {"dpkg-deb", "--field", fs::absolute(deb).string(), "Package",
                             "Version", "Architecture"});
  if (!fields) return fail(deb.string() + " is not a Debian package: " + fields.error().message);
  std::string name;
  std::string version;
  std::string architecture;
  std::string_view rest = *fields;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    // A last line without a newline leaves nothing to read, which ends the loop; adding 1 to npos
    // would wrap round to 0 and start again.
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    for (auto [key, out] : {std::pair{std::string_view("Package: "), &name},
                            std::pair{std::string_view("Version: "), &version},
                            std::pair{std::string_view("Architecture: "), &architecture}}) {
      if (line.starts_with(key)) *out = std::string(line.substr(key.size()));
    }
  }
  // A field missing from the control file is still an empty string here, and these checks refuse
  // it.
  if (!valid_name(name)) return fail(deb.string() + ": invalid package name `" + name + "`");
  if (!valid_version(version)) {
    return fail(deb.string() + ": invalid or epoch-qualified version `" + version + "`");
  }
  if (architecture != kArchitecture) {
    return fail(deb.string() + " is for `" + architecture + "`; the repository holds " +
                std::string(kArchitecture) + " only");
  }
  const std::string file = name + "_" + version + "_" + architecture + ".deb";
  // For name "zentik" and version "1.2.0" the path is pool/main/z/zentik/zentik_1.2.0_amd64.deb,
  // relative to the repository.
  return PublishedPackage{.name = name,
                          .version = version,
                          .pool_path = "pool/" + std::string(kComponent) + "/" + name.substr(0, 1) +
                                       "/" + name + "/" + file};
}

// Whether the pool already has the package: a refusal when with other contents, since a
// released version never changes (clients that fetched it would take the new one for an attack).
Result<bool> in_pool(const fs::path& repository, const std::string& data,
                     const PublishedPackage& package) {
  const fs::path target = repository / package.pool_path;
  std::error_code error;
  if (!fs::exists(target, error)) return false;
  auto published = read_bytes(target);
  if (!published) return std::unexpected(published.error());
  // Identical bytes count as published already, so a run can be repeated with the same packages.
  if (*published == data) return true;
  return fail(package.pool_path + " is already published with other contents: a released " +
              "version never changes (give the new package another version)");
}

// Into the pool: written beside its place and renamed, so a client never sees half a package.
Result<void> add_to_pool(const fs::path& repository, const std::string& data,
                         const PublishedPackage& package) {
  const fs::path target = repository / package.pool_path;
  std::error_code error;
  fs::create_directories(target.parent_path(), error);
  if (error) return fail("cannot make " + target.parent_path().string() + ": " + error.message());
  const fs::path partial = target.string() + ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    // Closed before the test, since buffered data may fail to reach the disk only at this point.
    // The one test then covers opening, writing and flushing.
    out.close();
    if (!out) return fail("cannot write " + partial.string());
  }
  fs::rename(partial, target, error);
  if (error) return fail("cannot write " + target.string() + ": " + error.message());
  return {};
}

}  // namespace

Result<std::vector<PublishedPackage>> publish_apt(const fs::path& repository,
                                                  const std::vector<fs::path>& packages,
                                                  const AptSigner& signer) {
  // Every package checked before the first goes into the pool.
  std::vector<PublishedPackage> published;
  std::vector<std::string> new_data;
  for (const auto& deb : packages) {
    auto package = read_control(deb);
    if (!package) return std::unexpected(package.error());
    auto data = read_bytes(deb);
    if (!data) return std::unexpected(data.error());
    auto there = in_pool(repository, *data, *package);
    if (!there) return std::unexpected(there.error());
    published.push_back(*std::move(package));
    // An empty string marks a package the pool already has, and the copying loop skips it. It
    // cannot be confused with a real package, as read_control refuses an empty file. The entry is
    // added all the same to keep both vectors in step with packages.
    new_data.push_back(*there ? std::string() : *std::move(data));
  }
  std::error_code error;
  fs::create_directories(repository, error);
  if (error) return fail("cannot make " + repository.string() + ": " + error.message());
  for (std::size_t i = 0; i < packages.size(); ++i) {
    if (new_data[i].empty()) continue;
    if (auto added = add_to_pool(repository, new_data[i], published[i]); !added) {
      return std::unexpected(added.error());
    }
  }

  // The finished tree leaves this folder by rename, which does not copy between file systems, so
  // the folder has to be on the same one as the repository.
  auto work = WorkFolder::make(repository);
  if (!work) return std::unexpected(work.error());
  const fs::path suite = work->path() / "dists" / kSuite;
  const fs::path binary = suite / kComponent / ("binary-" + std::string(kArchitecture));
  fs::create_directories(binary, error);
  if (error) return fail("cannot make " + binary.string() + ": " + error.message());

  // The index of the whole pool, with the paths relative to the repository as apt fetches them.
  if (auto index =
          run_into(repository, binary / "Packages",
                   {"apt-ftparchive", "--arch", std::string(kArchitecture), "packages", "pool"});
      !index) {
    return std::unexpected(index.error());
  }
  // Needs Packages complete, and must come before Release, which lists the sizes and hashes of
  // both. The n option leaves the name and time out of the gzip header, so equal indexes compress
  // to equal bytes.
  if (auto gz = run_into(binary, binary / "Packages.gz", {"gzip", "-9n", "-c", "Packages"}); !gz) {
    return std::unexpected(gz.error());
  }
  // Made beside the suite, not in it, so that Release does not list itself.
  const fs::path release = work->path() / "Release";
  const std::string field = "APT::FTPArchive::Release::";
  if (auto made =
          run_into(suite, release,
                   {"apt-ftparchive", "-o", field + "Origin=Zentik", "-o",
                    field + "Label=Zentik Desktop", "-o", field + "Suite=" + std::string(kSuite),
                    "-o", field + "Codename=" + std::string(kSuite), "-o",
                    field + "Architectures=" + std::string(kArchitecture), "-o",
                    field + "Components=" + std::string(kComponent), "-o",
                    field + "Description=Zentik Desktop, from its maker", "release", "."});
      !made) {
    return std::unexpected(made.error());
  }
  fs::rename(release, suite / "Release", error);
  if (error) return fail("cannot write " + (suite / "Release").string() + ": " + error.message());

  // SHA-512, since apt refuses SHA-1 signatures.
  const std::vector<std::string> sign = {"--local-user", signer.key, "--digest-algo", "SHA512"};
  // The same Release is signed in two forms: InRelease carries the text and signature together,
  // Release.gpg the signature alone. Release must not change after this, or neither would match.
  auto clearsign = sign;
  clearsign.insert(clearsign.end(), {"--clearsign", "--output", "InRelease", "Release"});
  if (auto s = run_in(suite, gpg(signer, clearsign)); !s) return std::unexpected(s.error());
  auto detach = sign;
  detach.insert(detach.end(), {"--armor", "--detach-sign", "--output", "Release.gpg", "Release"});
  if (auto s = run_in(suite, gpg(signer, detach)); !s) return std::unexpected(s.error());

  // Checked as apt checks it: with the signer's public key and nothing else.
  const fs::path keyring = work->path() / "signer.gpg";
  if (auto exported = run_into(work->path(), keyring, gpg(signer, {"--export", signer.key}));
      !exported) {
    return std::unexpected(exported.error());
  }
  // gpg has ended with status 0 by now, so an empty file is the sign that no key matched. The
  // error is tested as well because file_size returns the largest value, not 0, when it fails.
  if (fs::file_size(keyring, error) == 0 || error) {
    return fail("gpg has no public key for " + signer.key);
  }
  // Given one file, gpgv expects the signature inside it; given two, the first is the detached
  // signature and the second the data.
  for (const auto& check : std::vector<std::vector<std::string>>{
           {"gpgv", "--keyring", keyring.string(), "InRelease"},
           {"gpgv", "--keyring", keyring.string(), "Release.gpg", "Release"}}) {
    if (auto checked = run_in(suite, check); !checked) {
      return fail("the signature does not check with " + signer.key +
                  "'s public key: " + checked.error().message);
    }
  }

  // The new index in place of the old, which goes with the work folder.
  const fs::path dists = repository / "dists";
  // A folder cannot be renamed onto one that has contents, so the old index moves out first. A
  // failure before this point leaves the published index as it was, though packages already added
  // to the pool stay there.
  if (fs::exists(dists, error)) {
    fs::rename(dists, work->path() / "replaced", error);
    if (error) return fail("cannot replace " + dists.string() + ": " + error.message());
  }
  fs::rename(work->path() / "dists", dists, error);
  if (error) return fail("cannot write " + dists.string() + ": " + error.message());
  // Includes the packages that were in the pool beforehand, in the order given.
  return published;
}

Result<int> linux_release(const Options& options) {
  auto repository = options.required("repository");
  if (!repository) return std::unexpected(repository.error());
  auto key = options.required("gpg-key");
  if (!key) return std::unexpected(key.error());
  if (options.operands().empty()) return fail("one or more PACKAGE.deb files are required");
  AptSigner signer{.key = *key, .home = std::nullopt};
  // Without this option gpg uses its own default home.
  if (auto home = options.value("gnupg-home")) signer.home = *home;
  std::vector<fs::path> packages(options.operands().begin(), options.operands().end());

  auto published = publish_apt(*repository, packages, signer);
  if (!published) return std::unexpected(published.error());
  for (const auto& package : *published) {
    std::cout << "published " << package.name << ' ' << package.version << ": "
              << (fs::path(*repository) / package.pool_path).string() << '\n';
  }
  // The order matters for clients: an index uploaded first would name packages that cannot be
  // fetched yet.
  std::cout << "index: " << (fs::path(*repository) / "dists" / kSuite).string()
            << " (Release, InRelease, Release.gpg signed by " << *key
            << "); upload pool/ first, then dists/\n";
  return 0;
}

}  // namespace zentik::release
