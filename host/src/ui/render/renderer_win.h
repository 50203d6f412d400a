#pragma once
// The window's renderers: each draws the toolkit's frame into the window and presents it.
#include <windows.h>

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "imgui.h"
#include "ui/adapter.h"

namespace ui::render {

class FrameRenderer {
 public:
  virtual ~FrameRenderer() = default;
  // The renderer's part of starting a frame (before the toolkit's NewFrame).
  virtual void new_frame() = 0;
  // Draws the finished frame and shows it; an error means the renderer cannot go on.
  virtual std::expected<void, std::string> present(ImDrawData* frame) = 0;
  // The window's client area changed size (never called with a zero size).
  virtual void resize(unsigned width, unsigned height) = 0;
  // The font atlas was built anew (the window's scale changed): its texture is made again before
  // the next frame.
  virtual void fonts_changed() = 0;
};

using Made = std::expected<std::unique_ptr<FrameRenderer>, std::string>;

// OpenGL through WGL on the window's device context.
Made make_opengl(HWND window);
// The GPU renderer: every Vulkan device and Direct3D 12 adapter offered to select_graphics_adapter,
// the chosen one made into the window's renderer.
Made make_gpu(HWND window, bool software_only);

// What the GPU renderer's two back ends offer, each holding what it needs to make its renderer.
class AdapterSource {
 public:
  virtual ~AdapterSource() = default;
  virtual std::vector<GraphicsAdapter> adapters() = 0;
  // Whether the adapter (one of this source's, by index) can present to the window.
  virtual bool can_present(std::size_t index) = 0;
  virtual Made make(std::size_t index) = 0;
};

// Empty sources when the system lacks the back end (no vulkan-1.dll, no Direct3D 12).
std::unique_ptr<AdapterSource> vulkan_adapters(HWND window);
std::unique_ptr<AdapterSource> dx12_adapters(HWND window);

// "what failed (0x887A0004)".
std::string hresult_text(const char* what, long result);

}  // namespace ui::render
