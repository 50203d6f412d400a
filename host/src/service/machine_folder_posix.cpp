// Natively root stands for SYSTEM and the administrators, a symbolic link for every kind of link,
// and the protected rights are the owner's alone, others passing through folders only.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "platform/fd_posix.h"
#include "platform/file_trust.h"
#include "platform/fileio.h"
#include "platform/os_error.h"
#include "service/machine_folder.h"

namespace service {
namespace {

// Octal 0711 is rwx--x--x, so others may open a name they already know inside the folder but
// cannot list it. Files get 0600, rw-------, for the owner alone.
constexpr mode_t FOLDER_MODE = 0711;
constexpr mode_t FILE_MODE = 0600;
// 1 MiB is 1048576 bytes. read_trusted reads one byte past this, so a larger file is reported as
// an error rather than cut short.
constexpr std::size_t MAX_READ_BYTES = 1 << 20;

// Lets the unique_ptr in list close the directory stream on every return path.
struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// Must come straight after the failing call, before anything else can change errno.
std::unexpected<IoError> last_error() { return std::unexpected(os_error::last_file_error()); }


// Reads the facts from the already open descriptor, so the kind, trust and name count all describe
// the object that was opened, even if the path is swapped afterwards.
Result<Entry> judged(int fd, bool own_user_trusted) {
  auto facts = file_trust::read_facts(fd);
  if (!facts) return std::unexpected(facts.error());
  return entry_of(*facts, own_user_trusted);
}

class PosixFolders final : public FolderSystem {
 public:
  explicit PosixFolders(bool own_user_trusted) : own_user_trusted_(own_user_trusted) {}

  Result<Entry> inspect(const std::string& path) override {
    // The entry itself, whatever it is; a link is not followed.
    fd::Owned entry(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (entry.get() < 0) {
      // ENOTDIR means a component of the path is not a folder, so the entry is treated as absent,
      // like ENOENT.
      if (errno == ENOENT || errno == ENOTDIR) return Entry{};
      return last_error();
    }
    struct stat info {};
    if (::fstat(entry.get(), &info) != 0) return last_error();
    if (S_ISLNK(info.st_mode)) return Entry{EntryKind::Link, false};
    return judged(entry.get(), own_user_trusted_);
  }

  Result<void> create_folder(const std::string& path) override {
    // The parents are made first. For example, "/var/lib/app" makes "/var/lib". A name with no
    // slash, or one directly under "/", skips this step.
    if (auto cut = path.find_last_of('/'); cut != std::string::npos && cut > 0) {
      if (auto parent = fileio::create_dirs(path.substr(0, cut)); !parent) return parent;
    }
    // An existing folder makes mkdir fail with EEXIST, so this is not a no-op on a second call.
    if (::mkdir(path.c_str(), FOLDER_MODE) != 0) return last_error();
    // The process's umask must not take the owner's rights away.
    if (::chmod(path.c_str(), FOLDER_MODE) != 0) return last_error();
    return {};
  }

  Result<std::vector<std::string>> list(const std::string& folder) override {
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir) return last_error();
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir.get())) {
      std::string name = entry->d_name;
      // The order of the names is whatever readdir gives.
      if (name != "." && name != "..") names.push_back(std::move(name));
    }
    return names;
  }

  Result<void> take_over(const std::string& path, EntryKind kind) override {
    // O_NOFOLLOW makes the open fail on a link, and O_DIRECTORY makes it fail when a Folder is
    // expected but the entry is not a folder.
    int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (kind == EntryKind::Folder ? O_DIRECTORY : 0);
    int fd = ::open(path.c_str(), flags);
    if (fd < 0) return last_error();
    // Ownership is given to root only when running as root. Otherwise only the mode is set.
    bool done = (::geteuid() != 0 || ::fchown(fd, 0, 0) == 0) &&
                ::fchmod(fd, kind == EntryKind::Folder ? FOLDER_MODE : FILE_MODE) == 0;
    // The error is taken before close, which could change errno.
    auto error = done ? IoError{} : os_error::last_file_error();
    ::close(fd);
    if (!done) return std::unexpected(error);
    return {};
  }

  Result<void> remove(const std::string& path) override {
    // An entry that is already gone counts as removed, so removing twice succeeds.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return last_error();
    return {};
  }

  Result<void> rename(const std::string& from, const std::string& to) override {
    // Replaces any existing entry at to in one step.
    if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
    return {};
  }

  Result<std::optional<std::string>> read_trusted(const std::string& path) override {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer before the entry has been
    // judged.
    fd::Owned file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) {
      // With O_NOFOLLOW, ELOOP means the last component is a link, which is treated as no file.
      if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return std::nullopt;
      return last_error();
    }
    auto entry = judged(file.get(), own_user_trusted_);
    if (!entry) return std::unexpected(entry.error());
    // More than one name means the same file is also reachable elsewhere, so it is not relied on.
    if (entry->kind != EntryKind::File || !entry->trusted || entry->names != 1) return std::nullopt;
    std::string bytes(MAX_READ_BYTES + 1, '\0');
    std::size_t size = 0;
    while (size < bytes.size()) {
      ssize_t got = ::read(file.get(), bytes.data() + size, bytes.size() - size);
      if (got < 0) return last_error();
      if (got == 0) break;
      size += static_cast<std::size_t>(got);
    }
    if (size > MAX_READ_BYTES) return io_error(ErrorKind::InvalidData, "the file is too large");
    bytes.resize(size);
    return bytes;
  }

  Result<void> write_new(const std::string& path, const std::string& bytes) override {
    // O_CREAT with O_EXCL fails on any existing name, a dangling link included. The new file's
    // mode is still narrowed by the umask.
    fd::Owned file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, FILE_MODE));
    if (file.get() < 0) return last_error();
    for (std::size_t done = 0; done < bytes.size();) {
      ssize_t wrote = ::write(file.get(), bytes.data() + done, bytes.size() - done);
      if (wrote < 0) return last_error();
      // A short write continues from where it stopped.
      done += static_cast<std::size_t>(wrote);
    }
    return {};
  }

 private:
  // Passed to entry_of, which decides whether files owned by this process's own user count as
  // trusted.
  bool own_user_trusted_;
};

}  // namespace

std::unique_ptr<FolderSystem> system_folders(bool own_user_trusted) {
  return std::make_unique<PosixFolders>(own_user_trusted);
}

}  // namespace service
