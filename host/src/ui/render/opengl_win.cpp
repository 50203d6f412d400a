// OpenGL through WGL: the last renderer of the chain, there where Direct3D 12 and Vulkan are not.
#include <windows.h>

#include <optional>

#include "imgui_impl_opengl3.h"
// The toolkit's own loader: its functions are there once the back end has started.
#include "imgui_impl_opengl3_loader.h"
#include "platform/system_library_win.h"
#include "ui/fonts.h"
#include "ui/render/renderer_win.h"

namespace ui::render {
namespace {

// The WGL calls the renderer makes itself, from the system folder's opengl32.dll (not one of the
// system's known DLLs: linked, it would be looked for beside the program first). The toolkit's
// loader takes the rest from the same library. None when this Windows has no OpenGL.
struct WglEntries {
  decltype(&wglCreateContext) create_context = nullptr;
  decltype(&wglMakeCurrent) make_current = nullptr;
  decltype(&wglDeleteContext) delete_context = nullptr;
};

std::optional<WglEntries> load_wgl() {
  HMODULE opengl = system_library::load(L"opengl32.dll");
  WglEntries entries;
  entries.create_context = system_library::function<decltype(wglCreateContext)>(opengl, "wglCreateContext");
  entries.make_current = system_library::function<decltype(wglMakeCurrent)>(opengl, "wglMakeCurrent");
  entries.delete_context = system_library::function<decltype(wglDeleteContext)>(opengl, "wglDeleteContext");
  if (!entries.create_context || !entries.make_current || !entries.delete_context) return std::nullopt;
  return entries;
}

class OpenGlRenderer final : public FrameRenderer {
 public:
  OpenGlRenderer(HWND window, HDC dc, HGLRC context, WglEntries wgl)
      : window_(window), dc_(dc), context_(context), wgl_(wgl) {}
  OpenGlRenderer(const OpenGlRenderer&) = delete;
  OpenGlRenderer& operator=(const OpenGlRenderer&) = delete;
  ~OpenGlRenderer() override {
    if (backend_ready_) ImGui_ImplOpenGL3_Shutdown();
    wgl_.make_current(nullptr, nullptr);
    wgl_.delete_context(context_);
    ReleaseDC(window_, dc_);
  }

  std::expected<void, std::string> start() {
    if (!ImGui_ImplOpenGL3_Init("#version 130")) return std::unexpected(std::string("OpenGL 3 is not available"));
    backend_ready_ = true;
    return {};
  }

  // A renderer's first frame makes its objects, the font texture among them.
  void new_frame() override {
    font_texture_.around(*ImGui::GetIO().Fonts, [] { ImGui_ImplOpenGL3_NewFrame(); });
  }

  std::expected<void, std::string> present(ImDrawData* frame) override {
    glViewport(0, 0, static_cast<GLsizei>(width_), static_cast<GLsizei>(height_));
    glClearColor(244 / 255.0f, 246 / 255.0f, 249 / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(frame);
    if (!SwapBuffers(dc_)) return std::unexpected(std::string("SwapBuffers failed"));
    return {};
  }

  void fonts_changed() override {
    font_texture_.stale();
    font_texture_.around(*ImGui::GetIO().Fonts, [] {
      ImGui_ImplOpenGL3_DestroyFontsTexture();
      ImGui_ImplOpenGL3_CreateFontsTexture();
    });
  }

  void resize(unsigned width, unsigned height) override {
    width_ = width;
    height_ = height;
  }

 private:
  HWND window_;
  HDC dc_;
  HGLRC context_;
  WglEntries wgl_;
  bool backend_ready_ = false;
  FontTexture font_texture_;
  unsigned width_ = 1;
  unsigned height_ = 1;
};

}  // namespace

Made make_opengl(HWND window) {
  std::optional<WglEntries> wgl = load_wgl();
  if (!wgl) return std::unexpected(std::string("OpenGL is not available (no opengl32.dll in the system folder)"));
  HDC dc = GetDC(window);
  if (!dc) return std::unexpected(std::string("GetDC failed"));
  PIXELFORMATDESCRIPTOR format{};
  format.nSize = sizeof format;
  format.nVersion = 1;
  format.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
  format.iPixelType = PFD_TYPE_RGBA;
  format.cColorBits = 32;
  // A window takes its pixel format once: a renderer made again keeps the first one's.
  if (GetPixelFormat(dc) == 0) {
    const int chosen = ChoosePixelFormat(dc, &format);
    if (chosen == 0 || !SetPixelFormat(dc, chosen, &format)) {
      ReleaseDC(window, dc);
      return std::unexpected(std::string("no OpenGL pixel format for the window"));
    }
  }
  HGLRC context = wgl->create_context(dc);
  if (!context || !wgl->make_current(dc, context)) {
    if (context) wgl->delete_context(context);
    ReleaseDC(window, dc);
    return std::unexpected(std::string("couldn't create an OpenGL context"));
  }
  auto renderer = std::make_unique<OpenGlRenderer>(window, dc, context, *wgl);
  if (auto started = renderer->start(); !started) return std::unexpected(started.error());
  RECT client{};
  GetClientRect(window, &client);
  renderer->resize(static_cast<unsigned>(client.right), static_cast<unsigned>(client.bottom));
  return renderer;
}

}  // namespace ui::render
