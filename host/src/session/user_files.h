#pragma once
// File work for a viewer as the user signed in to the console. The service's worker shares that
// user's desktop but not their identity: listings, received files and downloads must still be
// subject to the user's rights and land in the user's folders. Outside the worker everything runs
// as the process itself.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "conn/conn.h"
#include "files/transfer.h"
#include "wire/message.h"
#include "platform/paths.h"

namespace session {

// The worker refuses file work it cannot do as the signed-in user rather than do it with its own
// (system) rights.
inline constexpr std::string_view NO_SIGNED_IN_USER =
    "No user is signed in on this computer, so its files can't be used right now.";
inline constexpr std::string_view NOT_AS_SIGNED_IN_USER =
    "Couldn't act as the signed-in user, so this computer's files can't be used right now.";

// An owned user token, closed when its owner dies.
class UserToken {
 public:
  explicit UserToken(paths::UserToken handle) : handle_(handle) {}
  UserToken(UserToken&& other) noexcept;
  UserToken& operator=(UserToken&& other) noexcept;
  UserToken(const UserToken&) = delete;
  UserToken& operator=(const UserToken&) = delete;
  ~UserToken();
  paths::UserToken get() const { return handle_; }

 private:
  paths::UserToken handle_;
};

// Where the signed-in user's token comes from: console_user_token in the product.
using TokenSource = std::optional<UserToken> (*)();

// The token of the user signed in to this process's session (ProcessIdToSessionId,
// WTSQueryUserToken); none when nobody is signed in or it cannot be had.
std::optional<UserToken> console_user_token();

// The calling thread acting as the signed-in user until this is destroyed (RevertToSelf then), or
// an inactive guard that changes nothing.
class Impersonation {
 public:
  Impersonation() = default;
  Impersonation(Impersonation&& other) noexcept;
  Impersonation& operator=(Impersonation&&) = delete;
  Impersonation(const Impersonation&) = delete;
  Impersonation& operator=(const Impersonation&) = delete;
  ~Impersonation();
  bool active() const { return active_; }
  // Makes the calling thread act as the token's user; false (and nothing changed) on failure.
  static std::optional<Impersonation> begin(const UserToken& token);

 private:
  explicit Impersonation(bool active) : active_(active) {}
  bool active_ = false;
};

// In the worker: the calling thread acting as the signed-in user, or the text that refuses the
// work. Outside the worker: an inactive guard.
std::expected<Impersonation, std::string> impersonate_console_user(bool is_worker,
                                                                   TokenSource token = console_user_token);

// The Downloads folder of the signed-in user (the shell asked with their token).
std::optional<std::string> console_user_downloads(TokenSource token = console_user_token);

// In the worker, points the received-files folder at the signed-in user's Downloads joined with
// "Quorvane Received", or clears it so the default folders apply. Elsewhere it does nothing.
void received_files_folder(bool is_worker, TokenSource token = console_user_token);

// files::list_dir as the signed-in user; a refusal is the listing's error.
Message::DirListing list_dir_as_user(const std::string& path, bool is_worker,
                                     TokenSource token = console_user_token);

// files::start_receive into the signed-in user's folders and with their rights; a refusal is the
// text for the viewer's Message::FileResult.
files::Outcome<std::string> start_receive_as_user(files::Transfers& transfers,
                                                  const Message::FileStart& start, bool is_worker,
                                                  TokenSource token = console_user_token,
                                                  applog::FloodGate* lines = nullptr);

// Downloads one viewer may have under way at once; more wait on one connection anyway.
inline constexpr std::uint32_t MAX_DOWNLOADS = 3;
inline constexpr std::string_view TOO_MANY_DOWNLOADS =
    "Only {} files can be downloaded at once; ask again when one has finished.";
inline constexpr std::string_view DOWNLOAD_NOT_STARTED = "The download couldn't be started on this computer.";

// The number of one viewer's downloads under way, shared with their threads.
using DownloadCount = std::shared_ptr<std::atomic<std::uint32_t>>;

// One of a viewer's download places, given back when destroyed.
class DownloadSlot {
 public:
  explicit DownloadSlot(DownloadCount count) : count_(std::move(count)) {}
  DownloadSlot(const DownloadSlot&) = delete;
  DownloadSlot& operator=(const DownloadSlot&) = delete;
  ~DownloadSlot() { count_->fetch_sub(1); }

 private:
  DownloadCount count_;
};

// A place for one more download, or none while MAX_DOWNLOADS are under way. Shared, so that the
// copies of a thread's function give it back once, when the last goes.
std::shared_ptr<DownloadSlot> take_download_slot(const DownloadCount& count);

// What a download thread needs. The host state is reached only through add_activity, which adds a
// line to the window's activity list.
struct DownloadContext {
  Outbox outbox;
  std::uint32_t id = 0;
  std::string path;  // as the viewer sent it
  bool is_worker = false;
  std::function<void(std::string)> add_activity;
  TokenSource token = console_user_token;
};

// The body of the thread that sends one file for Message::FileRequest: the file as the signed-in
// user in the worker, "Sent {}" once its end is written, Message::FileResult with the failure
// otherwise, and "Couldn't send {}: {}" when the connection closed before the end was written.
// Its transfer lines go through lines (none: as they are).
void send_file_thread(DownloadContext context, applog::FloodGate* lines = nullptr);

}  // namespace session
