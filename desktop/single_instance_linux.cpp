// The Linux transport: an exclusive flock on the lock file stands for the named mutex, and a Unix
// stream socket served by the first copy stands for its message window and WM_COPYDATA.
//
// One message: a 4-byte little-endian tag, a 4-byte little-endian payload length, the payload.
// The answer: one byte, 1, sent once the message has been handled (or ignored, for an unknown
// tag). A peer that breaks the rules is dropped without an answer.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/single_instance.hpp"
#include "desktop/single_instance_linux.hpp"

namespace zentik::desktop {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kConnectAttempts = 40;
constexpr milliseconds kConnectGap{25};
constexpr milliseconds kSendLimit{10000};
// Far above any real command line, far below what could hurt the first copy.
constexpr std::uint32_t kMaxPayload = 1u << 20;
// A second copy writes its message as soon as it is connected; this is for one that does not.
constexpr milliseconds kPeerLimit{5000};
// Beyond this many unfinished peers, new ones wait in the listen queue.
constexpr std::size_t kMaxPeers = 64;
constexpr std::size_t kHeaderSize = 8;
constexpr char kAnswer = 1;

std::string errno_text(int error) {
  return std::generic_category().message(error);
}

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~Fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

std::optional<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof(address.sun_path)) return std::nullopt;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// A folder only this user can enter and write. `follow`: whether a symbolic link to such a
// folder will do (not in a shared folder, where anyone may plant one).
Result<void> check_private_dir(const fs::path& dir, bool follow) {
  struct stat info {};
  const int rc = follow ? ::stat(dir.c_str(), &info) : ::lstat(dir.c_str(), &info);
  if (rc != 0) return fail("cannot use the folder " + dir.string() + ": " + errno_text(errno));
  if (!S_ISDIR(info.st_mode)) return fail("the folder " + dir.string() + " is no folder");
  if (info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
    return fail("the folder " + dir.string() + " is not private to this user");
  }
  return {};
}

int milliseconds_until(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// Waits for `events` on `fd` until `deadline`; false with errno set when it does not come.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, milliseconds_until(deadline));
    if (ready > 0) return true;
    if (ready == 0) {
      errno = ETIMEDOUT;
      return false;
    }
    if (errno != EINTR) return false;
  }
}

void put_le32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(value >> shift));
}

std::uint32_t get_le32(const unsigned char* bytes) {
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
         std::uint32_t{bytes[3]} << 24;
}

// One connected peer of the first copy, reading its message.
struct Peer {
  Fd fd;
  Clock::time_point deadline;
  std::array<unsigned char, kHeaderSize> header{};
  std::size_t header_read = 0;
  std::string payload;
  std::size_t payload_read = 0;

  std::uint32_t tag() const { return get_le32(header.data()); }
  std::uint32_t length() const { return get_le32(header.data() + 4); }
  bool complete() const { return header_read == kHeaderSize && payload_read == payload.size(); }
};

enum class ReadOutcome { more, complete, drop };

// Reads what has arrived. Drops a peer that hangs up early, fails or announces too much.
ReadOutcome read_available(Peer& peer) {
  for (;;) {
    char* into = nullptr;
    std::size_t wanted = 0;
    if (peer.header_read < kHeaderSize) {
      into = reinterpret_cast<char*>(peer.header.data()) + peer.header_read;
      wanted = kHeaderSize - peer.header_read;
    } else if (peer.payload_read < peer.payload.size()) {
      into = peer.payload.data() + peer.payload_read;
      wanted = peer.payload.size() - peer.payload_read;
    } else {
      return ReadOutcome::complete;
    }
    const ssize_t got = ::recv(peer.fd.get(), into, wanted, MSG_DONTWAIT);
    if (got == 0) return ReadOutcome::drop;
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK ? ReadOutcome::more : ReadOutcome::drop;
    }
    if (peer.header_read < kHeaderSize) {
      peer.header_read += static_cast<std::size_t>(got);
      if (peer.header_read == kHeaderSize) {
        if (peer.length() > kMaxPayload) return ReadOutcome::drop;
        peer.payload.resize(peer.length());
      }
    } else {
      peer.payload_read += static_cast<std::size_t>(got);
    }
  }
}

}  // namespace

namespace detail {

bool peer_has_uid(int socket, uid_t uid) {
  ucred credentials{};
  socklen_t size = sizeof(credentials);
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
  return size == sizeof(credentials) && credentials.uid == uid;
}

}  // namespace detail

struct InstanceClaim::Native {
  InstancePaths paths;
  Fd lock;
  Fd listener;

  ~Native() {
    // Gone before the lock, so that whoever takes the lock next finds no channel of ours.
    if (listener) {
      listener.reset();
      ::unlink(paths.channel.c_str());
    }
  }
};

InstanceClaim::InstanceClaim(std::unique_ptr<Native> native) : native_(std::move(native)) {}
InstanceClaim::InstanceClaim(InstanceClaim&&) noexcept = default;
InstanceClaim& InstanceClaim::operator=(InstanceClaim&&) noexcept = default;
InstanceClaim::~InstanceClaim() = default;

InstanceClaim InstanceClaim::unguarded() {
  return InstanceClaim(std::make_unique<Native>());
}

bool InstanceClaim::holds_lock() const {
  return native_ && native_->lock;
}

void InstanceClaim::release_lock() {
  // Closing the descriptor drops the flock; the serving thread never touches it.
  if (native_) native_->lock.reset();
}

Result<void> InstanceClaim::take_lock_back() {
  if (!native_ || native_->paths.lock.empty()) return fail("this copy never held the lock");
  if (native_->lock) return {};
  auto claim = claim_instance(native_->paths);
  if (!claim) return std::unexpected(std::move(claim.error()));
  if (!*claim) return fail("another copy took the instance lock " + native_->paths.lock.string());
  native_->lock = std::move((*claim)->native_->lock);
  return {};
}

Result<InstancePaths> instance_paths(std::string_view identifier) {
  fs::path dir;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    dir = runtime;
    if (auto ok = check_private_dir(dir, /*follow=*/true); !ok) return std::unexpected(ok.error());
  } else {
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    if (ec) return fail("cannot find the temporary folder: " + ec.message());
    dir = temp / (std::string(identifier) + "-" + std::to_string(::geteuid()));
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      return fail("cannot create the folder " + dir.string() + ": " + errno_text(errno));
    }
    // Someone else may have made it first, to listen in.
    if (auto ok = check_private_dir(dir, /*follow=*/false); !ok) {
      return std::unexpected(ok.error());
    }
  }
  InstancePaths paths{dir / (std::string(identifier) + "-sim"),
                      dir / (std::string(identifier) + "-sic")};
  // Room for the name the channel is made under before it takes its own.
  if (!socket_address(paths.channel.native() + ".0000000000")) {
    return fail("the folder " + dir.string() + " has too long a name for a socket");
  }
  return paths;
}

Result<std::optional<InstanceClaim>> claim_instance(const InstancePaths& paths) {
  Fd lock(::open(paths.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) {
    return fail("cannot open the instance lock " + paths.lock.string() + ": " + errno_text(errno));
  }
  // The lock goes with the process, so a crashed copy leaves nothing that keeps others out; and
  // with O_CLOEXEC no program this one starts keeps it after this one ends.
  while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::optional<InstanceClaim>();
    if (errno != EINTR) {
      return fail("cannot take the instance lock " + paths.lock.string() + ": " +
                  errno_text(errno));
    }
  }
  auto native = std::make_unique<InstanceClaim::Native>();
  native->paths = paths;
  native->lock = std::move(lock);
  return std::optional<InstanceClaim>(InstanceClaim(std::move(native)));
}

Result<void> InstanceClaim::listen() {
  if (!holds_lock()) return fail("no instance lock is held");
  if (native_->listener) return {};
  const fs::path& channel = native_->paths.channel;
  // Made under a name of its own and renamed into place once it is private and listening: a
  // second copy never meets a half-made channel, and the rename replaces a stale one.
  const fs::path temp = channel.native() + "." + std::to_string(::getpid());
  const auto address = socket_address(temp);
  if (!address) return fail("the channel name " + temp.string() + " is too long");

  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener) return fail("cannot open the channel: " + errno_text(errno));
  ::unlink(temp.c_str());
  const auto failed = [&](const char* what) {
    const int error = errno;
    ::unlink(temp.c_str());
    return fail(std::string("cannot ") + what + " the channel " + channel.string() + ": " +
                errno_text(error));
  };
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) {
    return failed("bind");
  }
  if (::chmod(temp.c_str(), 0600) != 0) return failed("protect");
  if (::listen(listener.get(), SOMAXCONN) != 0) return failed("listen on");
  if (::rename(temp.c_str(), channel.c_str()) != 0) return failed("place");
  native_->listener = std::move(listener);
  return {};
}

void InstanceClaim::serve(const LaunchReceiver& receive, std::stop_token stop) {
  if (!native_ || !native_->listener) return;
  Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return;
  std::stop_callback on_stop(stop, [fd = wake.get()] {
    const std::uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
  });

  const int listener = native_->listener.get();
  const uid_t user = ::geteuid();
  std::vector<Peer> peers;
  std::vector<pollfd> entries;
  while (!stop.stop_requested()) {
    entries.assign({{wake.get(), POLLIN, 0}});
    const bool accepting = peers.size() < kMaxPeers;
    if (accepting) entries.push_back({listener, POLLIN, 0});
    for (const Peer& peer : peers) entries.push_back({peer.fd.get(), POLLIN, 0});
    Clock::time_point next = Clock::time_point::max();
    for (const Peer& peer : peers) next = std::min(next, peer.deadline);
    const int timeout = next == Clock::time_point::max() ? -1 : milliseconds_until(next);

    if (::poll(entries.data(), entries.size(), timeout) < 0 && errno != EINTR) return;
    if (stop.stop_requested()) return;

    if (accepting && (entries[1].revents & POLLIN) != 0) {
      while (peers.size() < kMaxPeers) {
        Fd peer(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!peer) break;
        if (!detail::peer_has_uid(peer.get(), user)) continue;  // dropped unanswered
        Peer& added = peers.emplace_back();
        added.fd = std::move(peer);
        added.deadline = Clock::now() + kPeerLimit;
      }
    }

    // Every peer is read, not only those poll named: one that was kept waiting while an
    // earlier message was handled may have sent everything since.
    for (auto it = peers.begin(); it != peers.end();) {
      const ReadOutcome outcome = read_available(*it);
      if (outcome == ReadOutcome::more) {
        if (Clock::now() >= it->deadline) {
          it = peers.erase(it);
        } else {
          ++it;
        }
        continue;
      }
      if (outcome == ReadOutcome::complete) {
        auto launch = it->tag() == kForwardWithTokenTag
                          ? decode_launch_payload_with_token(it->payload)
                          : decode_launch_payload(it->tag(), it->payload);
        if (launch) {
          if (receive) receive(std::move(*launch));
        }
        (void)::send(it->fd.get(), &kAnswer, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      }
      it = peers.erase(it);
    }
  }
}

Result<void> forward_launch(const InstancePaths& paths, const ForwardedLaunch& launch) {
  const auto address = socket_address(paths.channel);
  Fd channel;
  for (int attempt = 0; address && attempt < kConnectAttempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(kConnectGap);
    Fd candidate(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!candidate) continue;
    // A full listen queue answers EAGAIN: the first copy is there but busy, so try again.
    if (::connect(candidate.get(), reinterpret_cast<const sockaddr*>(&*address),
                  sizeof(*address)) == 0) {
      channel = std::move(candidate);
      break;
    }
  }
  if (!channel) {
    return fail(
        "single_instance detected an existing instance mutex, but the target window was not "
        "found within 1000ms");
  }

  const auto failed = [](int error) {
    return fail("single_instance failed to forward arguments to the running instance within " +
                std::to_string(kSendLimit.count()) + "ms (error " + std::to_string(error) + ")");
  };
  if (!detail::peer_has_uid(channel.get(), ::geteuid())) return failed(EPERM);

  std::string message;
  const bool with_token = !launch.activation_token.empty();
  const std::string payload =
      with_token ? encode_launch_payload_with_token(launch.activation_token,
                                                    launch.working_directory, launch.arguments)
                 : encode_launch_payload(launch.working_directory, launch.arguments);
  if (payload.size() > kMaxPayload) return failed(E2BIG);
  put_le32(message, with_token ? kForwardWithTokenTag : kForwardTag);
  put_le32(message, static_cast<std::uint32_t>(payload.size()));
  message += payload;

  const auto deadline = Clock::now() + kSendLimit;
  std::string_view rest(message);
  while (!rest.empty()) {
    const ssize_t sent = ::send(channel.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
    if (sent >= 0) {
      rest.remove_prefix(static_cast<std::size_t>(sent));
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!wait_for(channel.get(), POLLOUT, deadline)) return failed(errno);
    } else if (errno != EINTR) {
      return failed(errno);
    }
  }
  for (;;) {
    char answer = 0;
    const ssize_t got = ::recv(channel.get(), &answer, 1, 0);
    if (got == 1) return {};
    // Closed unanswered: the first copy refused the message.
    if (got == 0) return failed(ECONNRESET);
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!wait_for(channel.get(), POLLIN, deadline)) return failed(errno);
    } else if (errno != EINTR) {
      return failed(errno);
    }
  }
}

ForwardedLaunch current_launch() {
  ForwardedLaunch launch;
  // What the desktop started this copy with, to bring the first copy's window forward: the
  // Wayland activation token, else the X11 startup-notification id.
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    const char* token = std::getenv(name);
    if (token != nullptr && *token != '\0') {
      launch.activation_token = token;
      break;
    }
  }
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (!ec) launch.working_directory = cwd.native();
  // Each element is followed by a NUL, so an empty element shows as two NULs in a row.
  // Read in blocks: GCC 12 at -O3 warns falsely (-Wnull-dereference) on istreambuf_iterator.
  std::string cmdline;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  char block[4096];
  while (in.read(block, sizeof block) || in.gcount() > 0) {
    cmdline.append(block, static_cast<std::size_t>(in.gcount()));
  }
  std::size_t start = 0;
  while (start < cmdline.size()) {
    const std::size_t end = cmdline.find('\0', start);
    if (end == std::string::npos) {
      launch.arguments.push_back(cmdline.substr(start));
      break;
    }
    launch.arguments.push_back(cmdline.substr(start, end - start));
    start = end + 1;
  }
  return launch;
}

}  // namespace zentik::desktop
