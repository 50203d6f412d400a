#pragma once
// The Win32 window with its renderer maker given: the product gives make_renderer, the Windows
// tests a scripted one.
#include <windows.h>

#include <expected>
#include <functional>
#include <string>

#include "backend/backend.h"
#include "ui/render/renderer_win.h"
#include "ui/renderer_choice.h"
#include "ui/window.h"

namespace ui {

// Makes the renderer for the window, at the start and again after a lost device.
using RendererMaker = std::function<render::Made(HWND window, Renderer renderer)>;

// OpenGL, or the GPU renderer (on CPU adapters only for Renderer::GpuSoftware).
render::Made make_renderer(HWND window, Renderer renderer);

// Opens the window and runs it until it is closed; an error means it could not open, or could no
// longer draw. Leaves no quit message behind either way.
std::expected<void, std::string> run_host_window(HostBackend backend, Renderer renderer, bool start_minimized,
                                                 const RendererMaker& make, const HandOver& hand_over = {});

// Finds this program's window in the session (another process's, at a second start) and brings it
// forward, restored when it was minimized; false when there is none.
bool bring_forward_window();

}  // namespace ui
