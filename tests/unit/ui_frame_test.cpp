// The window's frame, run headless: views go in through the IPC client's slot, commands come out
// as the lines the client writes, and what the frame drew is read from the toolkit's text log.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "headless_ui.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "ipc/client.h"
#include "loopback_pair.h"
#include "state/state.h"
#include "ui/app.h"
#include "ui/frame.h"
#include "ui/panels/panels.h"
#include "ui/theme.h"
#include "ui/widgets.h"
#include "viewjson/viewjson.h"

using namespace std::chrono_literals;

namespace {

constexpr const char* SHARED_TITLE = "\u25CF Screen shared \u2013 Quorvane Host";
// Index under which the fixture maps ImGuiKey_Enter in io.KeyMap; press_enter sets KeysDown at
// this same index, so the two must stay equal.
constexpr int ENTER_KEY = 13;

// Records what the frame asks of the window: each title in order, how many attention requests, and
// every repaint delay. Tests that step through states reset attention themselves.
class RecordingShell : public ui::WindowShell {
 public:
  std::vector<std::string> titles;
  int attention = 0;
  std::vector<std::chrono::milliseconds> repaints;
  void set_title(const std::string& title) override { titles.push_back(title); }
  void request_attention() override { ++attention; }
  void repaint_after(std::chrono::milliseconds delay) override { repaints.push_back(delay); }
};

// A viewer with a fixed address. Tests give each viewer its own id because a viewer's row is
// reached by hashing that id, as the disconnect test does with 7.
ViewerView viewer(std::uint32_t id, std::string name = "Ann") {
  ViewerView v;
  v.id = id;
  v.name = std::move(name);
  v.addr = "10.0.0.1";
  return v;
}

// mine picks the author "Me" or "Ann" and sets the last field, the flag the chat auto-open cases
// vary.
ChatLine line(bool mine, std::string text = "hello") {
  return ChatLine{"10:00", mine ? "Me" : "Ann", text, mine};
}

// Each test gets its own ImGui context and a loopback socket pair. The IPC client writes commands
// into one end and sent() reads them from the other. show() fills the client's view slot, which
// the next frame() takes.
class FrameTest : public testing::Test {
 protected:
  FrameTest() {
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // No ini file, so no window layout is read from or written to disk between tests.
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(900.0f, 1600.0f);
    io.DeltaTime = 1.0f / 60.0f;
    // Legacy key mapping: holding KeysDown[ENTER_KEY] reads as Enter to text fields.
    io.KeyMap[ImGuiKey_Enter] = ENTER_KEY;
    // The clipboard setter appends to clipboard. The frame's text log and the app's copy buttons
    // both land there; frame() takes back the log's entry.
    io.ClipboardUserData = &clipboard;
    io.SetClipboardTextFn = [](void* user, const char* text) {
      static_cast<std::vector<std::string>*>(user)->push_back(text);
    };
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    // Builds the font atlas, which NewFrame needs before the first frame.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    // Thin lines as geometry, for headless_ui::shapes.
    ImGui::GetStyle().AntiAliasedLinesUseTex = false;

    auto sockets = loopback_pair::make_pair();
    // Failing to get a socket pair fails the fixture itself, before any test body runs.
    if (!sockets) throw std::runtime_error(sockets.error().text);
    // The second socket is the reading end. The short read timeout makes an idle socket end
    // sent()'s loop after a brief wait.
    commands_ = std::move(sockets->second);
    (void)commands_.set_read_timeout(20ms);
    *client_->writer.lock() = std::move(sockets->first);
    // The frame takes views from client_ and writes commands through its writer.
    app.backend.value = HostBackend::Ipc{client_};
  }
  ~FrameTest() override { ImGui::DestroyContext(context_); }

  // Replaces the view slot under its lock; the next frame() draws it.
  void show(HostView view) { *client_->view.lock() = std::move(view); }

  // One frame; returns the text it drew. The toolkit's text log ends with the window and hands its
  // text to the clipboard, where the test collects it.
  std::string frame() {
    ImGui::NewFrame();
    ImGui::LogToClipboard();
    // The log's entry is spotted by the clipboard growing during the frame; a frame that logged
    // nothing returns an empty string.
    const std::size_t before = clipboard.size();
    ui::draw_frame(app, shell);
    ImGui::Render();
    if (clipboard.size() == before) return {};
    // The log is finished when the window ends, after anything the frame copied, so its entry is
    // the last one. Popping it leaves only the app's copies in clipboard.
    std::string drawn = clipboard.back();
    clipboard.pop_back();
    return drawn;
  }

  // The commands written since the last call.
  std::vector<UiCommand> sent() {
    std::string bytes;
    std::array<std::uint8_t, 4096> buffer{};
    for (;;) {
      auto got = commands_.read_some(buffer);
      if (!got || *got == 0) break;
      bytes.append(reinterpret_cast<const char*>(buffer.data()), *got);
    }
    std::vector<UiCommand> out;
    // Example: bytes "A\nB\n" give "A" (start 0, end 1) and "B" (start 2, end 3); at start 4 no
    // newline is found and the loop ends.
    for (std::size_t start = 0, end; (end = bytes.find('\n', start)) != std::string::npos; start = end + 1) {
      auto command = viewjson::read_ui_command(std::string_view(bytes).substr(start, end - start));
      if (!command) throw std::runtime_error(command.error());
      out.push_back(*command);
    }
    return out;
  }

  // Items are found by the id the toolkit gives them: their label hashed in their window's id stack.
  static ImGuiWindow* window(const char* prefix) {
    // Child windows carry the parent's name, a slash and a suffix added by the toolkit, so they
    // are matched by prefix.
    for (ImGuiWindow* each : GImGui->Windows)
      if (std::string_view(each->Name).starts_with(prefix)) return each;
    throw std::runtime_error(std::string("no window ") + prefix);
  }
  static ImGuiWindow* central() { return window("Quorvane Host/central"); }
  static ImGuiWindow* root() { return ImGui::FindWindowByName("Quorvane Host"); }
  // The id an item with this label gets when seed is the top of its window's id stack; nesting
  // calls follows pushed scopes.
  static ImGuiID id_in(ImGuiID seed, std::string_view label) {
    return ImGui::GetIDWithSeed(label.data(), label.data() + label.size(), seed);
  }
  // Same hash as pushing an int id, so a row pushed by viewer id 7 is reached with id_in(seed, 7).
  static ImGuiID id_in(ImGuiID seed, int number) { return ImHashData(&number, sizeof number, seed); }

  // Presses a button (or starts editing a text field) in the next frame, as the keyboard would.
  static void activate(ImGuiID id, bool text_field = false) {
    // Consumed by the next NewFrame, so it is set between frames. The item with this id then acts
    // as if keyboard-activated, and PreferInput makes a text field start editing instead.
    GImGui->NavNextActivateId = id;
    GImGui->NavNextActivateFlags = text_field ? ImGuiActivateFlags_PreferInput : ImGuiActivateFlags_None;
  }
  // Enter is held for exactly one frame and then released, so the field sees one press.
  void press_enter() {
    ImGui::GetIO().KeysDown[ENTER_KEY] = true;
    frame();
    ImGui::GetIO().KeysDown[ENTER_KEY] = false;
  }

  ui::HostApp app;
  RecordingShell shell;
  std::vector<std::string> clipboard;  // what the frame put there, its own text log taken out
  // Shared with the app's backend, which reads views from it and writes through its writer.
  std::shared_ptr<ipc::IpcClient> client_ = std::make_shared<ipc::IpcClient>();

 private:
  ImGuiContext* context_;
  net::TcpSocket commands_;
};

// How many times wanted occurs, using UiCommand's equality.
std::size_t count(const std::vector<UiCommand>& commands, const UiCommand& wanted) {
  return static_cast<std::size_t>(std::ranges::count(commands, wanted));
}

// One auto-open case. seen and the lines set the start. opened, attention and seen_after are
// expected after one frame. When added is set it is the host's count of lines ever added, which
// tells new lines apart when the kept list is short.
struct ChatOpenCase {
  const char* name;
  std::size_t seen;         // chat_seen before the frame
  std::vector<bool> lines;  // the view's lines, by mine
  bool opened;
  int attention;
  std::size_t seen_after;
  std::optional<std::uint64_t> added = std::nullopt;  // the view's count of lines ever added
  // Makes gtest print only a case's name when a row fails.
  friend void PrintTo(const ChatOpenCase& row, std::ostream* out) { *out << row.name; }
};

class ChatAutoOpen : public FrameTest, public testing::WithParamInterface<ChatOpenCase> {};

TEST_P(ChatAutoOpen, OnlyNewLinesOfViewersOpenThePanelOnce) {
  const auto& row = GetParam();
  HostView view;
  for (bool mine : row.lines) view.chat.push_back(line(mine));
  view.chat_added = row.added;
  show(view);
  app.chat_seen = row.seen;
  // Starting on Settings makes the switch to Home visible when the chat opens.
  app.tab = ui::UiTab::Settings;
  frame();
  EXPECT_EQ(app.chat_open, row.opened);
  EXPECT_EQ(app.tab, row.opened ? ui::UiTab::Home : ui::UiTab::Settings);
  EXPECT_EQ(shell.attention, row.attention);
  EXPECT_EQ(app.chat_seen, row.seen_after);
}

// Examples. "ANewViewerLine": seen 1, the line at index 1 is new and a viewer's, so the chat
// opens, asks for attention once, and seen becomes 2. "AShorterPlaceholderKeepsTheCount": an empty
// list leaves seen at 5. "AViewerLineBeyondTheKeptOnes": 1001 added against seen 1000 means only
// the last kept line is new. "MoreNewLinesThanKept": 3000 added, both kept lines are the host
// user's, so nothing opens and seen becomes 3000.
INSTANTIATE_TEST_SUITE_P(
    Frame, ChatAutoOpen,
    testing::Values(ChatOpenCase{"LinesThatWereThereAtTheStart", 2, {false, false}, false, 0, 2},
                    ChatOpenCase{"TheHostUsersOwnLine", 1, {false, true}, false, 0, 2},
                    ChatOpenCase{"ANewViewerLine", 1, {true, false}, true, 1, 2},
                    ChatOpenCase{"SeveralNewLinesAskForAttentionOnce", 0, {true, false, false}, true, 1, 3},
                    ChatOpenCase{"AShorterPlaceholderKeepsTheCount", 5, {}, false, 0, 5},
                    ChatOpenCase{"AShorterListWithViewerLines", 5, {false, false}, false, 0, 5},
                    // The host keeps the newest lines only: the count of lines ever added tells
                    // which of them are new.
                    ChatOpenCase{"AViewerLineBeyondTheKeptOnes", 1000, {true, false}, true, 1, 1001, 1001},
                    ChatOpenCase{
                        "TheHostUsersLineBeyondTheKeptOnes", 1000, {false, true}, false, 0, 1001, 1001},
                    ChatOpenCase{"MoreNewLinesThanKept", 5, {true, true}, false, 0, 3000, 3000},
                    ChatOpenCase{"NoLineAddedSinceTheLastLook", 1001, {false, false}, false, 0, 1001, 1001}),
    [](const auto& info) { return std::string(info.param.name); });

// Once the host holds its 1,000 lines the list stops growing; the 1,001st line and every viewer
// line after it still opens the chat, switches to Home and asks for attention. The views go
// through their JSON, as the service's window gets them.
TEST_F(FrameTest, ViewerLinesAfterTheFirstThousandStillOpenTheChat) {
  HostView view;
  std::uint64_t added = 0;
  // Numbers each line and drops the oldest once the list passes CHAT_KEEP. It sets chat_added to
  // the running total and sends the view through its JSON write and read, so the frame sees what
  // the decoder yields.
  auto add = [&](bool mine) {
    view.chat.push_back(line(mine, "line " + std::to_string(++added)));
    if (view.chat.size() > session::CHAT_KEEP) view.chat.erase(view.chat.begin());
    view.chat_added = added;
    auto read = viewjson::read_host_view(viewjson::write_host_view(view));
    ASSERT_TRUE(read) << read.error();
    show(*read);
  };
  // A thousand bubbles take more than 65,536 vertices; every renderer of the window draws those
  // (they all have the toolkit's vertex offsets), a headless frame only when told so.
  ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  // A thousand viewer lines, all counted as seen below, so the first frame opens nothing.
  for (int i = 0; i < 1000; ++i) add(false);
  app.chat_seen = 1000;  // as the window found them when it opened
  frame();
  EXPECT_FALSE(app.chat_open);

  const struct {
    bool mine;
    bool opens;
  } steps[] = {{false, true}, {false, true}, {true, false}, {false, true}};
  for (const auto& step : steps) {
    SCOPED_TRACE(testing::Message() << "line " << added + 1
                                    << (step.mine ? ", the host user's" : ", a viewer's"));
    // Reset before each step so every line's effect is checked on its own.
    app.chat_open = false;
    app.tab = ui::UiTab::Settings;
    shell.attention = 0;
    add(step.mine);
    frame();
    EXPECT_EQ(app.chat_open, step.opens);
    EXPECT_EQ(app.tab, step.opens ? ui::UiTab::Home : ui::UiTab::Settings);
    EXPECT_EQ(shell.attention, step.opens ? 1 : 0);
    EXPECT_EQ(app.chat_seen, added);
    // The kept list stays at CHAT_KEEP while chat_seen follows the added count.
    EXPECT_EQ(app.shown_view.chat.size(), session::CHAT_KEEP);
  }
}

// The service's window starts on the placeholder; the worker's first view holds the lines of the
// session so far (an earlier user's, perhaps), which open nothing, not even when they are a viewer's.
// A worker that comes back after the connection was lost is a first view again.
TEST_F(FrameTest, TheWorkersFirstViewOpensNoChatOnlyALaterLineDoes) {
  HostView view;
  view.device_id = "123456789";
  view.chat = {line(false, "old"), line(true, "old reply")};
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "the window opened" : "the connection came back");
    app.tab = ui::UiTab::Settings;
    app.chat_open = false;
    shell.attention = 0;
    // An empty slot is the placeholder: the frame shows connecting.
    client_->view.lock()->reset();
    frame();
    EXPECT_TRUE(app.connecting);
    // The first real view after the placeholder: its lines, even a viewer's, only set the count.
    show(view);
    frame();
    EXPECT_FALSE(app.connecting);
    EXPECT_FALSE(app.chat_open);
    EXPECT_EQ(app.tab, ui::UiTab::Settings);
    EXPECT_EQ(shell.attention, 0);

    // One more viewer line after the first view opens the chat, switches to Home and asks for
    // attention once.
    view.chat.push_back(line(false, "new"));
    show(view);
    frame();
    EXPECT_TRUE(app.chat_open);
    EXPECT_EQ(app.tab, ui::UiTab::Home);
    EXPECT_EQ(shell.attention, 1);
  }
}

TEST_F(FrameTest, ChatReadIsSentInEveryFrameUntilTheViewReportsNoUnreadLines) {
  HostView view;
  view.chat = {line(false)};
  // The view reports unread lines; only an open panel answers with ChatRead.
  view.chat_unread = 2;
  app.chat_seen = 1;
  show(view);
  frame();
  EXPECT_TRUE(sent().empty()) << "a closed panel reads nothing";

  app.chat_open = true;
  // Three frames with the panel open send one ChatRead each.
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_EQ(count(sent(), UiCommand{UiCommand::ChatRead{}}), 3u);

  // With no unread lines reported, open frames send nothing.
  view.chat_unread = 0;
  show(view);
  frame();
  frame();
  EXPECT_TRUE(sent().empty());
}

TEST_F(FrameTest, TheTitleFollowsTheViewerListAndAsksForAttentionOnlyWhenSharingStarts) {
  struct Step {
    std::size_t viewers;
    std::vector<std::string> titles;  // all titles sent so far
    int attention;
  };
  // A title is sent only when sharing starts or stops: 1 to 2 viewers sends none, and a second
  // empty view sends none. Attention is asked only on each change from no viewers to some, so it
  // reaches 2 at the last step.
  const Step steps[] = {
      {0, {}, 0},
      {1, {SHARED_TITLE}, 1},
      {2, {SHARED_TITLE}, 1},
      {0, {SHARED_TITLE, "Quorvane Host"}, 1},
      {0, {SHARED_TITLE, "Quorvane Host"}, 1},
      {1, {SHARED_TITLE, "Quorvane Host", SHARED_TITLE}, 2},
  };
  for (const auto& step : steps) {
    HostView view;
    for (std::uint32_t id = 1; id <= step.viewers; ++id) view.viewers.push_back(viewer(id));
    show(view);
    frame();
    EXPECT_EQ(shell.titles, step.titles) << step.viewers << " viewers";
    EXPECT_EQ(shell.attention, step.attention) << step.viewers << " viewers";
    EXPECT_EQ(app.sharing_title, step.viewers > 0);
  }
  // Every frame asks for the next one within half a second.
  ASSERT_FALSE(shell.repaints.empty());
  EXPECT_EQ(shell.repaints.back(), 500ms);
}

TEST_F(FrameTest, TheSharingPanelIsGoneInTheFirstFrameWithoutViewers) {
  HostView view;
  view.viewers = {viewer(1), viewer(2)};
  // 3725 s is 62 min 5 s; the summary line expects 62:05, not the 12-second viewer's time.
  view.viewers[0].since_secs = 3725;
  view.viewers[1].since_secs = 12;
  show(view);
  std::string drawn = frame();
  EXPECT_NE(drawn.find("Your screen is being shared"), std::string::npos);
  EXPECT_NE(drawn.find("2 viewers \u00B7 62:05 \u00B7 end-to-end encrypted"), std::string::npos) << drawn;

  // An empty view: the very next frame must draw neither the panel's text nor its button.
  show(HostView{});
  drawn = frame();
  EXPECT_EQ(drawn.find("Stop sharing"), std::string::npos);
  EXPECT_EQ(drawn.find("being shared"), std::string::npos);
}

TEST_F(FrameTest, StopSharingAndDisconnectSendTheirCommandsOncePerClick) {
  HostView view;
  view.viewers = {viewer(4), viewer(7, "Bo")};
  show(view);
  frame();
  // Stop sharing is an item of the root window itself.
  activate(id_in(root()->ID, "Stop sharing"));
  frame();
  // Viewer 7's row is pushed by its id inside the central child; its close button is labelled ✖.
  activate(id_in(id_in(central()->ID, 7), "\u2716"));
  frame();
  // An extra frame with no new click: each command must appear only once.
  frame();
  const std::vector<UiCommand> expected = {UiCommand{UiCommand::KickAll{}}, UiCommand{UiCommand::Kick{7}}};
  EXPECT_EQ(sent(), expected);
}

TEST_F(FrameTest, TheCodeIsShownInTwoGroupsAndTheIdInThrees) {
  HostView view;
  view.device_id = "123456789";
  view.access_code = "654321";
  show(view);
  const std::string drawn = frame();
  // Each is the text of a row of its own in the text log, before the row's buttons ("[ … ]").
  std::vector<std::string> rows;
  // Splits the log into rows; the last row may lack a newline, so end is capped at the text's
  // size.
  for (std::size_t start = 0, end; start < drawn.size(); start = end + 1) {
    end = std::min(drawn.find('\n', start), drawn.size());
    std::string_view row = std::string_view(drawn).substr(start, end - start);
    if (row.ends_with('\r')) row.remove_suffix(1);  // the log's line ends on Windows
    // Keeps the row's text before its buttons, so a whole row compares equal to the grouped code.
    row = row.substr(0, row.find(" ["));
    rows.emplace_back(row);
  }
  EXPECT_NE(std::ranges::find(rows, "123 456 789"), rows.end()) << drawn;
  EXPECT_NE(std::ranges::find(rows, "654 321"), rows.end()) << drawn;
  // The ungrouped forms must not appear anywhere in the text.
  EXPECT_EQ(drawn.find("654321"), std::string::npos) << drawn;
  EXPECT_EQ(drawn.find("123456789"), std::string::npos) << drawn;
}

TEST_F(FrameTest, TheErrorBannersDismissAndTheChatsCloseAreTwoButtons) {
  HostView view;
  // Built in place: GCC 12's optimizer takes an assignment here for a read of an unset string.
  view.last_error.emplace("The server refused the ID");
  show(view);
  app.chat_open = true;
  EXPECT_NE(frame().find("The server refused the ID"), std::string::npos);
  // The banner's ✖ sits in an "error" scope, which gives it a different id from the chat's ✖ in
  // central; dismissing the error must leave the chat open.
  activate(id_in(id_in(central()->ID, "error"), "\u2716"));
  frame();
  EXPECT_EQ(sent(), std::vector<UiCommand>{UiCommand{UiCommand::DismissError{}}});
  EXPECT_TRUE(app.chat_open);
  // The chat's own close button: it changes the app only and sends no command.
  activate(id_in(central()->ID, "\u2716"));
  frame();
  EXPECT_TRUE(sent().empty());
  EXPECT_FALSE(app.chat_open);
}

TEST_F(FrameTest, TheControlsPanelIs84PointsHighWithItsCells12FromTheTopAnd16FromTheBottom) {
  HostView view;
  view.audio_devices = {{"Mic A"}, {"Speakers"}};
  // The three cells the test expects are outlined in the theme's border colour of an enabled, off
  // cell.
  view.audio_wanted = {false, false, std::nullopt, std::nullopt};
  show(view);
  frame();
  frame();  // the panel's height is known from the frame before
  const float foot = ImGui::GetIO().DisplaySize.y;
  std::vector<ImRect> panels;
  // The controls panel is the only border-coloured outline that reaches the display's bottom edge.
  for (const ImRect& outline : headless_ui::shapes(ui::palette::BORDER))
    if (outline.Max.y == foot) panels.push_back(outline);
  ASSERT_EQ(panels.size(), 1u);
  EXPECT_FLOAT_EQ(panels[0].GetHeight(), 84.0f);
  // The three cells (enabled and off: a (213,219,227) outline), 56 high.
  const auto cells = headless_ui::shapes(ui::rgb(213, 219, 227));
  ASSERT_EQ(cells.size(), 3u);
  for (const ImRect& cell : cells) {
    EXPECT_FLOAT_EQ(cell.GetHeight(), 56.0f);
    // 12 above plus the 56-point cell plus 16 below make the 84-point panel.
    EXPECT_FLOAT_EQ(cell.Min.y - panels[0].Min.y, 12.0f);
    EXPECT_FLOAT_EQ(panels[0].Max.y - cell.Max.y, 16.0f);
  }
}

TEST_F(FrameTest, TheErrorBannersButtonSitsInTheMiddleOfAnErrorOfSeveralLines) {
  // The theme gives the palette's colours, which the shapes are found by.
  ui::apply_theme(ImGui::GetStyle());
  HostView view;
  std::string error = "The rendezvous server refused this computer's ID";
  while (error.size() < 600) error += ", and said so again";
  view.last_error = error;
  show(view);
  frame();
  const auto texts = headless_ui::shapes(ui::palette::DARK_RED);
  ASSERT_FALSE(texts.empty());
  // The error text's shape, which must be taller than three lines.
  const ImRect text = texts.front();
  ASSERT_GT(text.GetHeight(), 3.0f * ImGui::GetFontSize()) << "the error must wrap";
  // The banner's button: the framed button (the theme's (213,219,227) outline) inside its card.
  const auto banners = headless_ui::shapes(ui::palette::PALE_RED);
  ASSERT_EQ(banners.size(), 1u);
  std::vector<ImRect> buttons;
  // Only the outline inside the banner is its button; the other framed items are left out.
  for (const ImRect& outline : headless_ui::shapes(ui::rgb(213, 219, 227)))
    if (banners[0].Contains(outline)) buttons.push_back(outline);
  ASSERT_EQ(buttons.size(), 1u);
  // The button's centre must be within 3 points of the wrapped text's vertical centre.
  EXPECT_NEAR(buttons.front().GetCenter().y, text.GetCenter().y, 3.0f);
  EXPECT_GT(buttons.front().Min.x, text.Max.x) << "the button sits right of the text";
}

TEST(Theme, TheThemesColoursAreOpaqueAndTheSelectionIsTheSolidAccent) {
  ImGuiStyle style;
  ui::apply_theme(style);
  const std::pair<ImGuiCol, ImU32> named[] = {
      {ImGuiCol_Text, ui::rgb(17, 24, 39)},         {ImGuiCol_FrameBg, ui::rgb(248, 250, 252)},
      {ImGuiCol_WindowBg, ui::rgb(255, 255, 255)},  {ImGuiCol_Border, ui::rgb(213, 219, 227)},
      {ImGuiCol_Button, ui::rgb(255, 255, 255)},    {ImGuiCol_Header, ui::rgb(37, 99, 235)},
      {ImGuiCol_HeaderActive, ui::rgb(37, 99, 235)}, {ImGuiCol_TextSelectedBg, ui::rgb(37, 99, 235)},
  };
  // Colours are compared packed, so a channel that differs only slightly after conversion still
  // counts as a match.
  for (const auto& [index, colour] : named)
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(style.Colors[index]), colour) << ImGui::GetStyleColorName(index);
  // What the theme adds to the toolkit's light look is opaque too.
  for (ImGuiCol index : {ImGuiCol_HeaderHovered, ImGuiCol_FrameBgHovered, ImGuiCol_ButtonHovered,
                         ImGuiCol_ButtonActive, ImGuiCol_PopupBg, ImGuiCol_TextDisabled})
    EXPECT_EQ(style.Colors[index].w, 1.0f) << ImGui::GetStyleColorName(index);
  EXPECT_EQ(style.ItemSpacing.x, 8.0f);
  EXPECT_EQ(style.ItemSpacing.y, 8.0f);
  EXPECT_EQ(style.FramePadding.x, 12.0f);
  EXPECT_EQ(style.FramePadding.y, 6.0f);
  EXPECT_EQ(style.FrameRounding, 8.0f);
}

TEST_F(FrameTest, TheSwitchFlipsOnAClickAndADisabledToggleCellIgnoresOne) {
  struct Case {
    const char* what;
    bool enabled;
    bool clicked;
  };
  for (const auto& row : {Case{"enabled", true, true}, Case{"disabled", false, false}}) {
    bool on = false;
    // Both are refreshed on every draw, so each holds what the last frame reported.
    ui::Response flipped, cell;
    auto draw = [&] {
      ImGui::NewFrame();
      ImGui::Begin("widgets");
      flipped = ui::switch_("##switch", on);
      cell = ui::toggle_button("\U0001F3A4", "Mic off", false, row.enabled);
      ImGui::End();
      ImGui::Render();
    };
    draw();
    // The switch's id is its label in the window, and its next-frame activation acts as a click.
    activate(ImGui::FindWindowByName("widgets")->GetID("##switch"));
    draw();
    EXPECT_TRUE(on);
    EXPECT_TRUE(flipped.changed);
    draw();
    EXPECT_FALSE(flipped.changed) << "a change is reported once";
    // The toggle cell's id comes from its second argument; a disabled cell must not report a
    // click.
    activate(ImGui::FindWindowByName("widgets")->GetID("Mic off"));
    draw();
    EXPECT_EQ(cell.clicked, row.clicked) << row.what;
  }
}

TEST(CodeText, FirstThreeBytesABlankAndTheRest) {
  const std::pair<const char*, const char*> cases[] = {
      {"123456", "123 456"}, {"1234", "123 4"}, {"123", "123 "}, {"12", "12 "}, {"", " "}};
  for (const auto& [code, shown] : cases) EXPECT_EQ(ui::code_text(code), shown) << code;
}

TEST_F(FrameTest, CopyingTheIdPutsItOnTheClipboardAndTheNoteShowsForLessThanTwoSeconds) {
  HostView view;
  view.device_id = "123456789";
  view.access_code = "123456";
  show(view);
  frame();
  // The copy button has an empty label inside a "Copy ID" id scope.
  activate(id_in(id_in(central()->ID, "Copy ID"), ""));
  frame();
  ASSERT_TRUE(app.copy_note.has_value());
  EXPECT_STREQ(app.copy_note->first, "ID copied");
  // Only the ID, because frame() took its own log entry back out.
  EXPECT_EQ(clipboard, std::vector<std::string>{"123456789"});
  EXPECT_NE(frame().find("ID copied"), std::string::npos);

  activate(id_in(id_in(central()->ID, "Copy code"), ""));
  frame();
  EXPECT_EQ(clipboard.back(), "123456");

  // The time the code was copied; the note text is checked against it plus each elapsed time.
  const auto copied = app.copy_note->second;
  // The note shows below 2000 ms; from 2000 ms on, the trust advice shows instead.
  const std::pair<std::chrono::milliseconds, const char*> cases[] = {
      {0ms, "Code copied"}, {1999ms, "Code copied"}, {2000ms, nullptr}, {60000ms, nullptr}};
  for (const auto& [elapsed, note] : cases) {
    const std::string shown = ui::copy_note_text(app, copied + elapsed);
    EXPECT_EQ(shown, note != nullptr ? note
                                     : "Give the ID and code only to someone you trust. A new code is made "
                                       "each time Quorvane starts.")
        << elapsed.count();
  }
}

struct SendCase {
  const char* name;
  bool viewers;
  std::string draft;
  bool by_enter;
  bool sent;
  friend void PrintTo(const SendCase& row, std::ostream* out) { *out << row.name; }
};

class ChatSend : public FrameTest, public testing::WithParamInterface<SendCase> {};

TEST_P(ChatSend, SendsTheDraftUnchangedOnlyWithViewersAndText) {
  const auto& row = GetParam();
  HostView view;
  if (row.viewers) view.viewers = {viewer(1)};
  show(view);
  app.chat_open = true;
  // With viewers the field shows its hint; without any, the panel says nobody is connected.
  EXPECT_NE(frame().find(row.viewers ? "Type a message\u2026" : "Nobody is connected"), std::string::npos);
  app.chat_draft = row.draft;
  if (row.by_enter) {
    // Starts editing the field, checks that it holds the keys, then sends Enter to it.
    activate(id_in(central()->ID, "##chat-draft"), true);
    frame();
    ASSERT_EQ(GImGui->ActiveId, id_in(central()->ID, "##chat-draft")) << "the field takes the keys";
    press_enter();
  } else {
    activate(id_in(central()->ID, "Send"));
    frame();
  }
  // One more frame, after which the command must be written and the draft settled.
  frame();
  const auto commands = sent();
  if (row.sent) {
    EXPECT_EQ(commands, std::vector<UiCommand>{UiCommand{UiCommand::Chat{row.draft}}});
    // A sent draft is cleared; an unsent one stays as typed.
    EXPECT_EQ(app.chat_draft, "");
  } else {
    EXPECT_TRUE(commands.empty());
    EXPECT_EQ(app.chat_draft, row.draft);
  }
}

// Drafts of blanks only are never sent. Any other draft is sent exactly as typed, surrounding
// blanks included, but only while viewers are connected, whether by the button or by Enter.
INSTANTIATE_TEST_SUITE_P(Frame, ChatSend,
                         testing::Values(SendCase{"Button", true, "hi", false, true},
                                         SendCase{"EnterKeepsTheBlanks", true, "  hi  ", true, true},
                                         SendCase{"EnterWithBlanksOnly", true, "   ", true, false},
                                         SendCase{"ButtonWithBlanksOnly", true, " \t ", false, false},
                                         SendCase{"ButtonDisabledWithoutViewers", false, "hi", false, false},
                                         SendCase{"EnterWithoutViewers", false, "hi", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FrameTest, TheAiCardNamesEachProviderAgainOnlyAfterAnotherOne) {
  struct Case {
    std::vector<const char*> providers;
    const char* line;
  };
  // Only repeats in a row are merged: A, A names A once, while A, B, A names all three.
  const Case cases[] = {{{"A", "A"}, "Sent to A, using"}, {{"A", "B", "A"}, "Sent to A, B, A, using"}};
  for (const auto& row : cases) {
    HostView view;
    std::uint32_t id = 1;
    for (const char* provider : row.providers) {
      view.viewers.push_back(viewer(id++));
      view.viewers.back().ai = provider;
    }
    show(view);
    EXPECT_NE(frame().find(row.line), std::string::npos) << row.line;
  }
}

TEST(ViewerText, DurationsAndInitials) {
  const std::pair<std::uint64_t, const char*> durations[] = {
      {0, "00:00"}, {59, "00:59"}, {60, "01:00"}, {3725, "62:05"}};
  for (const auto& [secs, text] : durations) EXPECT_EQ(ui::duration_text(secs), text);
  // The first character in upper case, which can be two letters (ß gives SS, the ﬁ ligature gives
  // FI); a dotless ı gives I. An empty name or a byte that is not valid UTF-8 gives ?, and a digit
  // stays as it is.
  const std::pair<const char*, const char*> initials[] = {{"", "?"},
                                                          {"anna", "A"},
                                                          {"\u00DFen", "SS"},
                                                          {"\u00E9mile", "\u00C9"},
                                                          {"\u0436\u043E\u0440\u0430", "\u0416"},
                                                          {"\u0131smail", "I"},
                                                          {"\u03AC\u03BD\u03BD\u03B1", "\u0386"},
                                                          {"\uFB01ona", "FI"},
                                                          {"\xFF" "anna", "?"},
                                                          {"7up", "7"}};
  for (const auto& [name, initial] : initials) EXPECT_EQ(ui::viewer_initial(name), initial) << name;
}

}  // namespace
