// The Win32 window around scripted renderers: a renderer that loses its device is made again in
// place, and however the window ends, no quit message is left to close the box that may follow.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imgui.h"
#include "ipc/client.h"
#include "log_capture.h"
#include "testenv.h"
#include "ui/window_win.h"

namespace {

using Outcome = std::expected<void, std::string>;
using Presents = std::deque<Outcome>;

const Outcome SHOWN;
const Outcome LOST = std::unexpected(std::string("device removed"));

// Presents by its script, asking for the next frame at once; with the script done it closes the
// window as a user would.
class ScriptedRenderer final : public ui::render::FrameRenderer {
 public:
  ScriptedRenderer(HWND window, Presents presents) : window_(window), presents_(std::move(presents)) {}
  void new_frame() override {
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  }
  Outcome present(ImDrawData*) override {
    if (presents_.empty()) {
      PostMessageW(window_, WM_CLOSE, 0, 0);
      return {};
    }
    Outcome next = presents_.front();
    presents_.pop_front();
    PostMessageW(window_, WM_NULL, 0, 0);
    return next;
  }
  void resize(unsigned, unsigned) override {}
  void fonts_changed() override {}

 private:
  HWND window_;
  Presents presents_;
};

bool quit_pending() {
  MSG message;
  return PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE) != FALSE;
}

TEST(HostWindow, ALostRendererIsMadeAgainInPlaceAndNoQuitMessageIsLeftBehind) {
  struct Row {
    const char* what;
    std::vector<std::optional<Presents>> renderers;  // none: the maker fails
    int made;
    std::optional<std::string> failure;  // none: the window ran until it was closed
  } rows[] = {
      {"no renderer at all", {std::nullopt}, 1, "no renderer"},
      {"closed by the user", {Presents{SHOWN, SHOWN}}, 1, std::nullopt},
      {"the first renderer never shows a frame", {Presents{LOST}}, 1, "device removed"},
      {"a lost device mended", {Presents{SHOWN, SHOWN, LOST}, Presents{SHOWN, SHOWN}}, 2, std::nullopt},
      {"the new renderer fails at once", {Presents{SHOWN, LOST}, Presents{LOST}}, 2, "device removed"},
      {"no new renderer", {Presents{SHOWN, LOST}, std::nullopt}, 2, "device removed; making it again failed: no renderer"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    testenv::TempFolder data;
    testenv::ScopedVar dir("QUORVANE_DATA_DIR", data.utf8());
    std::size_t made = 0;
    auto maker = [&](HWND window, ui::Renderer) -> ui::render::Made {
      const std::optional<Presents>& next = row.renderers.at(made++);
      if (!next) return std::unexpected(std::string("no renderer"));
      return std::make_unique<ScriptedRenderer>(window, *next);
    };
    testenv::LogCapture log;
    const HostBackend backend{HostBackend::Ipc{std::make_shared<ipc::IpcClient>()}};
    const Outcome ended = ui::run_host_window(backend, ui::Renderer::Gpu, false, maker);
    EXPECT_EQ(made, static_cast<std::size_t>(row.made));
    if (row.failure) {
      ASSERT_FALSE(ended);
      EXPECT_EQ(ended.error(), *row.failure);
    } else {
      EXPECT_TRUE(ended) << ended.error();
    }
    const std::vector<std::string> messages = log.messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "renderer failed (device removed); making it again"),
              row.made - 1);
    // A quit message left here would end the failure box at once.
    EXPECT_FALSE(quit_pending());
    EXPECT_EQ(FindWindowW(L"QuorvaneHostWindow", nullptr), nullptr) << "the window outlived its run";
  }
}

}  // namespace
