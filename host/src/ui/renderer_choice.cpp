/*
 * Maps the QUORVANE_RENDERER value to a renderer, gives each renderer its line of text, and names
 * the value of the next renderer to try: the GPU renderer falls back to software, software to
 * OpenGL, and OpenGL ends the chain.
 */
#include "ui/renderer_choice.h"

namespace ui {

Renderer renderer_from(const std::optional<std::string>& value) {
  // An empty optional equals no string, so an unset variable gets the GPU renderer.
  if (value == "opengl") return Renderer::OpenGL;
  if (value == "software") return Renderer::GpuSoftware;
  return Renderer::Gpu;
}

std::string_view renderer_line(Renderer renderer) {
  switch (renderer) {
    case Renderer::OpenGL:
      return "renderer: OpenGL";
    case Renderer::GpuSoftware:
      return "renderer: DirectX 12, software only";
    case Renderer::Gpu:
      break;
  }
  return "renderer: DirectX 12";
}

std::optional<std::string_view> next_renderer(Renderer renderer) {
  switch (renderer) {
    case Renderer::Gpu:
      return "software";
    case Renderer::GpuSoftware:
      return "opengl";
    case Renderer::OpenGL:
      break;
  }
  return std::nullopt;
}

}  // namespace ui
