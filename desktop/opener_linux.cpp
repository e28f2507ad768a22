// The opener on freedesktop.org desktops: GIO finds the user's default handler for a URI (its
// mimeapps.list and desktop entries), and the FileManager1 D-Bus interface, which the common
// file managers offer, shows files selected.
#include <gio/gio.h>

#include <memory>
#include <string>
#include <vector>

#include "desktop/opener_platform.hpp"

namespace zentik::desktop::detail {

namespace {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<char, GFree>;

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GVariantUnref {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

// Long enough for a file manager started on demand by the bus, short enough not to leave the
// window frozen when one hangs.
constexpr int kShowItemsTimeoutMs = 5000;

std::unexpected<Error> gerror_failure(GError* raw) {
  GErrorPtr error(raw);
  return fail(error ? error->message : "unknown error");
}

Result<std::string> file_uri(const std::filesystem::path& path) {
  GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
  GCharPtr uri(file ? g_file_get_uri(file.get()) : nullptr);
  if (!uri) return fail("Failed to convert path to file:// url");
  return std::string(uri.get());
}

// A path is what does not start with a URI scheme; an absolute path always is one.
bool is_path(std::string_view target) {
  if (target.starts_with('/')) return true;
  const std::string text(target);
  return g_uri_peek_scheme(text.c_str()) == nullptr;  // interned: not freed
}

// FileManager1's ShowItems: the file manager's window of each item's folder, the item selected.
Result<void> show_items(std::span<const std::filesystem::path> items) {
  std::vector<std::string> uris;
  for (const auto& item : items) {
    auto uri = file_uri(item);
    if (!uri) return std::unexpected(std::move(uri.error()));
    uris.push_back(std::move(*uri));
  }
  std::vector<const char*> list;
  for (const auto& uri : uris) list.push_back(uri.c_str());
  list.push_back(nullptr);

  GError* error = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus) return gerror_failure(error);
  GVariantPtr reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", list.data(), ""),
      nullptr, G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr, &error));
  if (!reply) return gerror_failure(error);
  return {};
}

// The default handler for a URI, or for a path as a file:// URI.
Result<void> launch_default(std::string_view target) {
  std::string uri(target);
  if (is_path(target)) {
    auto converted = file_uri(std::filesystem::path(target));
    if (!converted) return std::unexpected(std::move(converted.error()));
    uri = std::move(*converted);
  }
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    return gerror_failure(error);
  }
  return {};
}

// The folder selected among its neighbours in its parent's window.
Result<void> show_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(folder, ec).lexically_normal();
  if (ec) return fail("cannot make " + folder.string() + " absolute: " + ec.message());
  // "dir/" names the folder itself.
  const std::filesystem::path item = absolute.has_filename() ? absolute : absolute.parent_path();
  return show_items(std::span(&item, 1));
}

}  // namespace

Result<void> open_default(std::string_view target) {
  std::error_code ec;
  if (std::filesystem::is_directory(std::filesystem::path(target), ec) &&
      show_folder(std::filesystem::path(target))) {
    return {};
  }
  return launch_default(target);
}

Result<void> launch_program(std::string_view program, std::string_view target) {
  const std::string name(program);
  GCharPtr found(g_find_program_in_path(name.c_str()));
  if (!found) return fail("unknown program " + name);
  std::string argument(target);
  char* argv[] = {found.get(), argument.data(), nullptr};
  GError* error = nullptr;
  // No shell: the target reaches the program as one argument, whatever it holds. Without
  // G_SPAWN_DO_NOT_REAP_CHILD the child is detached, so no zombie is left behind.
  if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_STDIN_FROM_DEV_NULL, nullptr, nullptr, nullptr,
                     &error)) {
    return gerror_failure(error);
  }
  return {};
}

Result<void> reveal_in_folder(const std::filesystem::path& folder,
                              std::span<const std::filesystem::path> items) {
  if (show_items(items)) return {};
  // Without a file manager that selects, its folder is the nearest thing to the items.
  return launch_default(folder.string());
}

}  // namespace zentik::desktop::detail
