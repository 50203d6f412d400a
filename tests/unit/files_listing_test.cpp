/*
 * Checks files::list_dir and the helpers behind it: ordering of entries, trimming a listing to a
 * frame's length, converting folder entries, the root list and parent_of. Tests build real folders
 * with testenv::TempFolder and compare whole DirEntry and DirListing values. The size tests use
 * wire::codec::size_of to set limits exactly at, or just under, the encoded size of a listing.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "files/listing.h"
#include "files/names.h"
#include "testenv.h"

namespace {

using testing::HasSubstr;

// Keeps only the names, so the order of a listing can be compared.
std::vector<std::string> names_of(const std::vector<DirEntry>& entries) {
  std::vector<std::string> names;
  for (const auto& entry : entries) names.push_back(entry.name);
  return names;
}

using Names = std::vector<std::string>;

// Rows with accented Latin and Greek letters check that case is ignored beyond ASCII too.
TEST(ListDir, FoldersFirstThenNamesWithoutRegardToCase) {
  struct Row {
    const char* what;
    Names folders;
    Names files;
    Names expected;
  } rows[] = {
      {"folders before files", {"B", "A"}, {"b.txt", "a.txt"}, {"A", "B", "a.txt", "b.txt"}},
      {"a prefix comes first", {}, {"note.txt", "Note"}, {"Note", "note.txt"}},
      {"case does not decide", {}, {"Zeta", "alpha"}, {"alpha", "Zeta"}},
      {"accented capitals too",
       {},
       {"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9s"},
       {"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9s"}},
      {"accented Greek capitals", {}, {"\u0386\u03BB\u03C6\u03B1", "\u03AC\u03B2\u03B3"},
       {"\u03AC\u03B2\u03B3", "\u0386\u03BB\u03C6\u03B1"}},
  };
  for (const auto& row : rows) {
    testenv::TempFolder folder;
    for (const auto& name : row.folders)
      std::filesystem::create_directory(folder.path() / testenv::from_utf8(name));
    for (const auto& name : row.files) testenv::write_bytes(folder.path() / testenv::from_utf8(name), "x");
    auto listing = files::list_dir(folder.utf8());
    EXPECT_EQ(names_of(listing.entries), row.expected) << row.what;
    EXPECT_EQ(listing.path, folder.utf8());
    EXPECT_EQ(listing.error, std::nullopt);
  }
}

TEST(ListDir, EntriesCarryPathTypeAndSize) {
  testenv::TempFolder folder;
  std::filesystem::create_directory(folder.path() / "sub");
  testenv::write_bytes(folder.path() / "data.bin", std::string(1234, 'x'));
  auto listing = files::list_dir(folder.utf8());
  ASSERT_EQ(listing.entries.size(), 2u);
  // The folder comes first and reports size 0; the file keeps its byte count of 1234.
  EXPECT_EQ(listing.entries[0], (DirEntry{"sub", testenv::utf8(folder.path() / "sub"), true, 0}));
  EXPECT_EQ(listing.entries[1],
            (DirEntry{"data.bin", testenv::utf8(folder.path() / "data.bin"), false, 1234}));
  // parent is the folder one level up, as a UTF-8 path.
  EXPECT_EQ(listing.parent, testenv::utf8(folder.path().parent_path()));
}

TEST(ListDir, AMissingFolderGivesTheSystemsTextAndNoEntries) {
  testenv::TempFolder folder;
  auto missing = testenv::utf8(folder.path() / "missing");
  auto listing = files::list_dir(missing);
  EXPECT_EQ(listing.path, missing);
  EXPECT_EQ(listing.parent, folder.utf8());
  EXPECT_TRUE(listing.entries.empty());
  ASSERT_TRUE(listing.error.has_value());
  // The error holds the system's message, marked by "(os error ".
  EXPECT_THAT(*listing.error, HasSubstr("(os error "));
}

TEST(ListDir, AListingTooLargeForAFrameKeepsOnlyItsCount) {
  testenv::TempFolder folder;
  testenv::write_bytes(folder.path() / "a", "1");
  testenv::write_bytes(folder.path() / "b", "22");
  const auto full = files::list_dir(folder.utf8());
  ASSERT_EQ(full.entries.size(), 2u);
  // A limit of exactly the full listing's encoded size keeps it whole. One byte less drops all
  // entries but keeps path and parent, with a message giving the entry count of 2.
  const std::size_t size = wire::codec::size_of(full);
  EXPECT_EQ(files::list_dir(folder.utf8(), size), full);
  EXPECT_EQ(files::list_dir(folder.utf8(), size - 1),
            (Message::DirListing{
                folder.utf8(), full.parent, {}, "This folder has too many entries to list (2)."}));
}

// A folder with more entries than fit: only what fits is ever kept, and the rest is still counted.
TEST(FittingEntries, KeepsNoMoreThanFitsAndCountsTheRest) {
  // The third field marks a folder and the fourth a link, matching the ToDirEntry rows.
  const auto entry = [](std::uint64_t i) {
    const std::string name = "name-" + std::to_string(i);
    return filesys::FolderEntry{name, "/f/" + name, false, false, 1};
  };
  // Names name-0 to name-9 are all the same length, so every entry costs the same encoded size.
  const std::size_t each = wire::codec::size_of(files::to_dir_entry(entry(0)));
  constexpr std::size_t FITTING = 4;
  constexpr std::uint64_t ENTRIES = 10;
  // Room for four, and for part of a fifth.
  files::FittingEntries entries(FITTING * each + each / 2);
  std::size_t most_kept = 0;
  for (std::uint64_t i = 0; i < ENTRIES; ++i) {
    entries.add(entry(i));
    // Tracking the peak catches a fifth entry kept even briefly before being dropped.
    most_kept = std::max(most_kept, entries.kept());
  }
  EXPECT_EQ(most_kept, FITTING);
  EXPECT_EQ(entries.count(), ENTRIES);
  EXPECT_FALSE(entries.all_kept());
  // Once not every entry fit, take_sorted gives no entries at all, not the four it held; only
  // count() survives.
  EXPECT_TRUE(entries.take_sorted().empty());
}

// A path near a frame's length: the answer still fits in a frame, without what does not fit.
TEST(ListDir, AnAnswerAboutAVeryLongPathStaysWithinAFrame) {
  struct Row {
    const char* what;
    std::size_t length;
    bool keeps_path;
  } rows[] = {
      {"a path and its parent too long together", files::MAX_LISTING_LEN / 2 + 1, true},
      {"a path too long alone", files::MAX_LISTING_LEN - 8, false},
  };
  for (const auto& row : rows) {
    // The path is a slash, length letters, then "/b", and its parent is the same without "/b". In
    // the first row each alone fits but the two together do not, so the parent is dropped and the
    // path kept. In the second row the path alone is too long, so only PATH_TOO_LONG remains.
    const std::string path = "/" + std::string(row.length, 'a') + "/b";
    auto listing = files::list_dir(path);
    EXPECT_LE(wire::codec::size_of(listing), files::MAX_LISTING_LEN) << row.what;
    EXPECT_EQ(listing.parent, std::nullopt) << row.what;
    EXPECT_TRUE(listing.entries.empty()) << row.what;
    if (row.keeps_path) {
      EXPECT_EQ(listing.path, path) << row.what;
    } else {
      EXPECT_EQ(listing, (Message::DirListing{"", std::nullopt, {}, std::string(files::PATH_TOO_LONG)}))
          << row.what;
    }
  }
}

// A folder's size becomes 0. A link is listed as a file even when it points to a folder, and
// otherwise keeps its size.
TEST(ToDirEntry, ALinkToAFolderIsAFile) {
  struct Row {
    filesys::FolderEntry entry;
    DirEntry expected;
  } rows[] = {
      {{"d", "/x/d", true, false, 4096}, {"d", "/x/d", true, 0}},
      {{"l", "/x/l", true, true, 0}, {"l", "/x/l", false, 0}},
      {{"f", "/x/f", false, false, 77}, {"f", "/x/f", false, 77}},
      {{"s", "/x/s", false, true, 12}, {"s", "/x/s", false, 12}},
  };
  for (const auto& row : rows) EXPECT_EQ(files::to_dir_entry(row.entry), row.expected) << row.entry.name;
}

TEST(RootEntries, HomeThenTheReadableDrivesInLetterOrder) {
  std::set<std::string> drives = {"D:\\", "C:\\"};
  // root_entries asks readable about each drive root; only C and D answer true here.
  auto readable = [&](const std::string& root) { return drives.contains(root); };
  auto entries = files::root_entries("C:\\Users\\ann", readable);
  ASSERT_EQ(entries.size(), 3u);
  // Home comes first, labelled with its path; without a home only the readable drives remain.
  EXPECT_EQ(entries[0], (DirEntry{"Home (C:\\Users\\ann)", "C:\\Users\\ann", true, 0}));
  EXPECT_EQ(entries[1], (DirEntry{"C:\\", "C:\\", true, 0}));
  EXPECT_EQ(entries[2], (DirEntry{"D:\\", "D:\\", true, 0}));
  EXPECT_EQ(names_of(files::root_entries(std::nullopt, readable)), (Names{"C:\\", "D:\\"}));
}

// The empty path is the root list, which has no parent and reports no error.
TEST(ListDir, TheEmptyPathIsTheRootListWithoutParent) {
  auto listing = files::list_dir("");
  EXPECT_EQ(listing.path, "");
  EXPECT_EQ(listing.parent, std::nullopt);
  EXPECT_EQ(listing.error, std::nullopt);
}

// A trailing slash is ignored, so "/tmp/x/" gives "/tmp". "/tmp" gives "/", while "/" and a bare
// name have no parent. A relative "a/b" gives "a".
TEST(ParentOf, OneLevelUpNoneAtARootOrABareName) {
  struct Row {
    const char* path;
    std::optional<std::string> expected;
  } rows[] = {
      {"/tmp/x", "/tmp"},  {"/tmp/x/", "/tmp"}, {"/tmp", "/"},
      {"/", std::nullopt}, {"x", std::nullopt}, {"a/b", "a"},
  };
  for (const auto& row : rows) EXPECT_EQ(files::parent_of(row.path), row.expected) << row.path;
}

}  // namespace
