/*
 * Hands out the system web view's creation function itself as the factory.
 */
#include "shell/win32/web_view.hpp"

namespace zentik::shell::win32 {

WebViewFactory default_web_view_factory() {
  return create_system_web_view;
}

}  // namespace zentik::shell::win32
