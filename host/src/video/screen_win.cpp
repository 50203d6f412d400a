/*
 * Implements the screen layer on Windows with GDI. Listing runs EnumDisplayMonitors with a
 * callback that appends each monitor to a Listing, and stops at the first GetMonitorInfoW failure,
 * keeping its message. Capturing takes a fresh screen DC on every call. It builds a memory DC with
 * a top-down 32-bit DIB section only when the monitor's size differs from the kept surface's. It
 * then BitBlts the monitor's desktop area into it and reorders the bytes into RGBA.
 */
#include <windows.h>

#include "platform/wide_win.h"
#include "text/textfmt.h"
#include "video/screen.h"

namespace video {
namespace {

std::string failed(const char* call) {
  // GetLastError is read while the text is built, so this must be called right after the failing
  // API call, before anything else can overwrite the error code.
  return textfmt::format("{} failed (os error {})", call, static_cast<unsigned long>(GetLastError()));
}

struct Listing {
  std::vector<Monitor> monitors;
  std::string error;
};

BOOL CALLBACK add_monitor(HMONITOR handle, HDC, LPRECT, LPARAM data) {
  // data is the address of list_monitors' Listing, passed through EnumDisplayMonitors' LPARAM.
  auto& listing = *reinterpret_cast<Listing*>(data);
  MONITORINFOEXW info{};
  info.cbSize = sizeof(info);
  if (!GetMonitorInfoW(handle, &info)) {
    listing.error = failed("GetMonitorInfoW");
    // Returning FALSE stops the enumeration, so EnumDisplayMonitors reports failure and
    // list_monitors returns this message rather than a generic one.
    return FALSE;
  }
  const RECT& area = info.rcMonitor;
  // rcMonitor is in desktop coordinates: a monitor with left -1920 and right 0 gives x -1920 and
  // width 1920.
  listing.monitors.push_back(Monitor{area.left, area.top, static_cast<std::uint32_t>(area.right - area.left),
                                     static_cast<std::uint32_t>(area.bottom - area.top),
                                     wide::to_utf8(std::wstring_view(info.szDevice)),
                                     (info.dwFlags & MONITORINFOF_PRIMARY) != 0});
  return TRUE;
}

// The screen's device context for one picture: taken afresh each time, since the thread may have
// moved to another desktop since the last one.
class ScreenDc {
 public:
  ScreenDc() : dc_(GetDC(nullptr)) {}
  ScreenDc(const ScreenDc&) = delete;
  ScreenDc& operator=(const ScreenDc&) = delete;
  ~ScreenDc() {
    if (dc_) ReleaseDC(nullptr, dc_);
  }
  HDC get() const { return dc_; }

 private:
  HDC dc_;
};

// Windows lays the DIB section's pixels out as blue, green, red and an undefined fourth byte.
void bgrx_to_rgba(const std::uint8_t* __restrict in, std::uint8_t* __restrict out, std::size_t pixels) {
  for (std::size_t i = 0; i < pixels; ++i) {
    out[4 * i] = in[4 * i + 2];
    out[4 * i + 1] = in[4 * i + 1];
    out[4 * i + 2] = in[4 * i];
    out[4 * i + 3] = 0xff;
  }
}

Result<std::vector<Monitor>> list_monitors() {
  Listing listing;
  if (!EnumDisplayMonitors(nullptr, nullptr, add_monitor, reinterpret_cast<LPARAM>(&listing))) {
    // An empty error means the callback never failed, so the failure came from the enumeration
    // call itself.
    return io_error(ErrorKind::Other, listing.error.empty() ? failed("EnumDisplayMonitors") : listing.error);
  }
  return std::move(listing.monitors);
}

// A memory DC with a 32-bit top-down DIB section of one size selected into it.
struct Surface {
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ previous = nullptr;
  void* bits = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  Surface() = default;
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;
  ~Surface() {
    // The previous object goes back into the DC first, since GDI does not delete a bitmap that is
    // still selected into a DC.
    if (dc && previous) SelectObject(dc, previous);
    if (bitmap) DeleteObject(bitmap);
    if (dc) DeleteDC(dc);
  }
};

// GDI BitBlt from a fresh screen DC into a DIB section kept while the monitor's size stays.
class GdiScreen final : public Screen {
 public:
  Result<std::vector<Monitor>> monitors() override { return list_monitors(); }
  Result<void> capture(const Monitor& monitor, std::vector<std::uint8_t>& rgba) override;

 private:
  std::unique_ptr<Surface> surface_;
};

Result<void> GdiScreen::capture(const Monitor& monitor, std::vector<std::uint8_t>& rgba) {
  if (monitor.width == 0 || monitor.height == 0)
    return io_error(ErrorKind::InvalidData, "the monitor has no area");
  ScreenDc screen;
  if (!screen.get()) return io_error(ErrorKind::Other, failed("GetDC"));
  if (!surface_ || surface_->width != monitor.width || surface_->height != monitor.height) {
    // The old surface is freed before the new one is built, so a failure midway leaves no surface,
    // and the next call builds one again.
    surface_.reset();
    auto surface = std::make_unique<Surface>();
    surface->dc = CreateCompatibleDC(screen.get());
    if (!surface->dc) return io_error(ErrorKind::Other, failed("CreateCompatibleDC"));
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = static_cast<LONG>(monitor.width);
    info.bmiHeader.biHeight = -static_cast<LONG>(monitor.height);  // negative: rows top to bottom
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    surface->bitmap = CreateDIBSection(surface->dc, &info, DIB_RGB_COLORS, &surface->bits, nullptr, 0);
    if (!surface->bitmap || !surface->bits) return io_error(ErrorKind::Other, failed("CreateDIBSection"));
    surface->previous = SelectObject(surface->dc, surface->bitmap);
    surface->width = monitor.width;
    surface->height = monitor.height;
    surface_ = std::move(surface);
  }
  // CAPTUREBLT takes layered windows too.
  if (!BitBlt(surface_->dc, 0, 0, static_cast<int>(monitor.width), static_cast<int>(monitor.height),
              screen.get(), monitor.x, monitor.y, SRCCOPY | CAPTUREBLT)) {
    return io_error(ErrorKind::Other, failed("BitBlt"));
  }
  // Makes GDI finish the BitBlt before the DIB section's bits are read directly from memory.
  GdiFlush();
  const std::size_t pixels = std::size_t{monitor.width} * monitor.height;
  // Sized to width × height × 4: 1920 × 1080 gives 8,294,400 bytes.
  rgba.resize(pixels * 4);
  bgrx_to_rgba(static_cast<const std::uint8_t*>(surface_->bits), rgba.data(), pixels);
  return {};
}

}  // namespace

std::shared_ptr<Screen> system_screen() { return std::make_shared<GdiScreen>(); }

}  // namespace video
