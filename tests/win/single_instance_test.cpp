// The session's mark with the system's own calls: one holder at a time, refused while it exists,
// free again once its holder lets it go, and the own account's rights only.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "main/single_instance_win.h"
#include "platform/file_trust.h"
#include "platform/handle_win.h"
#include "platform/wide_win.h"
#include "security_text_win.h"

namespace {

using main::Claim;

UniqueHandle open_mark() {
  return UniqueHandle(OpenMutexW(READ_CONTROL, FALSE, wide::to_utf16(main::INSTANCE_MUTEX_NAME).c_str()));
}

TEST(SessionClaim, OneHolderAtATimeAndARefusedClaimKeepsNothing) {
  if (open_mark().valid()) GTEST_SKIP() << "a Quorvane window runs in this session";
  main::SessionClaim first;
  ASSERT_EQ(first.take(), Claim::Ours);
  {
    UniqueHandle mark = open_mark();
    ASSERT_TRUE(mark.valid());
    EXPECT_EQ(testenv::dacl_of_object(mark.get()),
              testenv::dacl_of_sddl(main::instance_mutex_sddl(file_trust::own_account())));
  }
  main::SessionClaim second;
  EXPECT_EQ(second.take(), Claim::Taken);
  // The refused claim holds no handle: once the first lets go, the mark is gone and free again.
  first.release();
  EXPECT_FALSE(open_mark().valid());
  main::SessionClaim third;
  EXPECT_EQ(third.take(), Claim::Ours);
  third.release();
}

}  // namespace
