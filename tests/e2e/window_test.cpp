// The host's real window under wine on the test X display: the renderer each QUORVANE_RENDERER value
// leads to, the panels' colours on the screen, and clicks through the window that reach the host.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "running_host.h"
#include "x_display.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::Box;
using e2e::find_window;
using e2e::Rgb;
using e2e::shell_output;

constexpr Rgb ACCENT{37, 99, 235};
constexpr Rgb WHITE{255, 255, 255};
constexpr Rgb PANEL{244, 246, 249};
constexpr Rgb BANNER_RED{185, 28, 28};
// The filled square of the copy symbol.
constexpr Rgb COPY_FILL{233, 236, 241};

Rgb pixel(const png::Image& image, int x, int y) {
  const std::uint8_t* p = image.rgb.data() + (static_cast<std::size_t>(y) * image.width + static_cast<std::size_t>(x)) * 3;
  return {p[0], p[1], p[2]};
}

// Every pixel of exactly this colour inside the box.
std::vector<std::pair<int, int>> pixels_of(const png::Image& image, const Box& box, Rgb colour) {
  std::vector<std::pair<int, int>> found;
  for (int y = std::max(box.top, 0); y < std::min<int>(box.bottom, static_cast<int>(image.height)); ++y)
    for (int x = std::max(box.left, 0); x < std::min<int>(box.right, static_cast<int>(image.width)); ++x)
      if (pixel(image, x, y) == colour) found.emplace_back(x, y);
  return found;
}

Box bounds(const std::vector<std::pair<int, int>>& points) {
  if (points.empty()) return {};
  Box box{points[0].first, points[0].second, points[0].first + 1, points[0].second + 1};
  for (auto [x, y] : points) {
    box.left = std::min(box.left, x);
    box.top = std::min(box.top, y);
    box.right = std::max(box.right, x + 1);
    box.bottom = std::max(box.bottom, y + 1);
  }
  return box;
}

// The part of the box that is on the screen.
Box on_screen(const png::Image& image, const Box& box) {
  return Box{std::max(box.left, 0), std::max(box.top, 0),
             std::min<int>(box.right, static_cast<int>(image.width)),
             std::min<int>(box.bottom, static_cast<int>(image.height))};
}

// The window's part of the screen, saved beside the tests' build for a person to look at.
void keep_screenshot(const png::Image& screen, const Box& window, const std::string& name) {
  const fs::path folder = fs::current_path() / "window-screenshots";
  fs::create_directories(folder);
  const Box part = on_screen(screen, window);
  png::Image image;
  image.width = static_cast<std::uint32_t>(std::max(part.right - part.left, 0));
  image.height = static_cast<std::uint32_t>(std::max(part.bottom - part.top, 0));
  for (int y = part.top; y < part.bottom; ++y)
    for (int x = part.left; x < part.right; ++x) {
      const Rgb p = pixel(screen, x, y);
      image.rgb.insert(image.rgb.end(), p.begin(), p.end());
    }
  if (auto saved = png::save((folder / (name + ".png")).string(), image); !saved)
    ADD_FAILURE() << "couldn't save the screenshot: " << saved.error().text;
}

// Waits until the window shows enough of every colour (in pixels), and gives that screen.
std::optional<png::Image> screen_showing(const Box& window, const std::vector<std::pair<Rgb, std::size_t>>& wanted,
                                         std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  png::Image screen;
  while (std::chrono::steady_clock::now() < deadline) {
    screen = e2e::grab_screen();
    bool all = !screen.rgb.empty();
    for (const auto& [colour, least] : wanted) all = all && pixels_of(screen, window, colour).size() >= least;
    if (all) return screen;
    std::this_thread::sleep_for(300ms);
  }
  // What the screen showed instead, colour by colour.
  std::string seen;
  for (const auto& [colour, least] : wanted) {
    seen += "\n  (" + std::to_string(colour[0]) + ", " + std::to_string(colour[1]) + ", " +
            std::to_string(colour[2]) + "): " + std::to_string(pixels_of(screen, window, colour).size()) +
            " pixels, " + std::to_string(least) + " wanted";
  }
  ADD_FAILURE() << "waited " << limit.count() << " s for the window's colours; the last screen showed"
                << (screen.rgb.empty() ? std::string(" nothing (no display)") : seen);
  return std::nullopt;
}

void click(const std::string& window_id, int x, int y) {
  // Without a window manager keys and clicks reach a wine window only once it has the focus.
  std::system(("xdotool windowfocus " + window_id + " >/dev/null 2>&1").c_str());
  std::system(("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " >/dev/null 2>&1").c_str());
  std::this_thread::sleep_for(200ms);
  std::system("xdotool click 1 >/dev/null 2>&1");
}

int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// Pixels drawn with (nearly) the full ink of the text colour: the core of the glyphs.
bool text_ink(Rgb p) {
  return std::abs(p[0] - 17) <= 40 && std::abs(p[1] - 24) <= 40 && std::abs(p[2] - 39) <= 40;
}

// Bands of consecutive rows holding text ink in the left part of the window (the buttons at the
// right end of the rows stay out), top to bottom.
std::vector<Box> text_bands(const png::Image& image, const Box& whole) {
  const Box window = on_screen(image, whole);
  std::vector<Box> bands;
  const int right = window.left + (window.right - window.left) * 6 / 10;
  for (int y = window.top; y < window.bottom; ++y) {
    int first = -1, last = -1;
    for (int x = window.left; x < right; ++x)
      if (text_ink(pixel(image, x, y))) {
        if (first < 0) first = x;
        last = x;
      }
    if (first < 0) continue;
    if (!bands.empty() && bands.back().bottom == y) {
      Box& band = bands.back();
      band.bottom = y + 1;
      band.left = std::min(band.left, first);
      band.right = std::max(band.right, last + 1);
    } else {
      bands.push_back(Box{first, y, last + 1, y + 1});
    }
  }
  return bands;
}

// The ID (32-point strong monospace) and the code (26-point monospace) are digits, whose height is
// about 0.63 of the size in pixels in the usual faces; the toolkit's own 13-pixel font would give
// the ID a quarter of that.
void expect_id_and_code_sizes(const png::Image& image, const Box& window, double pixels_per_point) {
  const auto bands = text_bands(image, window);
  ASSERT_FALSE(bands.empty()) << "no dark text in the window";
  const auto id = std::max_element(bands.begin(), bands.end(), [](const Box& a, const Box& b) {
    return a.bottom - a.top < b.bottom - b.top;
  });
  ASSERT_NE(id + 1, bands.end()) << "nothing under the ID";
  const Box code = *(id + 1);  // the next dark line down: the code (its title is muted, not dark)
  const double id_height = id->bottom - id->top, code_height = code.bottom - code.top;
  std::printf("digit heights: ID %.0f px, code %.0f px at %.2f pixels per point\n", id_height, code_height,
              pixels_per_point);
  EXPECT_GE(id_height, 0.5 * 32 * pixels_per_point);
  EXPECT_LE(id_height, 0.72 * 32 * pixels_per_point);
  EXPECT_GE(code_height, 0.5 * 26 * pixels_per_point);
  EXPECT_LE(code_height, 0.72 * 26 * pixels_per_point);
  EXPECT_GT(id->right - id->left, code.right - code.left) << "nine digits against six";
}

// The icons of the three cells of the bottom panel, each as the set of its dark pixels relative to
// its top-left corner. A glyph missing from every face would be drawn as one and the same fallback
// mark in all three.
std::vector<std::set<std::pair<int, int>>> control_icons(const png::Image& image, const Box& whole) {
  const Box window = on_screen(image, whole);
  // The cells lie under the central panel's last row of its grey.
  int panel_bottom = window.top;
  for (int y = window.top; y < window.bottom; ++y)
    if (pixels_of(image, Box{window.left, y, window.right, y + 1}, PANEL).size() * 2 >
        static_cast<std::size_t>(window.right - window.left))
      panel_bottom = y + 1;
  auto dark = [&](int x, int y) {
    const Rgb p = pixel(image, x, y);
    return std::max({p[0], p[1], p[2]}) < 200;  // text colours, not the fills, borders or the accent
  };
  std::vector<std::set<std::pair<int, int>>> icons;
  const int width = window.right - window.left;
  for (int cell = 0; cell < 3; ++cell) {
    const int left = window.left + width * cell / 3, right = window.left + width * (cell + 1) / 3;
    // The first rows with ink from the top are the icon's; the label follows after a gap.
    int top = -1, bottom = -1;
    for (int y = panel_bottom; y < window.bottom; ++y) {
      bool any = false;
      for (int x = left; x < right && !any; ++x) any = dark(x, y);
      if (any && top < 0) top = y;
      if (!any && top >= 0) {
        bottom = y;
        break;
      }
    }
    std::set<std::pair<int, int>> icon;
    if (top < 0 || bottom < 0) {
      icons.push_back(icon);
      continue;
    }
    int first_x = right;
    for (int y = top; y < bottom; ++y)
      for (int x = left; x < right; ++x)
        if (dark(x, y)) first_x = std::min(first_x, x);
    for (int y = top; y < bottom; ++y)
      for (int x = left; x < right; ++x)
        if (dark(x, y)) icon.emplace(x - first_x, y - top);
    icons.push_back(icon);
  }
  return icons;
}

void expect_distinct_icons(const png::Image& image, const Box& window, double pixels_per_point) {
  const auto icons = control_icons(image, window);
  ASSERT_EQ(icons.size(), 3u);
  for (const auto& icon : icons) {
    int height = 0;
    for (const auto& point : icon) height = std::max(height, point.second + 1);
    std::printf("icon: %zu pixels, %d high\n", icon.size(), height);
    EXPECT_GE(height, 6 * pixels_per_point) << "an 18-point icon";
  }
  for (int a = 0; a < 3; ++a)
    for (int b = a + 1; b < 3; ++b) {
      std::size_t shared = 0;
      for (const auto& point : icons[a]) shared += icons[b].count(point);
      const std::size_t either = icons[a].size() + icons[b].size() - shared;
      EXPECT_LT(static_cast<double>(shared), 0.8 * static_cast<double>(either))
          << "the icons of cells " << a << " and " << b << " are the same mark";
    }
}

// Clicks the one-time code's "new code" button where the screen shows it and expects the host to
// make a new code. The button sits left of the code's copy button, the lower of the two copy
// buttons; the click is given in pixels, which the window turns into its points.
void click_new_code(const e2e::RunningHost& host, const std::string& window_id, const png::Image& screen,
                    const Box& window, double pixels_per_point) {
  auto px = [&](double points) { return static_cast<int>(std::lround(points * pixels_per_point)); };
  const auto copy_marks = pixels_of(screen, window, COPY_FILL);
  ASSERT_FALSE(copy_marks.empty()) << "no copy buttons on the screen";
  const int lowest = bounds(copy_marks).bottom;
  std::vector<std::pair<int, int>> code_copy;
  for (auto point : copy_marks)
    if (point.second > lowest - px(20)) code_copy.push_back(point);
  const Box code_copy_mark = bounds(code_copy);
  // The mark is the lower right square of the symbol: the button's centre is 2 points up and left,
  // and the new-code button's centre 48 points (a button and the spacing) left of that.
  const int new_code_x = code_copy_mark.centre_x() - px(2) - px(48);
  const int new_code_y = code_copy_mark.centre_y() - px(2);
  const int codes_before = count_of(host.log(), "new one-time code made");
  click(window_id, new_code_x, new_code_y);
  EXPECT_TRUE(
      testenv::eventually([&] { return count_of(host.log(), "new one-time code made") > codes_before; }, 10s))
      << "the new-code button at " << pixels_per_point << " pixels per point did not reach the host\n"
      << host.log();
}

e2e::EnvChanges renderer(const char* value) { return {{"QUORVANE_RENDERER", std::string(value)}}; }

// A relaunched copy is started by wine outside the test's process group: when the test ends, every
// process whose environment names this test's data folder is ended too.
class CopiesEnded {
 public:
  explicit CopiesEnded(const e2e::RunningHost& host) : marker_("QUORVANE_DATA_DIR=" + e2e::wine_path(host.data())) {}
  CopiesEnded(const CopiesEnded&) = delete;
  CopiesEnded& operator=(const CopiesEnded&) = delete;
  ~CopiesEnded() {
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::string environment = testenv::read_bytes(entry.path() / "environ").value_or("");
      std::replace(environment.begin(), environment.end(), '\0', '\n');
      if ((environment + "\n").find(marker_ + "\n") != std::string::npos) ::kill(std::stoi(name), SIGKILL);
    }
  }

 private:
  std::string marker_;
};

}  // namespace

TEST(HostWindow, OpenGlWindowIsDrawnAndItsButtonsReachTheHost) {
  e2e::RunningHost host({.password = e2e::PASSWORD}, std::nullopt, renderer("opengl"));
  CopiesEnded copies(host);
  ASSERT_TRUE(host.running());
  EXPECT_TRUE(host.wait_for_log("INFO  [main] renderer: OpenGL", 10s)) << host.log();
  auto window = find_window(30s);
  ASSERT_TRUE(window) << "no window titled \"Quorvane Host\"\n" << host.log();
  auto [id, box] = *window;

  // The selected tab's accent line, the white tab row and cards, the grey central panel.
  auto home = screen_showing(box, {{ACCENT, 40}, {WHITE, 20000}, {PANEL, 20000}}, 30s);
  ASSERT_TRUE(home) << "the window was not drawn with the theme's colours";
  keep_screenshot(*home, box, "home-opengl");
  EXPECT_TRUE(pixels_of(*home, box, BANNER_RED).empty()) << "a sharing banner without viewers";
  expect_id_and_code_sizes(*home, box, 1.0);
  expect_distinct_icons(*home, box, 1.0);

  click_new_code(host, id, *home, box, 1.0);

  // With a viewer the red banner shows; its "Stop sharing" button ends every session.
  auto viewer = host.admit("Alex Morgan");
  ASSERT_TRUE(viewer);
  // A line from the viewer opens the chat: its bubble is drawn in (241,243,246).
  viewer->chat("Hello! I can see your screen now.");
  auto sharing = screen_showing(box, {{BANNER_RED, 2000}, {Rgb{241, 243, 246}, 3000}}, 15s);
  ASSERT_TRUE(sharing) << "no sharing banner and chat with a viewer connected";
  keep_screenshot(*sharing, box, "sharing-opengl");
  // The banner's rows are the ones mostly red (the viewer card's red icon is not one of them).
  std::vector<std::pair<int, int>> banner_rows;
  for (int y = box.top; y < box.bottom; ++y) {
    const auto red = pixels_of(*sharing, Box{box.left, y, box.right, y + 1}, BANNER_RED);
    if (red.size() * 2 > static_cast<std::size_t>(box.right - box.left)) banner_rows.insert(banner_rows.end(), red.begin(), red.end());
  }
  const Box banner = bounds(banner_rows);
  // The button is the widest white run inside the banner's rows, at the right.
  int best_left = -1, best_right = -1, best_y = -1;
  for (int y = banner.top; y < banner.bottom; ++y) {
    int run_left = -1;
    for (int x = banner.left; x <= banner.right; ++x) {
      const bool white = x < banner.right && pixel(*sharing, x, y) == WHITE;
      if (white && run_left < 0) run_left = x;
      if (!white && run_left >= 0) {
        if (x - run_left > best_right - best_left) best_left = run_left, best_right = x, best_y = y;
        run_left = -1;
      }
    }
  }
  ASSERT_GE(best_right - best_left, 60) << "no \"Stop sharing\" button in the banner";
  click(id, (best_left + best_right) / 2, best_y);
  EXPECT_TRUE(host.wait_for_log("host disconnects all viewers", 10s)) << host.log();
  EXPECT_TRUE(viewer->wait_ended(10s)) << "the viewer stayed connected after \"Stop sharing\"";
}

// The person at the computer closes the window while a viewer is connected: the viewer is told the
// session ended, as "End all" tells it, before the process ends.
TEST(HostWindow, ClosingTheWindowTellsTheViewerBeforeTheProcessEnds) {
  e2e::RunningHost host({.password = e2e::PASSWORD}, std::nullopt, renderer("opengl"));
  CopiesEnded copies(host);
  ASSERT_TRUE(host.running());
  auto window = find_window(30s);
  ASSERT_TRUE(window) << "no window titled \"Quorvane Host\"\n" << host.log();
  auto viewer = host.admit("Alex Morgan");
  ASSERT_TRUE(viewer);

  // Without a window manager a key reaches a wine window only once it has the focus.
  const std::string id = window->first;
  std::system(("xdotool windowfocus " + id + " >/dev/null 2>&1").c_str());
  std::system(("xdotool key --window " + id + " alt+F4 >/dev/null 2>&1").c_str());
  EXPECT_TRUE(host.wait_for_log("window closed, exiting", 30s)) << host.log();
  auto told = viewer->wait_for<Message::Disconnect>(30s);
  ASSERT_TRUE(told) << host.log();
  EXPECT_EQ(told->reason, "The host ended the session.");
  EXPECT_TRUE(host.wait_for_log("host disconnects all viewers and admits no more (window closed)", 10s));
  EXPECT_TRUE(testenv::eventually([&] { return !host.running(); }, 30s)) << "the process outlived its window";
  EXPECT_EQ(host.log().find("did not end in time"), std::string::npos) << host.log();
}

TEST(HostWindow, SoftwareRendererUsesTheCpuVulkanAdapter) {
  e2e::RunningHost host({.password = e2e::PASSWORD}, std::nullopt, renderer("software"));
  CopiesEnded copies(host);
  ASSERT_TRUE(host.running());
  EXPECT_TRUE(host.wait_for_log("INFO  [main] renderer: DirectX 12, software only", 10s)) << host.log();
  ASSERT_TRUE(host.wait_for_log("using graphics adapter: ", 30s)) << host.log();
  const std::string log = host.log();
  EXPECT_NE(log.find("graphics adapter found: "), std::string::npos) << log;
  EXPECT_NE(log.find(" (Cpu, Vulkan)\n"), std::string::npos) << log;
  const auto used = log.substr(log.find("using graphics adapter: "));
  EXPECT_NE(used.substr(0, used.find('\n')).find("(Cpu, Vulkan)"), std::string::npos) << used;
  EXPECT_EQ(log.find("window failed"), std::string::npos) << log;
  auto window = find_window(30s);
  ASSERT_TRUE(window) << host.log();
  auto screen = screen_showing(window->second, {{ACCENT, 40}, {WHITE, 20000}, {PANEL, 20000}}, 30s);
  ASSERT_TRUE(screen) << "the Vulkan window was not drawn\n" << host.log();
  keep_screenshot(*screen, window->second, "home-software-vulkan");
}

TEST(HostWindow, DefaultRendererTriesDirect3D12AndEndsWithAWindow) {
  e2e::RunningHost host({.password = e2e::PASSWORD}, std::nullopt, {{"QUORVANE_RENDERER", std::nullopt}});
  CopiesEnded copies(host);
  ASSERT_TRUE(host.running());
  EXPECT_TRUE(host.wait_for_log("INFO  [main] renderer: DirectX 12\n", 10s)) << host.log();
  // A process that wine ended logs nothing more (a relaunched copy would): no need to wait the
  // whole minute for its window.
  auto ended_in_swap_chain = [&] { return !host.running() && host.log().ends_with(", Dx12)\n"); };
  std::optional<std::pair<std::string, Box>> window;
  for (auto deadline = std::chrono::steady_clock::now() + 60s; !window && std::chrono::steady_clock::now() < deadline;) {
    window = find_window(1s);
    if (!window && ended_in_swap_chain()) {
      std::this_thread::sleep_for(3s);
      if (ended_in_swap_chain()) break;
    }
  }
  if (!window && ended_in_swap_chain()) {
    // Seen on this wine: its Direct3D 12 swap chain over Vulkan can abort the whole process inside
    // winevulkan (an assertion in its loader thunks), which no program can catch. Its C runtime
    // says so first ("Assertion failed: ..., file ../wine/dlls/winevulkan/loader_thunks.c, ...");
    // an end without those words is the host's own fault.
    const std::string said = host.output();
    if (said.find("Assertion failed: ") != std::string::npos && said.find("winevulkan") != std::string::npos)
      GTEST_SKIP() << "wine ended the process while making the Direct3D 12 swap chain\n" << host.log() << said;
    FAIL() << "the host ended after its Direct3D 12 adapter, and not by wine's abort\n"
           << host.log() << "wine's output:\n" << said;
  }
  ASSERT_TRUE(window) << host.log();
  auto screen = screen_showing(window->second, {{ACCENT, 40}, {WHITE, 20000}, {PANEL, 20000}}, 30s);
  ASSERT_TRUE(screen) << "no window was drawn\n" << host.log();
  keep_screenshot(*screen, window->second, "home-default");
  const std::string log = host.log();
  // On wine the Direct3D 12 adapter runs over vkd3d: it draws, or the chain goes on with "software".
  const bool direct3d = log.find(", Dx12)\n") != std::string::npos && log.find("window failed") == std::string::npos;
  const bool relaunched = log.find("restarting with renderer 'software'") != std::string::npos;
  EXPECT_TRUE(direct3d || relaunched) << log;
  std::printf("default renderer: %s\n", direct3d ? "Direct3D 12" : "relaunched with software");
}

// Without any Vulkan driver neither GPU renderer finds an adapter: the chain ends with OpenGL, and
// every process that gave up its window gave up its rendezvous connection too.
TEST(HostWindow, WithoutVulkanTheChainEndsWithOpenGlAndOneHostOnline) {
  e2e::RunningHost host({.password = e2e::PASSWORD}, std::nullopt,
                        {{"QUORVANE_RENDERER", std::nullopt}, {"VK_ICD_FILENAMES", "/nonexistent/quorvane-icd.json"}});
  CopiesEnded copies(host);
  ASSERT_TRUE(host.running());
  ASSERT_TRUE(host.wait_for_log("INFO  [main] renderer: OpenGL", 60s)) << host.log();
  const std::string log = host.log();
  EXPECT_NE(log.find("restarting with renderer 'software'"), std::string::npos) << log;
  EXPECT_NE(log.find("restarting with renderer 'opengl'"), std::string::npos) << log;
  auto window = find_window(30s);
  ASSERT_TRUE(window) << host.log();
  ASSERT_TRUE(screen_showing(window->second, {{ACCENT, 40}, {WHITE, 20000}}, 30s)) << host.log();
  // The last copy is the one host with this ID: the processes before it closed their connections
  // to the rendezvous server.
  auto host_connections = [&] { return host.server().host_connections(host.device_id()); };
  EXPECT_TRUE(testenv::eventually([&] { return host_connections() == 1; }, 15s))
      << host_connections() << " connections to the rendezvous server\n" << host.log();
  auto viewer = host.admit();
  ASSERT_TRUE(viewer);
  auto sharing = screen_showing(window->second, {{BANNER_RED, 2000}}, 15s);
  EXPECT_TRUE(sharing) << "the viewer was admitted by a process without a window\n" << host.log();
}

namespace {

// A screen taller than the shared one (a window 1140 pixels high does not fit on 1080), with a wine
// prefix of its own at this system DPI, made by the scripts' own library. While it lives, this
// process's X calls and xdotool go to it; the host gets it through env().
//
// A keeper script starts the screen and the prefix's wineserver and stops them, and with the
// wineserver every wine process of the prefix (the host too), once its standard input reaches its
// end: when this object dies, or when this process dies however it ends (a time limit's kill, a
// sanitizer's abort). It is nobody's child here, so a kill of this process's tree leaves it to clean up.
class OwnScreen {
 public:
  OwnScreen(const std::string& size, int dpi) {
    const std::string script =
        "source '" QUORVANE_SOURCE_DIR "/scripts/lib/wine-env.sh' || exit 1\n"
        "prefix='" + prefix_.utf8() + "'\n"
        "trap 'wine_env_stop; rm -rf \"$prefix\"' EXIT\n"
        "trap 'exit 1' TERM INT HUP\n"
        "QUORVANE_OWN_DISPLAY=1 QUORVANE_SCREEN=" + size + " wine_env_start \"$prefix\" >/dev/null 2>&1 || exit 1\n"
        "wine reg add 'HKCU\\Control Panel\\Desktop' /v LogPixels /t REG_DWORD /d " + std::to_string(dpi) +
        " /f >/dev/null 2>&1 || exit 1\n"
        "echo \"$DISPLAY\"\n"
        "while read -r _; do :; done\n";
    int lifeline[2], out[2];
    if (pipe2(lifeline, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "no pipes for the screen's keeper";
      return;
    }
    const pid_t child = fork();
    if (child == 0) {
      // The keeper is the grandchild, left to init once the child ends.
      if (fork() != 0) _exit(0);
      setsid();
      const int devnull = open("/dev/null", O_WRONLY);
      dup2(lifeline[0], 0);
      dup2(out[1], 1);
      dup2(devnull, 2);
      close_range(3, ~0U, 0);
      execl("/bin/bash", "bash", "-c", script.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(lifeline[0]);
    close(out[1]);
    lifeline_ = lifeline[1];
    out_ = out[0];
    if (child > 0) waitpid(child, nullptr, 0);
    // A fresh prefix on a busy machine takes its time.
    display_ = read_line(300s);
    EXPECT_FALSE(display_.empty()) << "no screen of its own";
    if (const char* shared = std::getenv("DISPLAY")) shared_display_ = shared;
    if (!display_.empty()) setenv("DISPLAY", display_.c_str(), 1);
  }
  OwnScreen(const OwnScreen&) = delete;
  OwnScreen& operator=(const OwnScreen&) = delete;
  ~OwnScreen() {
    if (shared_display_) setenv("DISPLAY", shared_display_->c_str(), 1);
    // The keeper stops everything and then ends, which closes its output.
    if (lifeline_ >= 0) close(lifeline_);
    if (out_ >= 0) {
      read_line(60s);
      close(out_);
    }
  }

  e2e::EnvChanges env() const { return {{"DISPLAY", display_}, {"WINEPREFIX", prefix_.utf8()}}; }

 private:
  // The keeper's next line; empty at its end or after the limit.
  std::string read_line(std::chrono::seconds limit) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd fd{out_, POLLIN, 0};
      if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0) return "";
      char c;
      if (read(out_, &c, 1) != 1) return "";
      if (c == '\n') return line;
      line += c;
    }
  }

  testenv::TempFolder prefix_;
  int lifeline_ = -1, out_ = -1;
  std::string display_;
  std::optional<std::string> shared_display_;
};

}  // namespace

// On a screen at 150 % the window is 440 x 760 points in 660 x 1140 pixels, and everything in it
// is drawn half as large again.
TEST(HostWindow, At144DpiTheWindowAndItsContentsAreHalfAsLargeAgain) {
  OwnScreen screen("1920x1440x24", 144);
  e2e::EnvChanges env = screen.env();
  env.emplace_back("QUORVANE_RENDERER", "opengl");
  e2e::RunningHost host({.password = e2e::PASSWORD}, std::nullopt, env);
  CopiesEnded copies(host);
  ASSERT_TRUE(host.running());
  auto window = find_window(60s);
  ASSERT_TRUE(window) << host.log();
  const Box box = window->second;
  EXPECT_EQ(box.right - box.left, 660);
  EXPECT_EQ(box.bottom - box.top, 1140);
  auto home = screen_showing(box, {{ACCENT, 60}, {WHITE, 40000}, {PANEL, 40000}}, 30s);
  ASSERT_TRUE(home) << "the window was not drawn\n" << host.log();
  keep_screenshot(*home, box, "home-144dpi");
  expect_id_and_code_sizes(*home, box, 1.5);
  expect_distinct_icons(*home, box, 1.5);
  // The mouse too goes from pixels to points: a click lands on the button drawn under it.
  click_new_code(host, window->first, *home, box, 1.5);
}

namespace {

// Whether a visible window of exactly this title is on the display now.
bool window_titled(const std::string& title) {
  return !shell_output("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null").empty();
}

}  // namespace

// When not even OpenGL opens the window, the box that says so waits for the person at the computer:
// nothing left over from the failed window ends it.
TEST(HostWindow, TheBoxAfterAFailedStartStaysOnTheScreen) {
  // Mesa then offers OpenGL 2.0 only, which the OpenGL 3 renderer cannot start on.
  e2e::RunningHost host({.password = e2e::PASSWORD}, std::nullopt,
                        {{"QUORVANE_RENDERER", "opengl"}, {"MESA_GL_VERSION_OVERRIDE", "2.0"}});
  CopiesEnded copies(host);
  ASSERT_TRUE(host.running());
  ASSERT_TRUE(host.wait_for_log("INFO  [main] window failed to open: ", 30s)) << host.log();
  EXPECT_EQ(host.log().find("restarting with renderer"), std::string::npos) << "OpenGL is the end of the chain";
  ASSERT_TRUE(testenv::eventually([] { return window_titled("Quorvane"); }, 15s)) << "no box titled \"Quorvane\"";
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(window_titled("Quorvane")) << "the box closed by itself";
  EXPECT_TRUE(host.running()) << "the program ended while its box should be waiting";
}

// A Windows without Direct3D 12 still starts the program: the GPU renderer finds Vulkan's adapters
// alone and opens the window on one.
TEST(HostWindow, WithoutDirect3D12TheProgramStartsAndDrawsWithVulkan) {
  e2e::RunningHost host({.password = e2e::PASSWORD}, std::nullopt,
                        {{"QUORVANE_RENDERER", std::nullopt}, {"WINEDLLOVERRIDES", "mscoree,mshtml=;d3d12,dxgi=d"}});
  CopiesEnded copies(host);
  ASSERT_TRUE(host.running());
  ASSERT_TRUE(host.wait_for_log("using graphics adapter: ", 30s)) << host.log();
  const std::string log = host.log();
  EXPECT_EQ(log.find(", Dx12)"), std::string::npos) << log;
  EXPECT_EQ(log.find("window failed"), std::string::npos) << log;
  auto window = find_window(30s);
  ASSERT_TRUE(window) << host.log();
  ASSERT_TRUE(screen_showing(window->second, {{ACCENT, 40}, {WHITE, 20000}, {PANEL, 20000}}, 30s)) << host.log();
}
