// The machine folder and the ticket on a real file system: a link in the place of a folder or of the
// ticket is never followed, so what it leads to stays as it was. Natively a symbolic link stands for
// a junction, and root for SYSTEM and the administrators. The installer's cases trust the process's
// own account as well, so that another user than root sees them too (for root nothing changes).
// (Wine cannot make links, and follows Unix ones even where Windows would not.)
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ipc/ticket.h"
#include "ipc/ticket_file.h"
#include "log_capture.h"
#include "platform/filesys.h"
#include "service/env_folders.h"
#include "service/machine_folder.h"
#include "settings/config.h"
#include "testenv.h"

namespace {
namespace fs = std::filesystem;

const std::string TICKET_KEY(48, 'a');

class RealMachineFolder : public testing::Test {
 protected:
  fs::path machine() const { return filesys::to_path(service::machine_data_dir()); }
  std::string ticket() const { return ipc::ticket_path(session); }
  std::optional<std::string> write() { return ipc::write_ticket(session, ipc::ticket_json(4242, TICKET_KEY), ""); }
  // The installer's view: this process's folders count as SYSTEM's.
  std::expected<std::optional<std::string>, std::string> secure() {
    return service::secure_machine_folder(*folders, service::machine_data_dir());
  }

  testenv::TempFolder folder;
  testenv::ScopedVar program_data{"ProgramData", folder.utf8() + "/"};
  // Where a link leads: another user's folder or file.
  testenv::TempFolder elsewhere;
  const std::uint32_t session = ipc::ticket_file::own_session_id();
  std::unique_ptr<service::FolderSystem> folders = service::system_folders(true);
};

TEST_F(RealMachineFolder, AnIpcFolderThatIsALinkIsRefusedUntilItIsGone) {
  fs::create_directories(machine());
  fs::create_directory_symlink(elsewhere.path(), machine() / "ipc");
  auto ready = ipc::ready_ticket_folder();
  ASSERT_FALSE(ready);
  EXPECT_EQ(ready.error(), filesys::to_text(machine() / "ipc") + " is a link to another place");
  EXPECT_FALSE(write());
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));

  fs::remove(machine() / "ipc");
  ASSERT_TRUE(write());
  EXPECT_FALSE(fs::is_symlink(machine() / "ipc"));
  EXPECT_EQ(fs::status(machine() / "ipc").permissions(), static_cast<fs::perms>(0711));
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

TEST_F(RealMachineFolder, ALinkAtTheTicketsNameIsReplacedNotWrittenThrough) {
  ASSERT_TRUE(ipc::ready_ticket_folder());
  const fs::path victim = elsewhere.path() / "important.txt";
  testenv::write_bytes(victim, "keep me");
  fs::create_symlink(victim, filesys::to_path(ticket()));
  ASSERT_TRUE(write());
  EXPECT_FALSE(fs::is_symlink(filesys::to_path(ticket())));
  EXPECT_EQ(testenv::read_bytes(filesys::to_path(ticket())), ipc::ticket_json(4242, TICKET_KEY));
  EXPECT_EQ(testenv::read_bytes(victim), "keep me");
}

TEST_F(RealMachineFolder, AnIpcFolderOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
  fs::create_directories(machine() / "ipc");
  testenv::set_unusual_protection(machine() / "ipc");
  auto ready = ipc::ready_ticket_folder();
  ASSERT_FALSE(ready);
  EXPECT_EQ(ready.error(), filesys::to_text(machine() / "ipc") + " belongs to another user");
  EXPECT_FALSE(write());
}

TEST_F(RealMachineFolder, TheResetRemovesLinksInsideAndLeavesWhatTheyLeadTo) {
  fs::create_directories(machine() / "ipc");
  testenv::write_bytes(elsewhere.path() / "important.txt", "keep me");
  fs::create_directory_symlink(elsewhere.path(), machine() / "ipc" / "session-1.json");
  fs::create_symlink(elsewhere.path() / "important.txt", machine() / "host.json");
  fs::permissions(machine() / "ipc", fs::perms::all);

  auto secured = secure();
  ASSERT_TRUE(secured) << secured.error();
  EXPECT_FALSE(fs::exists(fs::symlink_status(machine() / "ipc" / "session-1.json")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(machine() / "host.json")));
  EXPECT_EQ(fs::status(machine() / "ipc").permissions(), static_cast<fs::perms>(0711));
  EXPECT_EQ(testenv::read_bytes(elsewhere.path() / "important.txt"), "keep me");
}

TEST_F(RealMachineFolder, AnIpcFolderThatOthersMayChangeIsRefused) {
  fs::create_directories(machine() / "ipc");
  fs::permissions(machine() / "ipc", fs::perms::others_write, fs::perm_options::add);
  auto ready = ipc::ready_ticket_folder();
  ASSERT_FALSE(ready);
  EXPECT_EQ(ready.error(), filesys::to_text(machine() / "ipc") + " lets other users change it");
  EXPECT_FALSE(write());
}

TEST_F(RealMachineFolder, TheInstallerSetsAsideAFolderOthersMayChangeAndCarriesItsSettingsAsValues) {
  // SYSTEM's folder with SYSTEM's settings, but anyone may add to it.
  fs::create_directories(machine());
  const std::string settings = R"({"device_id": "123456789", "device_secret": "abc", "mic_on": true, "x": 1})";
  testenv::write_bytes(machine() / "host.json", settings);
  fs::permissions(machine(), fs::perms::all);
  auto secured = secure();
  ASSERT_TRUE(secured) << secured.error();
  ASSERT_TRUE(*secured);
  EXPECT_TRUE(filesys::to_text(filesys::to_path(**secured)).starts_with(service::machine_data_dir() + ".untrusted-"));
  EXPECT_EQ(testenv::read_bytes(filesys::to_path(**secured) / "host.json"), settings);
  EXPECT_TRUE(fs::is_empty(machine()));
  EXPECT_EQ(fs::status(machine()).permissions(), static_cast<fs::perms>(0711));

  ASSERT_TRUE(service::carry_settings(*folders, service::machine_data_dir(), *secured, std::nullopt));
  EXPECT_EQ(testenv::read_bytes(machine() / "host.json"),
            *config::to_text(*config::parse(settings)));
  EXPECT_EQ(fs::status(machine() / "host.json").permissions(), static_cast<fs::perms>(0600));
}

TEST_F(RealMachineFolder, TheServiceSetsAsideAFolderOthersMayChangeAndSaysWhyAndWhere) {
  fs::create_directories(machine());
  testenv::write_bytes(machine() / "host.json", R"({"device_id": "123456789"})");
  // Anyone may add to it; its group may not, so the one account to name is everyone.
  fs::permissions(machine(), fs::perms::owner_all | fs::perms::others_all);
  testenv::LogCapture log;
  auto claimed = service::claim_machine_folder();
  ASSERT_TRUE(claimed) << claimed.error();
  ASSERT_TRUE(*claimed);
  const service::SetAside& aside = **claimed;
  EXPECT_EQ(aside.path, service::machine_data_dir());
  EXPECT_EQ(aside.reason, "lets everyone (S-1-1-0) change it");
  EXPECT_TRUE(aside.moved_to.starts_with(service::machine_data_dir() + ".untrusted-")) << aside.moved_to;
  EXPECT_EQ(testenv::read_bytes(filesys::to_path(aside.moved_to) / "host.json"),
            R"({"device_id": "123456789"})");
  EXPECT_TRUE(fs::is_empty(machine()));
  service::log_set_aside(aside);
  EXPECT_EQ(log.messages(), std::vector<std::string>{
                                "service: " + service::machine_data_dir() +
                                " lets everyone (S-1-1-0) change it, so it was moved to " + aside.moved_to +
                                " and a new one made; this computer gets a new ID and settings"});
  // The folder is the service's now: the next claim leaves it be.
  auto again = service::claim_machine_folder();
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
}

TEST_F(RealMachineFolder, TheInstallerRemovesTheNameOfAFileWithAnother) {
  fs::create_directories(machine());
  testenv::write_bytes(elsewhere.path() / "important.txt", "keep me");
  fs::create_hard_link(elsewhere.path() / "important.txt", machine() / "service.log");
  const auto before = fs::status(elsewhere.path() / "important.txt").permissions();
  auto secured = secure();
  ASSERT_TRUE(secured) << secured.error();
  EXPECT_FALSE(fs::exists(machine() / "service.log"));
  EXPECT_EQ(fs::status(elsewhere.path() / "important.txt").permissions(), before);
  EXPECT_EQ(testenv::read_bytes(elsewhere.path() / "important.txt"), "keep me");
}

}  // namespace
