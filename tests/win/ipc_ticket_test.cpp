// The ticket's access rights under the Win32 security calls: only SYSTEM, the administrators and
// the signed-in user may read it, and nothing is inherited from the folder.
#include <windows.h>
// sddl.h needs windows.h first.
#include <sddl.h>

#include <gtest/gtest.h>

#include <memory>

#include "ipc/ticket.h"
#include "ipc/ticket_file.h"
#include "platform/filesys.h"
#include "platform/wide_win.h"
#include "testenv.h"

namespace {

struct LocalFreer {
  void operator()(void* memory) const { LocalFree(memory); }
};

// The SDDL text as the system reads it and writes it back: what a descriptor made from it holds.
std::string through_a_descriptor(const std::string& sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(wide::to_utf16(sddl).c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr))
    return "not a descriptor";
  std::unique_ptr<void, LocalFreer> owned(descriptor);
  LPWSTR text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                            &text, nullptr))
    return "no text";
  std::unique_ptr<void, LocalFreer> owned_text(text);
  return wide::to_utf8(text);
}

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
  // The descriptor asked for is exactly the ticket's rights, protected from the folder's.
  EXPECT_EQ(through_a_descriptor(ipc::ticket_sddl(*sid)), ipc::ticket_sddl(*sid));
  auto read = ipc::ticket_file::read_trusted(path);
  ASSERT_TRUE(read) << read.error().text;
  EXPECT_EQ(*read, ipc::ticket_json(4242, std::string(48, 'a')));

  const std::string on_file = testenv::protection(filesys::to_path(path));
  if (testenv::under_wine())
    GTEST_SKIP() << "wine keeps no security descriptor for a file but derives one from its Unix mode: " << on_file;
  EXPECT_EQ(on_file, ipc::ticket_sddl(*sid));
}

}  // namespace
