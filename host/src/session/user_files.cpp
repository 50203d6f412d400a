#include "session/user_files.h"

#include <utility>

#include "files/listing.h"
#include "platform/filesys.h"
#include "platform/threads.h"
#include "text/textfmt.h"

namespace session {

UserToken::UserToken(UserToken&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

UserToken& UserToken::operator=(UserToken&& other) noexcept {
  std::swap(handle_, other.handle_);
  return *this;
}

Impersonation::Impersonation(Impersonation&& other) noexcept : active_(std::exchange(other.active_, false)) {}

std::expected<Impersonation, std::string> impersonate_console_user(bool is_worker, TokenSource token) {
  if (!is_worker) return Impersonation();
  auto user = token();
  if (!user) return std::unexpected(std::string(NO_SIGNED_IN_USER));
  auto acting = Impersonation::begin(*user);
  if (!acting) return std::unexpected(std::string(NOT_AS_SIGNED_IN_USER));
  return std::move(*acting);
}

std::optional<std::string> console_user_downloads(TokenSource token) {
  auto user = token();
  if (!user) return std::nullopt;
  return paths::downloads_dir_of(user->get());
}

void received_files_folder(bool is_worker, TokenSource token) {
  if (!is_worker) return;
  auto downloads = console_user_downloads(token);
  if (!downloads) {
    files::set_received_folder(std::nullopt);
    return;
  }
  files::set_received_folder(filesys::join(*downloads, files::RECEIVED_FOLDER_NAME));
}

Message::DirListing list_dir_as_user(const std::string& path, bool is_worker, TokenSource token,
                                     applog::FloodGate* lines) {
  auto acting = impersonate_console_user(is_worker, token);
  if (!acting) return files::fit_frame(Message::DirListing{path, std::nullopt, {}, acting.error()});
  return files::list_dir(path, files::MAX_LISTING_LEN, lines);
}

files::Outcome<std::string> start_receive_as_user(files::Transfers& transfers,
                                                  const Message::FileStart& start, bool is_worker,
                                                  TokenSource token, applog::FloodGate* lines) {
  received_files_folder(is_worker, token);
  auto acting = impersonate_console_user(is_worker, token);
  if (!acting) return std::unexpected(std::move(acting.error()));
  return files::start_receive(transfers, start.id, start.name, start.size, start.dest_dir, lines);
}

std::shared_ptr<DownloadPlace> Downloads::take_place() {
  join_finished();
  if (under_way_->fetch_add(1) >= MAX_DOWNLOADS) {
    under_way_->fetch_sub(1);
    return nullptr;
  }
  return std::make_shared<DownloadPlace>(under_way_);
}

Result<void> Downloads::start(DownloadContext context) {
  context.stop = stop_;
  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto thread = threads::spawn("", [context = std::move(context), finished] {
    // Set however the thread ends, so the next request joins it.
    struct Finish {
      std::atomic<bool>& flag;
      ~Finish() { flag.store(true); }
    } finish{*finished};
    send_file_thread(context);
  });
  if (!thread) return std::unexpected(std::move(thread.error()));
  running_.push_back(Running{std::move(*thread), std::move(finished)});
  return {};
}

void Downloads::join_finished() {
  std::erase_if(running_, [](Running& running) {
    if (!running.finished->load()) return false;
    running.thread.join();
    return true;
  });
}

void Downloads::join() {
  for (auto& running : running_) running.thread.join();
  running_.clear();
}

void send_file_thread(DownloadContext context) {
  auto give_back = [&] {
    if (context.place) context.place->give_back();
  };
  auto acting = impersonate_console_user(context.is_worker, context.token);
  if (!acting) {
    give_back();
    conn::send(context.outbox,
               Message{files::fit_frame(Message::FileResult{context.id, false, acting.error()})});
    return;
  }
  auto sent = files::send_file(context.outbox, context.id, context.path, std::nullopt,
                               files::SendControl{context.stop.get(), give_back}, context.lines.get());
  give_back();
  if (sent) {
    if (context.add_activity) context.add_activity(textfmt::format("Sent {}", context.path));
    return;
  }
  // The viewer never hears of a closed connection: the person at the computer is told instead.
  if (sent.error() == files::CONNECTION_CLOSED && context.add_activity)
    context.add_activity(textfmt::format("Couldn't send {}: {}", context.path, sent.error()));
  // The text may echo the path as the viewer sent it.
  conn::send(context.outbox, Message{files::fit_frame(Message::FileResult{context.id, false, sent.error()})});
}

}  // namespace session
