// A ticket that another user could have planted is not read: it would send the window, and what the
// user types into it, to a listener of theirs. Natively root stands for SYSTEM and the
// administrators, and a test can give a file away only as root.
#include <gtest/gtest.h>
#include <unistd.h>

#include "ipc/client.h"
#include "ipc/ticket.h"
#include "ipc/ticket_file.h"
#include "platform/filesys.h"
#include "testenv.h"

namespace {

TEST(IpcTicketOwner, ATicketOfAnotherUserIsNotRead) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  testenv::TempFolder folder;
  testenv::ScopedVar program_data{"ProgramData", folder.utf8() + "/"};
  const std::string path = ipc::ticket_path(ipc::ticket_file::own_session_id());
  std::filesystem::create_directories(filesys::to_path(path).parent_path());
  testenv::write_bytes(filesys::to_path(path), ipc::ticket_json(1, std::string(48, 'a')));
  ASSERT_TRUE(ipc::ticket_file::read_trusted(path));

  testenv::set_unusual_protection(filesys::to_path(path));
  auto read = ipc::ticket_file::read_trusted(path);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, ErrorKind::PermissionDenied);
  ipc::IpcClient client;
  auto attempt = ipc::connect_to_service(client);
  ASSERT_FALSE(attempt);
  EXPECT_EQ(attempt.error(), "no ticket yet (the ticket is not owned by root or this user)");
}

TEST(IpcTicketOwner, ATicketThatOthersMayChangeIsNotRead) {
  testenv::TempFolder folder;
  testenv::ScopedVar program_data{"ProgramData", folder.utf8() + "/"};
  const std::string path = ipc::ticket_path(ipc::ticket_file::own_session_id());
  std::filesystem::create_directories(filesys::to_path(path).parent_path());
  testenv::write_bytes(filesys::to_path(path), ipc::ticket_json(1, std::string(48, 'a')));
  std::filesystem::permissions(filesys::to_path(path), std::filesystem::perms::others_write,
                               std::filesystem::perm_options::add);
  auto read = ipc::ticket_file::read_trusted(path);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, ErrorKind::PermissionDenied);
  EXPECT_EQ(read.error().text, "other users can change the ticket");
}

}  // namespace
