// Who may change a file or folder that SYSTEM relies on, decided from its owner and DACL as plain
// data: the same decision on Windows (the system's descriptor) and natively (owner and mode).
#include "platform/file_trust.h"

#include <gtest/gtest.h>


namespace {

using file_trust::Ace;
using file_trust::Security;
using file_trust::Verdict;
using Dacl = std::vector<Ace>;

// OI, CI and IO are short names for the library's inheritance flags, so each Ace below fits on one
// line as {allow, inheritance flags, access mask, account SID}. A false first field makes it a
// deny entry.
constexpr std::uint32_t OI = file_trust::OBJECT_INHERIT;
constexpr std::uint32_t CI = file_trust::CONTAINER_INHERIT;
constexpr std::uint32_t IO = file_trust::INHERIT_ONLY_FLAG;

// Accounts are SID strings, the form that Security's owner and each Ace carry. ANN is an ordinary
// user's account: a stranger in most rows, and the process's own user in the rows that pass it as
// own_user.
const std::string SY = "S-1-5-18";
const std::string BA = "S-1-5-32-544";
const std::string USERS = "S-1-5-32-545";
const std::string EVERYONE = "S-1-1-0";
const std::string AUTHENTICATED = "S-1-5-11";
const std::string CREATOR_OWNER = "S-1-3-0";
const std::string ANN = "S-1-5-21-1004336348-1177238915-682003330-1001";

// In the rows below, READ, READ_EXECUTE, TRAVERSE and the two generic bits leave an entry Trusted.
// FULL and the masks listed in changing make it OthersMayChange for each of the four other
// accounts tried.
constexpr std::uint32_t FULL = 0x1F01FF;
constexpr std::uint32_t READ = 0x120089;              // FILE_GENERIC_READ
constexpr std::uint32_t READ_EXECUTE = 0x1200A9;
constexpr std::uint32_t TRAVERSE = 0x100020;          // what signed-in users get on the machine folder
constexpr std::uint32_t GENERIC_READ = 0x80000000;
constexpr std::uint32_t GENERIC_EXECUTE = 0x20000000;

// The machine folder's own rights: SYSTEM and the administrators full, signed-in users pass through.
std::vector<Ace> protected_folder() {
  // SY and BA get FULL on the entry and on what it passes on. AUTHENTICATED gets TRAVERSE, passed
  // to subfolders only. So an entry judged on this list alone stays Trusted until a test adds an
  // Ace to it.
  return {{true, OI | CI, FULL, SY}, {true, OI | CI, FULL, BA}, {true, CI, TRAVERSE, AUTHENTICATED}};
}

TEST(FileTrust, OnlySystemAndTheAdministratorsMayOwnOrChangeIt) {
  struct Right {
    const char* name;
    std::uint32_t mask;
  } changing[] = {
      {"write data / add file", 0x2},    {"append / add folder", 0x4},   {"write extended attributes", 0x10},
      {"delete child", 0x40},            {"write attributes", 0x100},    {"delete", 0x10000},
      {"WRITE_DAC", 0x40000},            {"WRITE_OWNER", 0x80000},       {"GENERIC_WRITE", 0x40000000},
      {"GENERIC_ALL", 0x10000000},       {"full control", FULL},         {"modify", 0x1301BF},
  };
  // Each changing right given to each kind of other account, on the entry itself: not trusted.
  for (const auto& account : {USERS, EVERYONE, AUTHENTICATED, ANN}) {
    // Every one of the twelve rights for every one of the four accounts makes 48 cases. The added
    // Ace has no inheritance flags, so it applies to the entry itself and must be caught both on a
    // file owned by SY and on a folder owned by BA.
    for (const Right& right : changing) {
      SCOPED_TRACE(account + " " + right.name);
      auto dacl = protected_folder();
      dacl.push_back({true, 0, right.mask, account});
      // own_user is empty, so no account's rights are excused as the process's own.
      EXPECT_EQ(file_trust::judge({SY, dacl}, false, ""), Verdict::OthersMayChange);
      EXPECT_EQ(file_trust::judge({BA, dacl}, true, ""), Verdict::OthersMayChange);
    }
  }

  // folder matters for inherit-only entries, which count only where a folder can pass them on.
  // own_user names an account whose ownership and rights are accepted, as the two rows with ANN as
  // own_user show.
  struct Row {
    const char* what;
    Security security;
    bool folder;
    std::string own_user;
    Verdict expected;
  } rows[] = {
      {"SYSTEM's, protected", {SY, protected_folder()}, true, "", Verdict::Trusted},
      {"the administrators', protected", {BA, protected_folder()}, true, "", Verdict::Trusted},
      {"a user's", {ANN, protected_folder()}, true, "", Verdict::OtherOwner},
      {"Users' group's", {USERS, protected_folder()}, false, "", Verdict::OtherOwner},
      {"no owner", {"", protected_folder()}, false, "", Verdict::OtherOwner},
      {"the process's own user's, where it counts", {ANN, protected_folder()}, true, ANN, Verdict::Trusted},
      {"full control for the own user, where it counts", {SY, Dacl{{true, 0, FULL, ANN}}}, false, ANN, Verdict::Trusted},
      {"full control for the own user, where it does not", {SY, Dacl{{true, 0, FULL, ANN}}}, false, "",
       Verdict::OthersMayChange},
      {"a NULL DACL: everyone may do everything", {SY, std::nullopt}, false, "", Verdict::OthersMayChange},
      {"an empty DACL: nobody but the owner", {SY, std::vector<Ace>{}}, false, "", Verdict::Trusted},
      {"reading for everyone", {SY, Dacl{{true, 0, FULL, SY}, {true, 0, READ, EVERYONE}}}, false, "", Verdict::Trusted},
      {"the ticket's rights: its user reads", {SY, Dacl{{true, 0, FULL, SY}, {true, 0, FULL, BA}, {true, 0, READ, ANN}}},
       false, "", Verdict::Trusted},
      {"generic read and execute", {BA, Dacl{{true, 0, GENERIC_READ | GENERIC_EXECUTE, USERS}}}, false, "",
       Verdict::Trusted},
      {"read and execute passed on", {BA, Dacl{{true, OI | CI, READ_EXECUTE, USERS}}}, true, "", Verdict::Trusted},
      {"a deny grants nothing", {SY, Dacl{{false, 0, FULL, EVERYONE}}}, false, "", Verdict::Trusted},
      {"a deny does not cancel an allow", {SY, Dacl{{false, 0, 0x2, USERS}, {true, 0, 0x2, USERS}}}, false, "",
       Verdict::OthersMayChange},
      {"inherit-only on a file: not its own", {SY, Dacl{{true, IO | OI, FULL, USERS}}}, false, "", Verdict::Trusted},
      {"inherit-only on a folder, passed to new files", {SY, Dacl{{true, IO | OI, 0x2, USERS}}}, true, "",
       Verdict::OthersMayChange},
      {"inherit-only on a folder, passed to new folders", {SY, Dacl{{true, IO | CI, 0x40000, EVERYONE}}}, true, "",
       Verdict::OthersMayChange},
      {"inherit-only without inheritance: nowhere", {SY, Dacl{{true, IO, FULL, USERS}}}, true, "", Verdict::Trusted},
      {"creator owner passed on", {SY, Dacl{{true, IO | OI | CI, 0x10000000, CREATOR_OWNER}}}, true, "",
       Verdict::Trusted},
      // What ProgramData passes on to a folder made in it without protected rights.
      {"ProgramData's inherited rights",
       {BA,
        Dacl{{true, 0x10, FULL, SY},
         {true, 0x10, FULL, BA},
         {true, 0x10 | CI | IO, FULL, CREATOR_OWNER},
         {true, 0x10 | OI | CI, READ_EXECUTE, USERS},
         {true, 0x10 | CI, 0x116, USERS}}},
       true, "", Verdict::OthersMayChange},
  };
  // Each row is judged alone, and row.what goes into the failure message to name the case that
  // broke.
  for (const Row& row : rows) {
    EXPECT_EQ(file_trust::judge(row.security, row.folder, row.own_user), row.expected) << row.what;
  }
}

// A message that an entry is not trusted names whom it is about.
TEST(FileTrust, TheFindingNamesTheOwnerOrTheAccountThatMayChangeIt) {
  using file_trust::Finding;
  // Finding pairs the verdict with the account it concerns: the owner for OtherOwner, EVERYONE for
  // a NULL DACL, otherwise the first Ace in DACL order that may change the entry. That is why
  // USERS is reported before ANN in the fourth row. A trusted entry gives a default Finding.
  struct Row {
    const char* what;
    Security security;
    bool folder;
    Finding expected;
  } rows[] = {
      {"SYSTEM's, protected", {SY, protected_folder()}, true, {}},
      {"a user's", {ANN, protected_folder()}, true, {Verdict::OtherOwner, ANN}},
      {"no owner", {"", protected_folder()}, false, {Verdict::OtherOwner, ""}},
      {"a NULL DACL", {SY, std::nullopt}, false, {Verdict::OthersMayChange, EVERYONE}},
      {"the first account that may change it",
       {BA,
        Dacl{{true, 0, FULL, SY}, {true, 0, READ, EVERYONE}, {true, 0, 0x2, USERS}, {true, 0, FULL, ANN}}},
       false,
       {Verdict::OthersMayChange, USERS}},
      {"passed on to new entries",
       {SY, Dacl{{true, IO | CI, 0x40000, AUTHENTICATED}}},
       true,
       {Verdict::OthersMayChange, AUTHENTICATED}},
  };
  // own_user is empty for every row, so ANN's full control in the fourth row also counts against
  // the entry, though USERS is named first.
  for (const Row& row : rows) {
    EXPECT_EQ(file_trust::examine(row.security, row.folder, ""), row.expected) << row.what;
  }
  // The empty owner of the no-owner row is shown as nobody.
  EXPECT_EQ(file_trust::account_text(""), "nobody");
  // An account the system cannot name is given by its SID alone.
  EXPECT_EQ(file_trust::account_text("S-1-5-21-9-9-9-4321"), "S-1-5-21-9-9-9-4321");
}

}  // namespace
