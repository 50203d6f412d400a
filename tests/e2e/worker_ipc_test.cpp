// The service's worker under wine, driven over its IPC as the signed-in user's window drives it:
// this test reads the ticket from the wine prefix, proves itself with the key, reads the one-time
// code from the worker's views, and a test viewer logs in with that code.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <regex>
#include <string>

#include "ipc/server.h"
#include "ipc/ticket.h"
#include "ipc_window.h"
#include "running_host.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The machine data folder's tickets inside the wine prefix, emptied so that only this run's worker
// writes there.
fs::path fresh_ticket_folder() {
  fs::path folder = e2e::windows_folder("ProgramData") / "Quorvane" / "ipc";
  fs::remove_all(folder);
  return folder;
}

using e2e::IpcWindow;

class WorkerIpc : public ::testing::Test {
 protected:
  fs::path tickets = fresh_ticket_folder();
  e2e::RunningHost host{{.password = e2e::PASSWORD}, std::nullopt, {}, {"--worker"}};

  ~WorkerIpc() override { fs::remove_all(tickets); }

  // The ticket the worker wrote, as the window reads it.
  std::string ticket_text() {
    static const std::regex written(R"(ipc: ticket written for the signed-in user \(session (\d+)\))");
    std::smatch found;
    EXPECT_TRUE(host.wait_for_log("ipc: ticket written for the signed-in user", 30s)) << host.log();
    const std::string log = host.log();
    if (!std::regex_search(log, found, written)) return "";
    return testenv::read_bytes(tickets / ("session-" + found[1].str() + ".json")).value_or("");
  }

  ipc::Ticket ticket() {
    auto ticket = ipc::read_ticket(ticket_text());
    if (!ticket) ADD_FAILURE() << "no ticket: " << ticket.error();
    return ticket.value_or(ipc::Ticket{});
  }

  std::optional<HostView> view_where(IpcWindow& window, const std::function<bool(const HostView&)>& check) {
    for (int i = 0; i < 40; ++i) {
      auto view = window.next_view();
      if (!view) return std::nullopt;
      if (check(*view)) return view;
    }
    return std::nullopt;
  }
};

TEST_F(WorkerIpc, TheWindowReadsTheCodeAndAViewerLogsInWithIt) {
  ASSERT_TRUE(host.wait_for_log("running as the Quorvane service's worker", 10s)) << host.log();
  const std::string text = ticket_text();
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\{"port":\d{1,5},"key":"[0-9a-f]{48}"\})"))) << text;
  const ipc::Ticket ticket = this->ticket();
  EXPECT_TRUE(host.wait_for_log("ipc: listening on 127.0.0.1:" + std::to_string(ticket.port), 1s)) << host.log();

  IpcWindow window(ticket.port);
  window.send(ticket.key + "\n");
  auto first = window.next_view();
  ASSERT_TRUE(first) << host.log();
  EXPECT_TRUE(first->service);
  EXPECT_EQ(first->device_id, host.device_id());
  EXPECT_EQ(first->access_code.size(), 6u) << first->access_code;
  // Views keep coming without a command, each a complete one.
  auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(window.next_view());
  EXPECT_GE(std::chrono::steady_clock::now() - started, 4 * ipc::VIEW_EVERY - 100ms);
  EXPECT_TRUE(host.wait_for_log("ipc: Quorvane Host window connected", 1s)) << host.log();

  // A line that is no command is skipped; the connection goes on and the next command is executed.
  window.send("{\"NoSuchCommand\":true}\n");
  EXPECT_TRUE(host.wait_for_log("ipc: bad command: ", 5s)) << host.log();
  ASSERT_TRUE(window.next_view());
  window.send("\"NewCode\"\n");
  auto renewed = view_where(window, [&](const HostView& view) { return view.access_code != first->access_code; });
  ASSERT_TRUE(renewed) << host.log();
  EXPECT_TRUE(renewed->service);

  // The code read over the IPC lets a viewer in, and the viewer sees the screen.
  auto viewer = viewer::Viewer::connect(host.options(viewer::Login::code(renewed->access_code)));
  ASSERT_TRUE(viewer) << viewer.error().text;
  auto admitted = (*viewer)->wait_admitted(30s);
  ASSERT_TRUE(admitted) << admitted.error().text << "\n" << host.log();
  EXPECT_TRUE((*viewer)->wait_picture(0, 30s)) << host.log();
  // The window sees the viewer.
  EXPECT_TRUE(view_where(window, [](const HostView& view) { return view.viewers.size() == 1; })) << host.log();

  window.close();
  EXPECT_TRUE(host.wait_for_log("ipc: Quorvane Host window disconnected", 10s)) << host.log();
}

TEST_F(WorkerIpc, AWrongKeyAnUpperCaseKeyAndSilenceAreRefused) {
  const ipc::Ticket ticket = this->ticket();
  ASSERT_EQ(ticket.key.size(), 48u);
  std::string wrong = ticket.key;
  wrong[0] = wrong[0] == '0' ? '1' : '0';
  std::string upper = ticket.key;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // An all-digit key has no upper case; it could only come out so once in 2^64 or so.
  ASSERT_NE(upper, ticket.key);

  const std::string refused = "ipc: a connection without the right key was refused";
  int expected = 0;
  for (const std::string& key : {wrong, upper}) {
    IpcWindow window(ticket.port);
    window.send(key + "\n");
    EXPECT_TRUE(window.ended()) << key;
    ++expected;
    EXPECT_TRUE(testenv::eventually([&] { return count_of(host.log(), refused) == expected; }, 5s)) << host.log();
  }

  IpcWindow silent(ticket.port);
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(silent.ended());
  EXPECT_GE(std::chrono::steady_clock::now() - started, ipc::KEY_TIMEOUT - 200ms);
  EXPECT_TRUE(testenv::eventually([&] { return count_of(host.log(), refused) == 3; }, 5s)) << host.log();
  EXPECT_EQ(count_of(host.log(), "ipc: Quorvane Host window connected"), 0);
}

// The worker runs as SYSTEM: an "ipc" folder that leads elsewhere would take its ticket, and the
// removal of the old one, wherever the user who made it chose.
TEST(WorkerIpcFolder, AnIpcFolderThatIsALinkIsRefusedAndTheTicketWrittenOnceItIsGone) {
  fs::path tickets = fresh_ticket_folder();
  testenv::TempFolder elsewhere;
  fs::create_directories(tickets.parent_path());
  fs::create_directory_symlink(elsewhere.path(), tickets);
  e2e::RunningHost host{{.password = e2e::PASSWORD}, std::nullopt, {}, {"--worker"}};

  EXPECT_TRUE(host.wait_for_log("ipc: no ticket can be written: ", 30s)) << host.log();
  EXPECT_NE(host.log().find("\\Quorvane\\ipc is a link to another place"), std::string::npos) << host.log();
  EXPECT_EQ(count_of(host.log(), "ipc: ticket written"), 0) << host.log();
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));

  fs::remove(tickets);
  EXPECT_TRUE(host.wait_for_log("ipc: ticket written for the signed-in user", 30s)) << host.log();
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(tickets)));
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
  // Told once, not at every pass.
  EXPECT_EQ(count_of(host.log(), "ipc: no ticket can be written: "), 1) << host.log();
  fs::remove_all(tickets);
}

}  // namespace
