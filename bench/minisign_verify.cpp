// A verify command shaped like `minisign -Vm <file> -p <pubkey> -x <sig>`, so bench/minisign can
// time this program's verifier against the tool on the same file, process start included.
//
//   minisign_verify -p <public-key file> -x <signature file> -m <file> [--stream]
//
// The file is mapped and checked in one call, the program's fast path for bytes that are already
// in memory; --stream reads it in 128 KiB pieces through the streaming verifier instead.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/minisign.hpp"

namespace {

namespace minisign = zentik::minisign;

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

struct Mapping {
  void* data = MAP_FAILED;
  std::size_t size = 0;
  ~Mapping() {
    if (data != MAP_FAILED) ::munmap(data, size);
  }
};

// Small texts: the key and signature files.
std::string read_text(const char* path) {
  std::string out;
  if (std::FILE* f = std::fopen(path, "rb")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) out.append(buffer, n);
    std::fclose(f);
  }
  return out;
}

int usage() {
  std::fputs("usage: minisign_verify -p <pubkey> -x <sig> -m <file> [--stream]\n", stderr);
  return 2;
}

int refuse(std::string_view what, std::string_view why) {
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(why.size()), why.data());
  return 1;
}

zentik::Result<std::string> verify_mapped(const minisign::PublicKey& key,
                                          const minisign::Signature& sig, int fd,
                                          std::size_t size) {
  if (size == 0) return minisign::verify(key, sig, std::span<const std::uint8_t>());
  Mapping map{::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0), size};
  if (map.data == MAP_FAILED) return zentik::fail(std::strerror(errno));
  ::madvise(map.data, size, MADV_SEQUENTIAL);
  return minisign::verify(key, sig, std::span(static_cast<const std::uint8_t*>(map.data), size));
}

zentik::Result<std::string> verify_streamed(const minisign::PublicKey& key,
                                            const minisign::Signature& sig, int fd,
                                            std::size_t size) {
  auto verifier = minisign::Verifier::start(key, sig);
  if (!verifier) return std::unexpected(verifier.error());
  verifier->reserve(size);
  constexpr std::size_t kPiece = 1 << 17;  // stays in L2 between the copy and the hash
  const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kPiece);
  for (;;) {
    const auto n = ::read(fd, buffer.get(), kPiece);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return zentik::fail(std::strerror(errno));
    if (n == 0) break;
    verifier->update(std::span(buffer.get(), static_cast<std::size_t>(n)));
  }
  return verifier->finish();
}

}  // namespace

int main(int argc, char** argv) {
  const char* pub_path = nullptr;
  const char* sig_path = nullptr;
  const char* file_path = nullptr;
  bool stream = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--stream") {
      stream = true;
    } else if (i + 1 < argc && (arg == "-p" || arg == "-x" || arg == "-m")) {
      (arg == "-p" ? pub_path : arg == "-x" ? sig_path : file_path) = argv[++i];
    } else {
      return usage();
    }
  }
  if (pub_path == nullptr || sig_path == nullptr || file_path == nullptr) return usage();

  const auto key = minisign::read_public_key(read_text(pub_path));
  if (!key) return refuse(pub_path, key.error().message);
  const auto sig = minisign::read_signature(read_text(sig_path));
  if (!sig) return refuse(sig_path, sig.error().message);

  Fd file{::open(file_path, O_RDONLY | O_CLOEXEC)};
  struct stat st {};
  if (file.fd < 0 || ::fstat(file.fd, &st) != 0) return refuse(file_path, std::strerror(errno));
  const auto verdict =
      stream ? verify_streamed(*key, *sig, file.fd, static_cast<std::size_t>(st.st_size))
             : verify_mapped(*key, *sig, file.fd, static_cast<std::size_t>(st.st_size));
  if (!verdict) return refuse(file_path, verdict.error().message);
  std::printf("Trusted comment: %s\n", verdict->c_str());
  return 0;
}
