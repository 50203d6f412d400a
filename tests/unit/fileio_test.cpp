/*
 * Checks that fileio::write_file replaces a file's bytes while keeping its access rights, leaves
 * nothing behind when replacing fails, and neither reuses nor follows temporary names that others
 * made first; it also checks fileio::remove_file. The WriteFile fixture gives each test a fresh
 * folder, a save() that writes host.json in it, and names() listing the folder's contents.
 * PlantedTemporary runs one test twice: with the planted names made as plain files, then as
 * symbolic links.
 */
#include "platform/fileio.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "testenv.h"

namespace {

namespace fs = std::filesystem;

class WriteFile : public testing::Test {
 protected:
  fs::path file(const std::string& name = "host.json") const { return folder_.path() / name; }
  Result<void> save(std::string_view bytes) const { return fileio::write_file(testenv::utf8(file()), bytes); }
  static std::string text(const fs::path& path) { return testenv::read_bytes(path).value_or("<none>"); }
  // Sorted, so comparisons do not depend on the order of directory iteration.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder_.path())) {
      found.push_back(testenv::utf8(entry.path().filename()));
    }
    std::ranges::sort(found);
    return found;
  }

  testenv::TempFolder folder_;
};

enum class Plant { File, Link };
// Lets gtest print the parameter as file or link in failure messages.
void PrintTo(Plant plant, std::ostream* out) { *out << (plant == Plant::File ? "file" : "link"); }

class PlantedTemporary : public WriteFile, public testing::WithParamInterface<Plant> {};

// Earlier versions wrote through "<file>.<process id>-<count>.tmp", counted from 0 in each process:
// a name another user of the folder could make first.
TEST_P(PlantedTemporary, IsNeitherWrittenThroughNorFollowed) {
  testenv::write_bytes(file(), "old settings");
  testenv::TempFolder elsewhere;
  fs::path outside = elsewhere.path() / "outside.json";
  testenv::write_bytes(outside, "not ours");
  std::vector<fs::path> planted;
  // Counts 0 to 63 with this process's id are all taken before the save, as files or as links to a
  // file in another folder.
  for (int count = 0; count < 64; ++count) {
    planted.push_back(file("host.json." + std::to_string(getpid()) + "-" + std::to_string(count) + ".tmp"));
    if (GetParam() == Plant::File) {
      testenv::write_bytes(planted.back(), "planted");
      continue;
    }
    std::error_code error;
    fs::create_symlink(outside, planted.back(), error);
    if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();
  }

  // The save must succeed despite those names, leave every planted file as it was, and write
  // nothing through a link into outside.json.
  ASSERT_TRUE(save("new settings"));
  EXPECT_EQ(text(file()), "new settings");
  EXPECT_EQ(text(outside), "not ours");
  for (const fs::path& name : planted) {
    if (GetParam() == Plant::File) {
      EXPECT_EQ(text(name), "planted") << name;
    } else {
      EXPECT_TRUE(fs::is_symlink(name)) << name;
    }
  }
  // The target plus the 64 planted names, and nothing more.
  EXPECT_EQ(names().size(), planted.size() + 1) << "a temporary file was left behind";
}

INSTANTIATE_TEST_SUITE_P(Plants, PlantedTemporary, testing::Values(Plant::File, Plant::Link),
                         [](const auto& info) { return info.param == Plant::File ? "file" : "link"; });

TEST_F(WriteFile, KeepsTheAccessRightsOfTheFileItReplaces) {
  if (testenv::under_wine()) {
    GTEST_SKIP() << "wine's ReplaceFileW moves the new file into place without the old one's access rights";
  }
  testenv::write_bytes(file(), "old settings");
  testenv::set_unusual_protection(file());
  std::string before = testenv::protection(file());
  ASSERT_TRUE(fileio::write_file(testenv::utf8(file("fresh.json")), "fresh"));
  // Without rights that a new file does not get, the final comparison could pass even if rights
  // were not kept.
  ASSERT_NE(testenv::protection(file("fresh.json")), before) << "the test needs rights no new file gets";

  ASSERT_TRUE(save("new settings"));
  EXPECT_EQ(text(file()), "new settings");
  EXPECT_EQ(testenv::protection(file()), before);
}

TEST_F(WriteFile, AFailedReplaceLeavesTheTargetAndNoTemporaryFile) {
  // allow_replacing runs before any ASSERT, so an early return cannot leave the target blocked for
  // the folder's cleanup.
  testenv::block_replacing(file());
  fs::file_type kind = fs::status(file()).type();
  auto saved = save("new settings");
  fs::file_type kind_after = fs::status(file()).type();
  std::vector<std::string> left = names();
  testenv::allow_replacing(file());

  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().text.find("host.json"), std::string::npos) << saved.error().text;
  EXPECT_EQ(kind_after, kind);
  EXPECT_EQ(left, std::vector<std::string>{"host.json"});
}

}  // namespace

// Removing a missing file, or one whose folder is missing, counts as success.
TEST(RemoveFile, DeletesTheFileAndAcceptsOneThatIsNotThere) {
  testenv::TempFolder folder;
  fs::path file = folder.path() / "host-audio-starting.txt";
  testenv::write_bytes(file, "speaker");
  EXPECT_TRUE(fileio::remove_file(testenv::utf8(file)).has_value());
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(fileio::remove_file(testenv::utf8(file)).has_value());
  EXPECT_TRUE(fileio::remove_file(testenv::utf8(folder.path() / "no folder" / "file.txt")).has_value());
}
