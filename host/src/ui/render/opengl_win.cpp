// OpenGL through WGL: the last renderer of the chain, there where Direct3D 12 and Vulkan are not.
#include <windows.h>

#include "imgui_impl_opengl3.h"
// The toolkit's own loader: its functions are there once the back end has started.
#include "imgui_impl_opengl3_loader.h"
#include "ui/fonts.h"
#include "ui/render/renderer_win.h"

namespace ui::render {
namespace {

class OpenGlRenderer final : public FrameRenderer {
 public:
  OpenGlRenderer(HWND window, HDC dc, HGLRC context) : window_(window), dc_(dc), context_(context) {}
  OpenGlRenderer(const OpenGlRenderer&) = delete;
  OpenGlRenderer& operator=(const OpenGlRenderer&) = delete;
  ~OpenGlRenderer() override {
    if (backend_ready_) ImGui_ImplOpenGL3_Shutdown();
    wglMakeCurrent(nullptr, nullptr);
    wglDeleteContext(context_);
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
  bool backend_ready_ = false;
  FontTexture font_texture_;
  unsigned width_ = 1;
  unsigned height_ = 1;
};

}  // namespace

Made make_opengl(HWND window) {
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
  HGLRC context = wglCreateContext(dc);
  if (!context || !wglMakeCurrent(dc, context)) {
    if (context) wglDeleteContext(context);
    ReleaseDC(window, dc);
    return std::unexpected(std::string("couldn't create an OpenGL context"));
  }
  auto renderer = std::make_unique<OpenGlRenderer>(window, dc, context);
  if (auto started = renderer->start(); !started) return std::unexpected(started.error());
  RECT client{};
  GetClientRect(window, &client);
  renderer->resize(static_cast<unsigned>(client.right), static_cast<unsigned>(client.bottom));
  return renderer;
}

}  // namespace ui::render
