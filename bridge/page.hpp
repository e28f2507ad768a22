// The page a call came from, as the bridge needs to see it. Each platform's shell implements it
// over its web view.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace zentik::bridge {

class Page {
 public:
  virtual ~Page() = default;

  // The labels of the window and of the web view the page lives in; both "main" here.
  virtual std::string window_label() const = 0;
  virtual std::string webview_label() const = 0;
  // Runs `script` in the page's top-level document; nothing waits for it, and a page that is
  // gone simply drops it.
  virtual void eval(std::string_view script) = 0;
};

using PageRef = std::shared_ptr<Page>;

}  // namespace zentik::bridge
