#pragma once
// Which renderer draws the window, chosen by QUORVANE_RENDERER, and the next one to try when the
// window cannot be opened with it.
#include <optional>
#include <string>
#include <string_view>

namespace ui {

enum class Renderer {
  Gpu,          // Direct3D 12 or Vulkan on the best adapter
  GpuSoftware,  // the same, on CPU adapters only
  OpenGL,
};

inline constexpr std::string_view RENDERER_VARIABLE = "QUORVANE_RENDERER";

// Exact, case-sensitive: "opengl", "software"; anything else (or nothing) is the GPU renderer.
Renderer renderer_from(const std::optional<std::string>& value);
// "renderer: OpenGL", "renderer: DirectX 12, software only", "renderer: DirectX 12".
std::string_view renderer_line(Renderer renderer);
// The QUORVANE_RENDERER value of the next renderer in the chain; none after OpenGL.
std::optional<std::string_view> next_renderer(Renderer renderer);

}  // namespace ui
