/*
 * Draws test pictures straight onto the X display and reads the display back for the end-to-end
 * tests. XPicture opens its own display connection, maps one unmanaged full-screen window and
 * repaints it with equal-width vertical bars on each show. ChangingScreen's thread holds one
 * XPicture and repaints it with new colours every 10 ms until stop_ is set. grab_screen reads the
 * root window through a separate connection into packed RGB bytes. find_window polls xdotool,
 * through shell_output, for a visible window with the host's title that is large enough.
 */
#include "x_display.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>

// Last: Xlib defines macros (None, Bool, Status) that other headers use as names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace e2e {
using namespace std::chrono_literals;

struct XPicture::Impl {
  Display* display = nullptr;
  Window window = 0;
  GC gc = nullptr;
  int width = 0;
  int height = 0;
  std::vector<Rgb> bars;

  // Bar i spans width*i/n up to width*(i+1)/n, so the bars meet without gaps and the remainder is
  // spread between them: a width of 1024 with 3 bars gives 0–341, 341–682 and 682–1024.
  void paint() {
    const int n = static_cast<int>(bars.size());
    for (int i = 0; i < n; ++i) {
      const Rgb& c = bars[static_cast<std::size_t>(i)];
      // Xvfb runs at 24 bits in TrueColor: the pixel value is the colour itself.
      XSetForeground(display, gc, (static_cast<unsigned long>(c[0]) << 16) | (static_cast<unsigned long>(c[1]) << 8) | c[2]);
      int left = width * i / n, right = width * (i + 1) / n;
      XFillRectangle(display, window, gc, left, 0, static_cast<unsigned>(right - left), static_cast<unsigned>(height));
    }
    // Waits until the server has handled every fill, so a capture taken after show already sees
    // the new bars.
    XSync(display, False);
  }
};

XPicture::XPicture(std::vector<Rgb> bars) : impl_(std::make_unique<Impl>()) {
  impl_->display = XOpenDisplay(nullptr);
  if (!impl_->display) {
    ADD_FAILURE() << "no X display to draw on";
    throw std::runtime_error("no X display");
  }
  Display* d = impl_->display;
  int screen = DefaultScreen(d);
  impl_->width = DisplayWidth(d, screen);
  impl_->height = DisplayHeight(d, screen);
  XSetWindowAttributes attributes{};
  // Not managed and not decorated; nothing but this test moves it.
  attributes.override_redirect = True;
  attributes.background_pixel = BlackPixel(d, screen);
  impl_->window = XCreateWindow(d, RootWindow(d, screen), 0, 0, static_cast<unsigned>(impl_->width),
                                static_cast<unsigned>(impl_->height), 0, CopyFromParent, InputOutput,
                                CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
  impl_->gc = XCreateGC(d, impl_->window, 0, nullptr);
  // The window is mapped, raised and synced before the first paint, so that paint lands on a
  // visible window.
  XMapRaised(d, impl_->window);
  XSync(d, False);
  show(std::move(bars));
}

XPicture::~XPicture() {
  XFreeGC(impl_->display, impl_->gc);
  XDestroyWindow(impl_->display, impl_->window);
  XCloseDisplay(impl_->display);
}

// Raising the window on each call puts it back above any window that wine has opened since.
void XPicture::show(std::vector<Rgb> bars) {
  impl_->bars = std::move(bars);
  XRaiseWindow(impl_->display, impl_->window);
  impl_->paint();
}

int XPicture::width() const { return impl_->width; }
int XPicture::height() const { return impl_->height; }

// The pointer is queried against the root window, so the root coordinates are the screen position;
// a False from XQueryPointer means the pointer is on another screen, and the result is then
// nullopt.
std::optional<std::pair<int, int>> XPicture::pointer() const {
  Window root, child;
  int root_x = 0, root_y = 0, x = 0, y = 0;
  unsigned mask = 0;
  if (!XQueryPointer(impl_->display, DefaultRootWindow(impl_->display), &root, &child, &root_x, &root_y, &x, &y,
                     &mask))
    return std::nullopt;
  return std::pair{root_x, root_y};
}

void ChangingScreen::run() {
  XPicture picture({{0, 0, 0}});
  // n is 8 bits wide and wraps from 255 to 0, so the colours repeat every 256 frames; stop_ is
  // read on every pass, so the destructor's store ends the loop after at most one more frame.
  for (std::uint8_t n = 0; !stop_; ++n) {
    picture.show({{n, 0, 255}, {0, n, 128}, {255, 255, n}, {n, n, n}});
    std::this_thread::sleep_for(10ms);
  }
}

png::Image grab_screen() {
  png::Image picture;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return picture;
  const int screen = DefaultScreen(display);
  const int width = DisplayWidth(display, screen);
  const int height = DisplayHeight(display, screen);
  XImage* image = XGetImage(display, RootWindow(display, screen), 0, 0, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (image) {
    picture.width = static_cast<std::uint32_t>(width);
    picture.height = static_cast<std::uint32_t>(height);
    picture.rgb.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        // TrueColor at 24 bits: red, green and blue are the pixel's bytes from high to low.
        const unsigned long pixel = XGetPixel(image, x, y);
        picture.rgb.push_back(static_cast<std::uint8_t>(pixel >> 16));
        picture.rgb.push_back(static_cast<std::uint8_t>(pixel >> 8));
        picture.rgb.push_back(static_cast<std::uint8_t>(pixel));
      }
    }
    XDestroyImage(image);
  }
  XCloseDisplay(display);
  return picture;
}

std::string shell_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  return out;
}

std::optional<std::pair<std::string, Box>> find_window(std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string seen;
  // The do-while makes at least one search even when limit is zero; the pause also follows the
  // last attempt.
  do {
    seen.clear();
    std::istringstream ids(shell_output("xdotool search --onlyvisible --name '^Quorvane Host$' 2>/dev/null"));
    for (std::string id; std::getline(ids, id);) {
      std::istringstream shell(shell_output("xdotool getwindowgeometry --shell " + id + " 2>/dev/null"));
      Box box;
      int width = 0, height = 0;
      for (std::string line; std::getline(shell, line);) {
        // rfind with a start of 0 tests for a prefix; atoi yields 0 on text that is not a number.
        if (line.rfind("X=", 0) == 0) box.left = std::atoi(line.c_str() + 2);
        if (line.rfind("Y=", 0) == 0) box.top = std::atoi(line.c_str() + 2);
        if (line.rfind("WIDTH=", 0) == 0) width = std::atoi(line.c_str() + 6);
        if (line.rfind("HEIGHT=", 0) == 0) height = std::atoi(line.c_str() + 7);
      }
      box.right = box.left + width;
      box.bottom = box.top + height;
      // The first window of at least 400x600 wins; each smaller window with the same title is only
      // recorded, e.g. " 12345 (200x100)", for the message printed below.
      if (width >= 400 && height >= 600) return std::pair{id, box};
      seen += " " + id + " (" + std::to_string(width) + "x" + std::to_string(height) + ")";
    }
    std::this_thread::sleep_for(250ms);
  } while (std::chrono::steady_clock::now() < deadline);
  // What the caller's failure cannot tell: what the display showed instead.
  std::printf("no visible window \"Quorvane Host\" of at least 400x600 on %s within %lld s; visible windows of "
              "that title:%s\n",
              std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "(no DISPLAY)", static_cast<long long>(limit.count()),
              seen.empty() ? " none" : seen.c_str());
  return std::nullopt;
}

}  // namespace e2e
