/*
 * Receives files from a peer into a folder and sends local files over a connection's bulk queue. A
 * receive runs through the caller's Transfers map: start_receive creates a new, uniquely named
 * file; each receive_chunk is checked against the bytes still announced and then written.
 * finish_receive keeps the file only when exactly the announced size arrived, and otherwise
 * removes it through its open handle. send_file reads a file in CHUNK_SIZE pieces and queues
 * FileStart, the chunks and FileEnd, returning only once the end has been written. The chosen
 * received folder is one process-wide setting behind a lock.
 */
#include "files/transfer.h"

#include <chrono>
#include <cstdio>
#include <variant>
#include <vector>

#include "logging/applog.h"
#include "files/names.h"
#include "sync/channel.h"
#include "sync/guarded.h"
#include "platform/paths.h"
#include "platform/fileio.h"
#include "text/textfmt.h"
#include "text/textutil.h"

namespace files {

namespace {

// A function-local static: one setting shared by every caller, created on first use and read or
// written only under lock().
Guarded<std::optional<std::string>>& received_setting() {
  static Guarded<std::optional<std::string>> setting;
  return setting;
}

// An absent, empty, unreadable or non-folder path is false, so start_receive falls back to
// received_folder.
bool is_folder(const std::optional<std::string>& path) {
  if (!path || path->empty()) return false;
  auto meta = filesys::metadata(*path);
  return meta && meta->is_dir;
}

std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", seconds);
  return text;
}

}  // namespace

void set_received_folder(std::optional<std::string> folder) {
  *received_setting().lock() = std::move(folder);
}

std::string received_folder() {
  // A set folder is used even if it does not exist yet; start_receive creates it.
  if (auto set = *received_setting().lock()) return *set;
  // or_else asks for home_dir only when downloads_dir has no value; "." is used when neither is
  // known.
  std::string base = paths::downloads_dir().or_else(paths::home_dir).value_or(".");
  return filesys::join(base, RECEIVED_FOLDER_NAME);
}

Outcome<std::string> start_receive(Transfers& transfers, std::uint32_t id, std::string_view name,
                                   std::uint64_t size, const std::optional<std::string>& target,
                                   applog::FloodGate* lines) {
  // The system reads a path only up to a NUL: the file would land elsewhere than named. The name's
  // NUL becomes '_' like every control character.
  if (target && holds_nul(*target)) return std::unexpected(std::string(NUL_IN_PATH));
  // A reused id must not leave the earlier file behind half written and forgotten.
  if (transfers.contains(id)) {
    // Aborting removes the earlier partial file and frees the slot, so a reused id never counts
    // against MAX_RECEIVING.
    abort_receive(transfers, id, lines);
  } else if (transfers.size() >= MAX_RECEIVING) {
    return std::unexpected(textfmt::format(TOO_MANY_RECEIVING, MAX_RECEIVING));
  }
  // A target that is not an existing folder is ignored rather than refused.
  std::string folder = is_folder(target) ? *target : received_folder();
  // The folder is made before the name search, so unique_path looks in a folder that exists.
  if (auto made = fileio::create_dirs(folder); !made) {
    return std::unexpected(textfmt::format("can't create {}: {}", folder, made.error().text));
  }
  std::string safe = sanitize_name(name);
  // If "a.txt" is taken, this gives "a (1).txt", then "a (2).txt", and so on.
  auto free = unique_path(folder, safe);
  if (!free) {
    return std::unexpected(
        textfmt::format("can't create {} in {}: no free name after {} tries", safe, folder, MAX_NAME_TRIES));
  }
  std::string path = std::move(*free);
  // Created new, never through a link: a name that appeared since unique_path looked is refused.
  auto file = filesys::File::create_new(path);
  if (!file) return std::unexpected(textfmt::format("can't create {}: {}", path, file.error().text));
  applog::log_through(lines, applog::INFO, "file transfer #{}: receiving {} ({}) -> {}", id,
                      textutil::log_safe(name), format_size(size), textutil::log_safe(path));
  // received starts at 0; the id has no entry here, since a reused one was aborted above.
  transfers[id] = Transfer{path, std::move(*file), size, 0};
  return path;
}

Outcome<Progress> receive_chunk(Transfers& transfers, std::uint32_t id, std::span<const std::uint8_t> bytes) {
  auto found = transfers.find(id);
  if (found == transfers.end()) return std::unexpected(std::string(UNKNOWN_TRANSFER));
  Transfer& transfer = found->second;
  // received never passes expected, so this subtraction cannot wrap: with 100 expected and 90
  // received, a 20-byte chunk is refused unwritten and the transfer stays open.
  if (bytes.size() > transfer.expected - transfer.received) {
    return std::unexpected(std::string("received more data than announced"));
  }
  if (auto written = transfer.file.write_all(bytes); !written) {
    return std::unexpected(textfmt::format("write failed: {}", written.error().text));
  }
  // The count grows only after the whole chunk was written.
  transfer.received += bytes.size();
  return Progress{transfer.received, transfer.expected};
}

Outcome<std::string> finish_receive(Transfers& transfers, std::uint32_t id, applog::FloodGate* lines) {
  auto found = transfers.find(id);
  if (found == transfers.end()) return std::unexpected(std::string(UNKNOWN_TRANSFER));
  // The entry is taken out before the check, so both outcomes end the transfer and free its id.
  Transfer transfer = std::move(found->second);
  transfers.erase(found);
  // Only an exact match is complete; fewer bytes mean the peer ended early.
  if (transfer.received == transfer.expected) {
    transfer.file.close();
    applog::log_through(lines, applog::INFO, "file transfer #{}: received OK -> {}", id,
                        textutil::log_safe(transfer.path));
    return transfer.path;
  }
  // Through the open file, never by path: in the service's worker this runs with the system's rights,
  // and the folder is the user's to move or re-point meanwhile.
  (void)transfer.file.remove();
  applog::log_through(lines, applog::WARN, "file transfer #{}: incomplete ({} of {} bytes), deleted", id,
                      transfer.received, transfer.expected);
  return std::unexpected(
      textfmt::format("transfer incomplete ({} of {} bytes)", transfer.received, transfer.expected));
}

void abort_receive(Transfers& transfers, std::uint32_t id, applog::FloodGate* lines) {
  auto found = transfers.find(id);
  if (found == transfers.end()) return;
  Transfer transfer = std::move(found->second);
  transfers.erase(found);
  applog::log_through(lines, applog::WARN, "file transfer #{}: failed, removing partial file {}", id,
                      textutil::log_safe(transfer.path));
  // Through the open file, as an incomplete one in finish_receive.
  (void)transfer.file.remove();
}

// The ids are copied first because abort_receive erases from the map being walked.
void abort_all(Transfers& transfers, applog::FloodGate* lines) {
  std::vector<std::uint32_t> ids;
  for (const auto& [id, transfer] : transfers) ids.push_back(id);
  for (auto id : ids) abort_receive(transfers, id, lines);
}

Outcome<void> send_file(const Outbox& outbox, std::uint32_t id, const std::string& path,
                        const std::optional<std::string>& target, const SendControl& control,
                        applog::FloodGate* lines) {
  if (holds_nul(path)) return std::unexpected(std::string(NUL_IN_PATH));
  auto meta = filesys::metadata(path);
  if (!meta) return std::unexpected(textfmt::format("can't read {}: {}", path, meta.error().text));
  // A folder is refused by its metadata before anything is opened.
  if (meta->is_dir) return std::unexpected(std::string(FOLDER_REFUSED));
  auto name = filesys::to_path(path).filename();
  // A path without a file name part, such as one ending in a separator, is sent as
  // PLACEHOLDER_NAME.
  std::string name_text = name.empty() ? std::string(PLACEHOLDER_NAME) : filesys::to_text(name);
  auto file = filesys::File::open_read(path);
  if (!file) return std::unexpected(textfmt::format("can't open {}: {}", path, file.error().text));
  // The opened handle is checked again, since the metadata above was read by path before the file
  // was opened.
  if (!file->is_regular()) return std::unexpected(textfmt::format(NOT_A_FILE_REFUSED, path));
  applog::log_through(lines, applog::INFO, "file transfer #{}: sending {} ({})", id, textutil::log_safe(path),
                      format_size(meta->size));
  auto started = std::chrono::steady_clock::now();
  auto closed = [] { return std::unexpected(std::string(CONNECTION_CLOSED)); };
  // The session that asked is ending: it waits for this thread.
  auto stopped = [&] { return control.stop && control.stop->load(); };
  // send_bulk returns true when the queue is broken; that and a stop are both reported as
  // CONNECTION_CLOSED.
  if (stopped() || conn::send_bulk(outbox, Message{Message::FileStart{id, name_text, meta->size, target}}))
    return closed();
  std::vector<std::uint8_t> buffer(CHUNK_SIZE);
  std::uint64_t sent = 0;
  for (;;) {
    if (stopped()) return closed();
    auto got = file->read_some(buffer);
    if (!got) return std::unexpected(textfmt::format("read failed: {}", got.error().text));
    if (*got == 0) break;
    // Only the *got bytes read are copied, so the last chunk may be shorter than CHUNK_SIZE.
    Message chunk{Message::FileChunk{id, std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + *got)}};
    if (conn::send_bulk(outbox, std::move(chunk))) return closed();
    sent += *got;
  }
  // ending runs after the last chunk is queued and before FileEnd.
  if (control.ending) control.ending();
  // Sent means written: the end still queued when the connection drops was never delivered.
  auto [written, end_written] = channel::make<std::monostate>();
  if (conn::send_bulk(outbox, Message{Message::FileEnd{id}}, std::move(written))) return closed();
  // recv fails when the notice is dropped unsignalled, meaning FileEnd was never written, so the
  // send counts as closed.
  if (!end_written.recv()) return closed();
  std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
  // A floor of 1 ms avoids dividing by zero; 10 MB in 2.5 s logs 4.0 MB/s.
  double seconds = std::max(elapsed.count(), 0.001);
  // sent counts file bytes only, not the framing of the chunks.
  auto per_second = static_cast<std::uint64_t>(static_cast<double>(sent) / seconds);
  applog::log_through(lines, applog::INFO, "file transfer #{}: sent {} in {}s ({}/s)", id, format_size(sent),
                      seconds_text(seconds), format_size(per_second));
  return {};
}

}  // namespace files
