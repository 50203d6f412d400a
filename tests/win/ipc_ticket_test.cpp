// The ticket's access rights under the Win32 security calls: only SYSTEM, the administrators and
// the signed-in user may read it, and nothing is inherited from the folder. And the window's check
// of whoever holds the far end of its connection, with the system's own answers.
#include <winsock2.h>
#include <ws2tcpip.h>
// windows.h after winsock2.h; sddl.h needs it first.
#include <windows.h>

#include <gtest/gtest.h>
#include <sddl.h>

#include <array>
#include <memory>
#include <vector>

#include "ipc/client.h"
#include "ipc/listener_owner.h"
#include "ipc/listener_owner_win.h"
#include "ipc/peer_check.h"
#include "ipc/ticket.h"
#include "ipc/ticket_file.h"
#include "log_capture.h"
#include "platform/file_trust.h"
#include "platform/filesys.h"
#include "platform/own_path_win.h"
#include "platform/socket.h"
#include "platform/wide_win.h"
#include "service/installation.h"
#include "security_text_win.h"
#include "testenv.h"

namespace {

using testenv::LocalMemory;

// The mandatory label in a descriptor's SACL, read ACE by ACE: "{level SID} {policy}", "none", or
// why it could not be read.
std::string label_in(PSECURITY_DESCRIPTOR descriptor) {
  BOOL present = FALSE, defaulted = FALSE;
  PACL sacl = nullptr;
  if (!GetSecurityDescriptorSacl(descriptor, &present, &sacl, &defaulted)) return "no SACL to read";
  if (!present || !sacl) return "none";
  for (DWORD i = 0; i < sacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(sacl, i, &ace)) return "an ACE could not be read";
    if (static_cast<ACE_HEADER*>(ace)->AceType != SYSTEM_MANDATORY_LABEL_ACE_TYPE) continue;
    auto* label = static_cast<SYSTEM_MANDATORY_LABEL_ACE*>(ace);
    LPWSTR sid = nullptr;
    if (!ConvertSidToStringSidW(&label->SidStart, &sid)) return "a SID could not be read";
    LocalMemory owned(sid);
    return wide::to_utf8(sid) + " " + std::to_string(label->Mask);
  }
  return "none";
}

std::string label_of_sddl(const std::string& sddl) {
  LocalMemory descriptor = testenv::descriptor_of_sddl(sddl);
  return descriptor ? label_in(descriptor.get()) : "not a descriptor";
}

std::string label_of_file(const std::string& path) {
  const std::wstring name = wide::to_utf16(path);
  DWORD needed = 0;
  GetFileSecurityW(name.c_str(), LABEL_SECURITY_INFORMATION, nullptr, 0, &needed);
  std::vector<std::uint8_t> buffer(needed);
  if (needed == 0 ||
      !GetFileSecurityW(name.c_str(), LABEL_SECURITY_INFORMATION, buffer.data(), needed, &needed))
    return "not readable";
  return label_in(buffer.data());
}

// Medium (S-1-16-8192), no reading up and no writing up.
const std::string MEDIUM_NO_READ_OR_WRITE_UP = "S-1-16-8192 3";

class TicketFile : public ::testing::Test {
 protected:
  testenv::TempFolder folder;
  testenv::ScopedVar program_data{"ProgramData", folder.utf8()};
  std::uint32_t session = ipc::ticket_file::own_session_id();
  std::string path = ipc::ticket_path(session);
};

TEST_F(TicketFile, IsWrittenForTheSignedInUserWithAProtectedDacl) {
  auto sid = ipc::write_ticket(session, ipc::ticket_json(4242, std::string(48, 'a')), "");
  ASSERT_TRUE(sid);
  EXPECT_TRUE(sid->starts_with("S-1-")) << *sid;
  // The descriptor asked for is exactly the ticket's rights, protected from the folder's, and its
  // label: nothing below medium integrity reads or writes it.
  const std::string sddl = ipc::ticket_sddl(*sid);
  EXPECT_EQ(testenv::dacl_of_sddl(sddl), sddl.substr(0, sddl.find("S:")));
  EXPECT_EQ(label_of_sddl(sddl), MEDIUM_NO_READ_OR_WRITE_UP);
  auto read = ipc::ticket_file::read_trusted(path);
  ASSERT_TRUE(read) << read.error().text;
  EXPECT_EQ(*read, ipc::ticket_json(4242, std::string(48, 'a')));

  const std::string on_file = testenv::protection(filesys::to_path(path));
  const std::string label = label_of_file(path);
  if (testenv::under_wine())
    GTEST_SKIP() << "wine keeps no security descriptor for a file but derives one from its Unix mode: "
                 << on_file << ", label: " << label;
  EXPECT_EQ(on_file, sddl.substr(0, sddl.find("S:")));
  EXPECT_EQ(label, MEDIUM_NO_READ_OR_WRITE_UP);
}

// The worker's look at the far end of a connection it accepted, with the system's own answers: here
// this test program is at both ends.
TEST(IpcPeerCheck, TheSystemTellsTheProcessAtTheFarEndItsUserAndItsIntegrity) {
  auto listener = net::TcpListener::bind_loopback();
  ASSERT_TRUE(listener);
  auto window = net::TcpSocket::connect("127.0.0.1", listener->port(), std::chrono::seconds(10));
  ASSERT_TRUE(window);
  auto accepted = listener->accept();
  ASSERT_TRUE(accepted);
  auto own = accepted->local_addr();
  auto peer = accepted->peer_addr();
  ASSERT_TRUE(own && own->ipv4() && peer && peer->ipv4());
  const std::uint32_t pid = GetCurrentProcessId();
  auto peers = ipc::system_peer_queries();
  auto found = peers->far_end({*own->ipv4(), own->port()}, {*peer->ipv4(), peer->port()});
  ASSERT_TRUE(found);
  ASSERT_TRUE(found->pid);
  if (testenv::under_wine()) {
    // Wine names no connection's process: the key alone decides there.
    EXPECT_EQ(*found->pid, 0u);
    EXPECT_TRUE(ipc::check_accepted(*peers, *accepted));
  } else {
    EXPECT_EQ(*found->pid, pid);
  }
  auto user = peers->user_of(pid);
  ASSERT_TRUE(user);
  EXPECT_EQ(*user, file_trust::own_account());
  auto integrity = peers->integrity_of(pid);
  ASSERT_TRUE(integrity);
  // A test run at medium or above; the check takes this process's own level as the system gives it.
  EXPECT_GE(*integrity, ipc::MEDIUM_INTEGRITY);
  // Only SYSTEM may ask who is signed in to a session (the worker does); under wine anyone may.
  if (auto signed_in = peers->signed_in_user()) {
    EXPECT_TRUE(signed_in->starts_with("S-1-5-")) << *signed_in;
  }
}

// The installed program in a folder of the test's own, and this test program's own file.
class InstalledProgram : public ::testing::Test {
 protected:
  testenv::TempFolder folder;
  testenv::ScopedVar program_files{"ProgramFiles", folder.utf8()};
  std::wstring own = program::own_path().value_or(L"");
  std::wstring installed = wide::to_utf16(service::installed_program());

  void SetUp() override {
    ASSERT_FALSE(own.empty());
    ASSERT_TRUE(CreateDirectoryW(wide::to_utf16(service::install_dir()).c_str(), nullptr));
  }
};

TEST_F(InstalledProgram, TheSystemTellsWhoHoldsTheFarEndAsWhomAndRunningWhat) {
  auto listener = net::TcpListener::bind_loopback();
  ASSERT_TRUE(listener);
  // Someone else's IPv6 socket on the same port number takes no IPv4 connection and changes nothing.
  SOCKET v6 = socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(v6, INVALID_SOCKET);
  DWORD only = 1;
  (void)setsockopt(v6, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&only), sizeof only);
  sockaddr_in6 any{};
  any.sin6_family = AF_INET6;
  any.sin6_port = htons(listener->port());
  const bool v6_bound = bind(v6, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0 && listen(v6, 1) == 0;
  auto window = net::TcpSocket::connect("127.0.0.1", listener->port(), std::chrono::seconds(10));
  ASSERT_TRUE(window);
  auto accepted = listener->accept();
  ASSERT_TRUE(accepted);
  auto local = window->local_addr();
  ASSERT_TRUE(local && local->ipv4());
  const ipc::TcpEnd window_end{*local->ipv4(), local->port()};
  const std::uint32_t pid = GetCurrentProcessId();
  auto queries = ipc::system_owner_queries();
  // Windows names the connection's process; wine only the listener's.
  auto found = queries->far_end(window_end, {ipc::LOOPBACK_ADDRESS, listener->port()});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->pid, std::optional<std::uint32_t>(pid));
  // A port nobody connected from has no far end.
  auto nobody = queries->far_end({window_end.address, static_cast<std::uint16_t>(window_end.port + 1)},
                                 {ipc::LOOPBACK_ADDRESS, listener->port()});
  ASSERT_TRUE(nobody);
  EXPECT_EQ(nobody->pid, std::nullopt);
  closesocket(v6);
  EXPECT_TRUE(v6_bound || testenv::under_wine()) << "an IPv6-only socket could not share the port number";
  auto own_user = ipc::owner_win::listed_user(pid);
  ASSERT_TRUE(own_user);
  EXPECT_TRUE(own_user->starts_with("S-1-5-")) << *own_user;
  EXPECT_EQ(queries->user_of(pid), own_user);
  auto own_file = service::file_identity(wide::to_utf8(own));
  ASSERT_TRUE(own_file);
  EXPECT_EQ(queries->program_of(pid), own_file);

  // The ways for a process the window may not open, tried on this one.
  EXPECT_EQ(ipc::owner_win::listed_user(pid), own_user);
  auto listed = ipc::owner_win::listed_program(pid);
  if (listed) {
    EXPECT_EQ(*listed, *own_file);
  } else {
    EXPECT_TRUE(testenv::under_wine()) << "the system did not tell this process's image";
  }

  // Nothing installed, then a copy: the same bytes, but not the installed file. (The installed
  // program itself, as the service's own account, is shown accepted by the service's end-to-end
  // tests.)
  auto refusal = [&] {
    auto checked = ipc::check_listener(*queries, window_end, listener->port());
    return checked ? std::string("passed") : checked.error();
  };
  EXPECT_EQ(refusal(), "the installed program cannot be read");
  ASSERT_TRUE(CopyFileW(own.c_str(), installed.c_str(), TRUE));
  EXPECT_EQ(refusal(), "process " + std::to_string(pid) + " does not run the installed program");
}

TEST_F(InstalledProgram, AStalePortTakenByAnotherProgramGetsNeitherTheKeyNorACommand) {
  testenv::TempFolder machine;
  testenv::ScopedVar program_data{"ProgramData", machine.utf8()};
  ASSERT_TRUE(CopyFileW(own.c_str(), installed.c_str(), TRUE));
  // The worker has ended; this test's listener holds its old port.
  auto impostor = net::TcpListener::bind_loopback();
  ASSERT_TRUE(impostor);
  const std::string ticket = ipc::ticket_path(ipc::ticket_file::own_session_id());
  std::filesystem::create_directories(filesys::to_path(ticket).parent_path());
  testenv::write_bytes(filesys::to_path(ticket), ipc::ticket_json(impostor->port(), std::string(48, 'a')));

  testenv::LogCapture log;
  ipc::IpcClient client;
  auto refused = ipc::connect_to_service(client);
  ASSERT_FALSE(refused);
  const std::string expected = "the listener on 127.0.0.1:" + std::to_string(impostor->port()) +
                               " is not the Quorvane service's worker (process " +
                               std::to_string(GetCurrentProcessId()) + " does not run the installed program)";
  EXPECT_EQ(refused.error(), expected);
  ipc::send_command(client, UiCommand{UiCommand::NewCode{}});
  auto taken = impostor->accept();
  ASSERT_TRUE(taken) << taken.error().text;
  (void)taken->set_read_timeout(std::chrono::seconds(10));
  std::array<std::uint8_t, 64> sent{};
  auto read = taken->read_some(sent);
  EXPECT_TRUE(!read || *read == 0) << "the listener was sent something";
  auto lines = log.messages();
  EXPECT_NE(std::ranges::find(lines, "ipc: " + expected), lines.end());
}

}  // namespace
