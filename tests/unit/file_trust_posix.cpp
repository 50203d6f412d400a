// The native reading of who may change a file: root stands for SYSTEM, and the mode's write bits
// for the group and for others are their rights.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/file_trust.h"
#include "testenv.h"

namespace {

using file_trust::Verdict;

TEST(FileTrust, NativelyRootIsSystemAndTheModesWriteBitsAreOthersRights) {
  testenv::TempFolder folder;
  const std::filesystem::path path = folder.path() / "host.json";
  testenv::write_bytes(path, "{}");
  const std::string own = file_trust::own_account();
  struct Row {
    mode_t mode;
    Verdict expected;
  } rows[] = {{0600, Verdict::Trusted}, {0644, Verdict::Trusted}, {0664, Verdict::OthersMayChange},
              {0606, Verdict::OthersMayChange}};
  for (const Row& row : rows) {
    ASSERT_EQ(::chmod(path.c_str(), row.mode), 0);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto facts = file_trust::read_facts(fd);
    ::close(fd);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->security.owner, own);
    EXPECT_EQ(facts->names, 1u);
    EXPECT_EQ(file_trust::judge(facts->security, false, own), row.expected) << std::oct << row.mode;
  }
  if (::geteuid() == 0) {
    EXPECT_EQ(own, "S-1-5-18");
  }
}

}  // namespace
