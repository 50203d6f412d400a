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
#include <thread>
#include <vector>

#include "base/error.h"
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

// files::list_dir as the signed-in user; a refusal is the listing's error. Either fits a frame.
Message::DirListing list_dir_as_user(const std::string& path, bool is_worker,
                                     TokenSource token = console_user_token,
                                     applog::FloodGate* lines = nullptr);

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

// One of a viewer's download places, given back once: by give_back, or when destroyed.
class DownloadPlace {
 public:
  explicit DownloadPlace(std::shared_ptr<std::atomic<std::uint32_t>> under_way)
      : under_way_(std::move(under_way)) {}
  DownloadPlace(const DownloadPlace&) = delete;
  DownloadPlace& operator=(const DownloadPlace&) = delete;
  ~DownloadPlace() { give_back(); }
  void give_back() {
    if (!given_back_.exchange(true)) under_way_->fetch_sub(1);
  }

 private:
  std::shared_ptr<std::atomic<std::uint32_t>> under_way_;
  std::atomic<bool> given_back_{false};
};

// What a download thread needs. The host state is reached only through add_activity, which adds a
// line to the window's activity list.
struct DownloadContext {
  Outbox outbox;
  std::uint32_t id = 0;
  std::string path;  // as the viewer sent it
  bool is_worker = false;
  std::function<void(std::string)> add_activity;
  TokenSource token = console_user_token;
  // Given back once all the data is queued, or before the failure is answered: a viewer that asks
  // again as soon as it hears of the end is never refused.
  std::shared_ptr<DownloadPlace> place;
  // Set when the session ends: the download stops between chunks.
  std::shared_ptr<const std::atomic<bool>> stop;
  // The host's gate of what a peer can repeat at will, for the transfer lines (none: as they are).
  std::shared_ptr<applog::FloodGate> lines;
};

// A viewer's downloads: at most MAX_DOWNLOADS under way, each on a thread of its own that the
// session's end stops and waits for, so that none outlives its session.
class Downloads {
 public:
  Downloads() = default;
  Downloads(const Downloads&) = delete;
  Downloads& operator=(const Downloads&) = delete;
  ~Downloads() {
    stop();
    join();
  }

  // A place for one more download, or none while MAX_DOWNLOADS are under way.
  std::shared_ptr<DownloadPlace> take_place();
  // Runs send_file_thread on a thread of its own with this session's stop flag.
  Result<void> start(DownloadContext context);
  // Every download stops at its next chunk.
  void stop() { stop_->store(true); }
  // Waits for every download's thread; one waiting for room on the bulk queue ends only once the
  // queue moves or the connection is gone.
  void join();

 private:
  struct Running {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  void join_finished();

  std::shared_ptr<std::atomic<std::uint32_t>> under_way_ = std::make_shared<std::atomic<std::uint32_t>>(0);
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::vector<Running> running_;
};

// The body of the thread that sends one file for Message::FileRequest: the file as the signed-in
// user in the worker, "Sent {}" once its end is written, Message::FileResult with the failure
// otherwise, and "Couldn't send {}: {}" when the connection closed (or the session ended) before the
// end was written. Its transfer lines go through context.lines.
void send_file_thread(DownloadContext context);

}  // namespace session
