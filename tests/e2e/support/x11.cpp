/*
 * Asks the X server about the pointer and the time, over a connection that each call opens and
 * closes for itself. No state is kept between calls.
 */
#include "tests/e2e/support/x11.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace zentik::e2e {

std::string pointer_shape() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return "";
  std::string name;
  if (XFixesCursorImage* image = XFixesGetCursorImage(display)) {
    if (image->name != nullptr) name = image->name;
    XFree(image);
  }
  XCloseDisplay(display);
  return name;
}

bool pointer_grabbed() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  // Grabbing is the probe: AlreadyGrabbed means another client holds the pointer, and a grab that
  // succeeds is given back at once.
  const int status = XGrabPointer(display, DefaultRootWindow(display), False, 0, GrabModeAsync,
                                  GrabModeAsync, None, None, CurrentTime);
  if (status == GrabSuccess) XUngrabPointer(display, CurrentTime);
  XCloseDisplay(display);
  return status == AlreadyGrabbed;
}

unsigned long x_server_time() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 0;
  const ::Window window =
      XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  // Must come before the property change, or its event would not be sent and XWindowEvent would
  // wait forever.
  XSelectInput(display, window, PropertyChangeMask);
  const Atom atom = XInternAtom(display, "ZENTIK_TEST_TIME", False);
  // Writing zero bytes still raises a PropertyNotify event, which carries the server's time.
  XChangeProperty(display, window, atom, XA_STRING, 8, PropModeReplace, nullptr, 0);
  XEvent event;
  XWindowEvent(display, window, PropertyChangeMask, &event);
  const unsigned long time = event.xproperty.time;
  XDestroyWindow(display, window);
  XCloseDisplay(display);
  return time;
}

}  // namespace zentik::e2e
