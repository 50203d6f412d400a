// The Win32 window around the toolkit: its size limits and scale at the DPI of the screen it is on,
// the message loop that draws on input, on a repaint request and at the frame's deadline, and the
// relaunch of the program.
#include <windows.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "sync/guarded.h"
#include "imgui.h"
#include "imgui_impl_win32.h"
#include "platform/env.h"
#include "platform/handle_win.h"
#include "platform/os_error.h"
#include "platform/own_path_win.h"
#include "platform/system_library_win.h"
#include "platform/wide_win.h"
#include "ui/frame.h"
#include "ui/command_line_args.h"
#include "ui/render/renderer_win.h"
#include "ui/renderer_recovery.h"
#include "ui/dpi_scale.h"
#include "ui/shell.h"
#include "ui/system_fonts.h"
#include "ui/widgets.h"
#include "ui/window.h"
#include "ui/window_win.h"

// The toolkit's header leaves this declaration to its users.
extern IMGUI_IMPL_API LRESULT ImGui_ImplWin32_WndProcHandler(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

namespace ui {
namespace {

using Clock = std::chrono::steady_clock;

constexpr wchar_t CLASS_NAME[] = L"QuorvaneHostWindow";
constexpr UINT WM_REPAINT = WM_APP + 1;
constexpr DWORD STYLE = WS_OVERLAPPEDWINDOW;
constexpr int INNER_WIDTH = 440;
constexpr int INNER_HEIGHT = 760;
constexpr int MIN_INNER_WIDTH = 400;
constexpr int MIN_INNER_HEIGHT = 600;
// The toolkit settles hover and press states one frame after the input that caused them.
constexpr std::chrono::milliseconds AFTER_INPUT{30};

// Any thread may ask for a frame; once the window is gone, asking does nothing.
class Waker final : public RepaintTarget {
 public:
  void attach(HWND window) { *window_.lock() = window; }
  void wake() override {
    auto window = window_.lock();
    if (*window) PostMessageW(*window, WM_REPAINT, 0, 0);
  }

 private:
  Guarded<HWND> window_{nullptr};
};

// The per-screen DPI calls came with Windows 10 1607. Before it the process is aware of the
// system's DPI only, which the older calls give.
struct DpiCalls {
  decltype(&AdjustWindowRectExForDpi) adjust_rect =
      system_library::function<decltype(AdjustWindowRectExForDpi)>(L"user32.dll", "AdjustWindowRectExForDpi");
  decltype(&GetDpiForWindow) for_window =
      system_library::function<decltype(GetDpiForWindow)>(L"user32.dll", "GetDpiForWindow");
  decltype(&GetDpiForSystem) for_system =
      system_library::function<decltype(GetDpiForSystem)>(L"user32.dll", "GetDpiForSystem");
};

const DpiCalls& dpi_calls() {
  static const DpiCalls calls;
  return calls;
}

// The outer size of a window whose client area is this many points, at the DPI of its screen.
SIZE outer_size(int width, int height, UINT dpi) {
  RECT rect{0, 0, MulDiv(width, static_cast<int>(dpi), 96), MulDiv(height, static_cast<int>(dpi), 96)};
  if (dpi_calls().adjust_rect)
    dpi_calls().adjust_rect(&rect, STYLE, FALSE, 0, dpi);
  else
    AdjustWindowRectEx(&rect, STYLE, FALSE, 0);
  return {rect.right - rect.left, rect.bottom - rect.top};
}

// The DPI of the device context's screen, or the usual 96 when it cannot be read.
UINT dpi_from_caps(HWND window) {
  HDC dc = GetDC(window);
  if (!dc) return USER_DEFAULT_SCREEN_DPI;
  const int dpi = GetDeviceCaps(dc, LOGPIXELSX);
  ReleaseDC(window, dc);
  return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

UINT dpi_of(HWND window) {
  if (!dpi_calls().for_window) return dpi_from_caps(window);
  const UINT dpi = dpi_calls().for_window(window);
  return dpi != 0 ? dpi : USER_DEFAULT_SCREEN_DPI;
}

UINT system_dpi() { return dpi_calls().for_system ? dpi_calls().for_system() : dpi_from_caps(nullptr); }

bool is_button_message(UINT message) {
  return message == WM_LBUTTONDOWN || message == WM_LBUTTONUP || message == WM_RBUTTONDOWN ||
         message == WM_RBUTTONUP || message == WM_MBUTTONDOWN || message == WM_MBUTTONUP ||
         message == WM_LBUTTONDBLCLK;
}

class HostWindow final : public WindowShell {
 public:
  HostWindow(HostBackend backend, Renderer renderer, bool start_minimized, RendererMaker make,
             HandOver hand_over)
      : backend_(std::move(backend)),
        renderer_choice_(renderer),
        start_minimized_(start_minimized),
        make_(std::move(make)),
        hand_over_(std::move(hand_over)) {}
  HostWindow(const HostWindow&) = delete;
  HostWindow& operator=(const HostWindow&) = delete;
  ~HostWindow() override {
    waker_->attach(nullptr);
    app_.reset();
    renderer_.reset();
    if (toolkit_) {
      if (platform_ready_) ImGui_ImplWin32_Shutdown();
      ImGui::DestroyContext(toolkit_);
    }
    if (window_) DestroyWindow(window_);
  }

  std::expected<void, std::string> run() {
    if (auto opened = open(); !opened) return opened;
    return loop();
  }

  void set_title(const std::string& title) override { SetWindowTextW(window_, wide::to_utf16(title).c_str()); }

  void request_attention() override {
    FLASHWINFO flash{};
    flash.cbSize = sizeof flash;
    flash.hwnd = window_;
    flash.dwFlags = FLASHW_TRAY | FLASHW_TIMERNOFG;
    FlashWindowEx(&flash);
  }

  void repaint_after(std::chrono::milliseconds delay) override {
    deadline_ = std::min(deadline_, Clock::now() + delay);
  }

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<HostWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self && self->platform_ready_ && ImGui_ImplWin32_WndProcHandler(window, message, wparam, lparam)) return 1;
    switch (message) {
      case WM_GETMINMAXINFO: {
        const SIZE least = outer_size(MIN_INNER_WIDTH, MIN_INNER_HEIGHT, dpi_of(window));
        auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
        limits->ptMinTrackSize = {least.cx, least.cy};
        return 0;
      }
      case WM_SIZE:
        if (self && self->renderer_ && wparam != SIZE_MINIMIZED && LOWORD(lparam) > 0 && HIWORD(lparam) > 0) {
          self->renderer_->resize(LOWORD(lparam), HIWORD(lparam));
        }
        return 0;
      case WM_DPICHANGED: {
        // Moved to a screen of another scale: the system's rectangle keeps the size in points, and
        // the next frame is drawn with fonts made for the new scale.
        if (self) self->dpi_ = HIWORD(wparam);
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
      }
      case WM_DESTROY:
        // No quit message: the loop ends when it sees the window gone. A quit message left in the
        // queue would also end the next message box at once, the one that says the window failed.
        if (self) self->window_ = nullptr;
        return 0;
      default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
  }

  std::expected<void, std::string> open() {
    HINSTANCE module = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    // OpenGL wants the device context to stay the window's own.
    window_class.style = CS_OWNDC;
    window_class.lpfnWndProc = &procedure;
    window_class.hInstance = module;
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.lpszClassName = CLASS_NAME;
    if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      return std::unexpected("couldn't register the window class: " + os_error::text(GetLastError()));
    }
    const SIZE first = outer_size(INNER_WIDTH, INNER_HEIGHT, system_dpi());
    window_ = CreateWindowExW(0, CLASS_NAME, L"Quorvane Host", STYLE, CW_USEDEFAULT, CW_USEDEFAULT, first.cx,
                              first.cy, nullptr, nullptr, module, nullptr);
    if (!window_) return std::unexpected("couldn't create the window: " + os_error::text(GetLastError()));
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // The screen the window opened on may have another scale than the system's.
    dpi_ = dpi_of(window_);
    const SIZE size = outer_size(INNER_WIDTH, INNER_HEIGHT, dpi_);
    if (size.cx != first.cx || size.cy != first.cy)
      SetWindowPos(window_, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);

    IMGUI_CHECKVERSION();
    toolkit_ = ImGui::CreateContext();
    // The toolkit's layout memory is not kept between runs (no imgui.ini beside the program).
    ImGui::GetIO().IniFilename = nullptr;
    platform_ready_ = ImGui_ImplWin32_Init(window_);
    if (!platform_ready_) return std::unexpected(std::string("the toolkit's Win32 back end did not start"));

    render::Made made = make_(window_, renderer_choice_);
    if (!made) return std::unexpected(made.error());
    renderer_ = std::move(*made);

    waker_->attach(window_);
    bool minimize = false;
    app_ = create_app(CreationContext{
        .backend = backend_,
        .repaint = waker_,
        .start_minimized = start_minimized_,
        .minimize = [&minimize] { minimize = true; },
        .faces = choose_faces(*system_fonts()),
        .scale = dpi_scale(dpi_),
        .hand_over = hand_over_,
    });
    ShowWindow(window_, minimize ? SW_SHOWMINNOACTIVE : SW_SHOWNORMAL);
    UpdateWindow(window_);
    return {};
  }

  std::expected<void, std::string> draw() {
    deadline_ = Clock::time_point::max();
    ImGuiIO& io = ImGui::GetIO();
    const float scale = dpi_scale(dpi_);
    if (app_->fonts.scale != scale) {
      app_->fonts = load_fonts(io, app_->fonts.faces, scale);
      renderer_->fonts_changed();
    }
    renderer_->new_frame();
    ImGui_ImplWin32_NewFrame();
    // The panels lay the window out in points; the Win32 back end measured it in pixels.
    io.DisplaySize = ImVec2(io.DisplaySize.x / scale, io.DisplaySize.y / scale);
    if (ImGui::IsMousePosValid(&io.MousePos))
      io.MousePos = ImVec2(io.MousePos.x / scale, io.MousePos.y / scale);
    ImGui::NewFrame();
    draw_frame(*app_, *this);
    ImGui::Render();
    // Minimized, the frame still runs (title, attention, chat) but there is nothing to show. A
    // message box of the frame may have seen the window closed.
    if (!window_ || IsIconic(window_)) return {};
    ImDrawData* frame = ImGui::GetDrawData();
    frame_to_pixels(*frame, scale, io.Fonts->TexUvWhitePixel);
    return recovery_.presented(renderer_->present(frame));
  }

  // The old renderer lets go of the window (its swap chain, its surface) before the new one is made.
  std::expected<void, std::string> remake_renderer() {
    renderer_.reset();
    render::Made made = make_(window_, renderer_choice_);
    if (!made) return std::unexpected(made.error());
    renderer_ = std::move(*made);
    repaint_after(std::chrono::milliseconds(0));
    return {};
  }

  std::expected<void, std::string> loop() {
    bool due = true;
    for (;;) {
      if (due || Clock::now() >= deadline_) {
        if (auto drawn = draw(); !drawn) return drawn;
        if (!window_) return {};
        due = false;
      }
      DWORD wait = INFINITE;
      if (deadline_ != Clock::time_point::max()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
        wait = static_cast<DWORD>(std::max<long long>(left, 0));
      }
      MsgWaitForMultipleObjectsEx(0, nullptr, wait, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) return {};
        TranslateMessage(&message);
        DispatchMessageW(&message);
        if (!window_) return {};
        due = true;
        if (message.message != WM_REPAINT) repaint_after(AFTER_INPUT);
        // A press and its release in one frame would be no click at all to the toolkit.
        if (is_button_message(message.message)) break;
      }
    }
  }

  HostBackend backend_;
  Renderer renderer_choice_;
  bool start_minimized_;
  RendererMaker make_;
  HandOver hand_over_;
  HWND window_ = nullptr;
  ImGuiContext* toolkit_ = nullptr;
  bool platform_ready_ = false;
  UINT dpi_ = USER_DEFAULT_SCREEN_DPI;
  std::unique_ptr<render::FrameRenderer> renderer_;
  RendererRecovery recovery_{[this] { return remake_renderer(); }};
  std::shared_ptr<Waker> waker_ = std::make_shared<Waker>();
  std::unique_ptr<HostApp> app_;
  Clock::time_point deadline_ = Clock::time_point::max();
};

std::optional<int> start_copy_and_wait(std::string_view renderer_value) {
  auto own = program::own_path();
  if (!own) return std::nullopt;
  const std::wstring& program = *own;
  // The copy inherits this environment, which ends with this process anyway.
  if (!env::set(RENDERER_VARIABLE, renderer_value)) return std::nullopt;
  std::wstring command = L"\"" + program + L"\"";
  const std::wstring_view arguments = command_line_arguments(GetCommandLineW());
  if (!arguments.empty()) command += L" " + std::wstring(arguments);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &started)) {
    return std::nullopt;
  }
  UniqueHandle process(started.hProcess);
  UniqueHandle thread(started.hThread);
  WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 0;
  if (!GetExitCodeProcess(process.get(), &code)) return std::nullopt;
  return static_cast<int>(code);
}

}  // namespace

render::Made make_renderer(HWND window, Renderer renderer) {
  return renderer == Renderer::OpenGL ? render::make_opengl(window)
                                      : render::make_gpu(window, renderer == Renderer::GpuSoftware);
}

std::expected<void, std::string> run_host_window(HostBackend backend, Renderer renderer, bool start_minimized,
                                                 const RendererMaker& make, const HandOver& hand_over) {
  HostWindow window(std::move(backend), renderer, start_minimized, make, hand_over);
  return window.run();
}

WindowSystem system_window(HostBackend backend, HandOver hand_over) {
  return WindowSystem{
      .open = [backend, hand_over](Renderer renderer, bool start_minimized) {
        return run_host_window(backend, renderer, start_minimized, &make_renderer, hand_over);
      },
      .relaunch = &start_copy_and_wait,
      .message_box = [](const std::string& text) { show_message_box(text); },
  };
}

void end_process(int exit_code) { ExitProcess(static_cast<UINT>(exit_code)); }

bool bring_forward_window() {
  HWND window = FindWindowW(CLASS_NAME, nullptr);
  if (!window) return false;
  if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
  // Allowed: the person just started this process, so it may pass the foreground on.
  SetForegroundWindow(window);
  return true;
}

}  // namespace ui
