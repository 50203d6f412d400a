#include <windows.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

#include "clipboard/clipboard.h"
#include "platform/wide_win.h"
#include "text/textfmt.h"

namespace clipboard {
namespace {

// Another program may hold the clipboard for a moment (a copy in progress, a clipboard manager,
// another watcher copying a large text): wait up to about half a second.
constexpr int OPEN_ATTEMPTS = 20;
constexpr std::chrono::milliseconds OPEN_RETRY_WAIT{25};

IoError system_error(std::string_view what) {
  return IoError{ErrorKind::Other,
                 textfmt::format("{} (error {})", what, static_cast<unsigned long>(GetLastError()))};
}

// The clipboard, open for this thread until the owner dies.
class OpenClipboardGuard {
 public:
  static Result<OpenClipboardGuard> open() {
    for (int attempt = 1;; ++attempt) {
      // No window of our own: the threads that use the clipboard have none.
      if (OpenClipboard(nullptr)) return OpenClipboardGuard();
      if (attempt == OPEN_ATTEMPTS) return std::unexpected(system_error("the clipboard stays busy"));
      std::this_thread::sleep_for(OPEN_RETRY_WAIT);
    }
  }
  OpenClipboardGuard(OpenClipboardGuard&& other) noexcept : open_(std::exchange(other.open_, false)) {}
  OpenClipboardGuard& operator=(OpenClipboardGuard&&) = delete;
  ~OpenClipboardGuard() {
    if (open_) CloseClipboard();
  }

 private:
  OpenClipboardGuard() = default;
  bool open_ = true;
};

// A global memory block's contents, locked while the owner lives.
class GlobalLockGuard {
 public:
  explicit GlobalLockGuard(HGLOBAL memory) : memory_(memory), data_(GlobalLock(memory)) {}
  GlobalLockGuard(const GlobalLockGuard&) = delete;
  GlobalLockGuard& operator=(const GlobalLockGuard&) = delete;
  ~GlobalLockGuard() {
    if (data_) GlobalUnlock(memory_);
  }
  void* data() const { return data_; }

 private:
  HGLOBAL memory_;
  void* data_;
};

// A global memory block we own until the clipboard takes it.
class GlobalMemory {
 public:
  explicit GlobalMemory(std::size_t bytes) : memory_(GlobalAlloc(GMEM_MOVEABLE, bytes)) {}
  GlobalMemory(const GlobalMemory&) = delete;
  GlobalMemory& operator=(const GlobalMemory&) = delete;
  ~GlobalMemory() {
    if (memory_) GlobalFree(memory_);
  }
  HGLOBAL get() const { return memory_; }
  void release() { memory_ = nullptr; }

 private:
  HGLOBAL memory_;
};

class SystemClipboard final : public TextLayer {
 public:
  Result<std::string> read() override {
    if (!IsClipboardFormatAvailable(CF_UNICODETEXT))
      return io_error(ErrorKind::Other, "the clipboard holds no text");
    std::wstring units;
    {
      auto opened = OpenClipboardGuard::open();
      if (!opened) return std::unexpected(opened.error());
      HANDLE data = GetClipboardData(CF_UNICODETEXT);
      if (!data) return std::unexpected(system_error("couldn't read the clipboard"));
      GlobalLockGuard locked(data);
      if (!locked.data()) return std::unexpected(system_error("couldn't read the clipboard"));
      // The text ends at its first zero, but never beyond the block, whatever another program put there.
      std::wstring_view all(static_cast<const wchar_t*>(locked.data()), GlobalSize(data) / sizeof(wchar_t));
      units = all.substr(0, all.find(L'\0'));
    }
    // Converted after closing: others wait for the clipboard only while it is copied.
    return wide::to_utf8(units);
  }

  Result<void> write(std::string_view text) override {
    std::wstring units = wide::to_utf16(text);
    GlobalMemory memory((units.size() + 1) * sizeof(wchar_t));
    if (!memory.get()) return std::unexpected(system_error("out of memory for the clipboard"));
    {
      GlobalLockGuard locked(memory.get());
      if (!locked.data()) return std::unexpected(system_error("couldn't fill the clipboard"));
      std::memcpy(locked.data(), units.c_str(), (units.size() + 1) * sizeof(wchar_t));
    }
    std::optional<OpenClipboardGuard> open;
    for (int attempt = 1;; ++attempt) {
      open.reset();
      auto opened = OpenClipboardGuard::open();
      if (!opened) return std::unexpected(opened.error());
      open.emplace(std::move(*opened));
      if (EmptyClipboard()) break;
      // Another thread of ours that opened and closed the clipboard in between closed it for us
      // too (the open belongs to no window): open it again.
      if (GetLastError() != ERROR_CLIPBOARD_NOT_OPEN || attempt == OPEN_ATTEMPTS)
        return std::unexpected(system_error("couldn't empty the clipboard"));
      std::this_thread::sleep_for(OPEN_RETRY_WAIT);
    }
    if (!SetClipboardData(CF_UNICODETEXT, memory.get()))
      return std::unexpected(system_error("couldn't set the clipboard"));
    // The clipboard owns the block now.
    memory.release();
    return {};
  }
};

}  // namespace

std::unique_ptr<TextLayer> system_layer() { return std::make_unique<SystemClipboard>(); }

}  // namespace clipboard
