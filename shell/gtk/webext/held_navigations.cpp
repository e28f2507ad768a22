#include "shell/gtk/webext/held_navigations.hpp"

#include <algorithm>
#include <deque>
#include <string>
#include <string_view>

#include "shell/gtk/page_message_protocol.hpp"

namespace zentik::shell::gtk {

namespace {

std::deque<std::string>& expected() {
  static std::deque<std::string> urls;
  return urls;
}

// The document a URL names: the fragment does not travel with a request.
std::string_view document_of(std::string_view url) {
  return url.substr(0, url.find('#'));
}

bool same_document(const char* a, const char* b) {
  return a != nullptr && b != nullptr && document_of(a) == document_of(b);
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request,
                         WebKitURIResponse* redirected_from, gpointer) {
  const char* uri = webkit_uri_request_get_uri(request);
  auto& urls = expected();
  auto found = std::find_if(urls.begin(), urls.end(), [&](const std::string& url) {
    return same_document(uri, url.c_str());
  });
  if (found == urls.end()) return FALSE;
  const std::string url = std::move(*found);
  urls.erase(found);

  // The main frame's document: the page takes the address of its main frame's new document
  // before that document's request goes out, and keeps the address a redirect came from until
  // the redirect is followed. Any other request with this address is a frame's, or a resource's.
  const char* page_uri = webkit_web_page_get_uri(page);
  const char* requested =
      redirected_from != nullptr ? webkit_uri_response_get_uri(redirected_from) : uri;
  if (!same_document(requested, page_uri)) return FALSE;

  const std::string held = std::string(held_scheme) + ":";
  webkit_uri_request_set_uri(request, held.c_str());
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new(navigation_held_name, g_variant_new_string(url.c_str())),
      nullptr, nullptr, nullptr);
  return FALSE;
}

}  // namespace

void expect_held_navigation(const char* url) {
  auto& urls = expected();
  urls.emplace_back(url);
  if (urls.size() > held_navigation_limit) urls.pop_front();
}

void watch_for_held_navigations(WebKitWebPage* page) {
  g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
}

}  // namespace zentik::shell::gtk
