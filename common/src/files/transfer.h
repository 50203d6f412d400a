#pragma once
// Files in both directions: the table of incoming files of one connection, where received files are
// stored, and one file sent from the host as chunks on the connection's bulk queue.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "conn/conn.h"
#include "logging/flood.h"
#include "platform/filesys.h"

namespace files {

// Success, or the text the viewer is told.
template <class T>
using Outcome = std::expected<T, std::string>;

inline constexpr std::string_view RECEIVED_FOLDER_NAME = "Quorvane Received";
inline constexpr std::size_t CHUNK_SIZE = 65536;
// Never answered: a chunk or end of a transfer that is not (or no longer) open.
inline constexpr std::string_view UNKNOWN_TRANSFER = "unknown transfer";
inline constexpr std::string_view CONNECTION_CLOSED = "connection closed";
inline constexpr std::string_view FOLDER_REFUSED =
    "folders can't be sent yet; send the files inside it, or zip it first";
// A pipe or a device may never answer a read: the download would never end.
inline constexpr std::string_view NOT_A_FILE_REFUSED =
    "Only ordinary files can be sent: {} is a device, a pipe or another special file.";
// Incoming files one connection may have open at once: a folder's files sent side by side fit, and
// the handles stay bounded (each holds a file and its handle).
inline constexpr std::size_t MAX_RECEIVING = 32;
inline constexpr std::string_view TOO_MANY_RECEIVING =
    "Only {} files can be received at once; send the next one when one has finished.";

// One incoming file.
struct Transfer {
  std::string path;
  filesys::File file;
  std::uint64_t expected = 0;
  std::uint64_t received = 0;
};

// The incoming files of one connection by transfer id; owned by its session thread, no lock.
using Transfers = std::map<std::uint32_t, Transfer>;

struct Progress {
  std::uint64_t received = 0;
  std::uint64_t expected = 0;
  bool operator==(const Progress&) const = default;
};

// Creates the file for an announced transfer in target (when it names an existing folder) or the
// received-files folder, under a safe and unique name, and records it. A transfer still open under
// the same id is aborted first, its partial file deleted; a new id while MAX_RECEIVING are open is
// refused. The file's path, or the viewer's text.
// The log lines of these calls go through lines, the host's gate of what a peer can repeat at will
// (none: written as they are).
Outcome<std::string> start_receive(Transfers& transfers, std::uint32_t id, std::string_view name,
                                   std::uint64_t size, const std::optional<std::string>& target,
                                   applog::FloodGate* lines = nullptr);
// Appends one chunk; more than announced is refused and nothing of it written.
Outcome<Progress> receive_chunk(Transfers& transfers, std::uint32_t id, std::span<const std::uint8_t> bytes);
// Ends the transfer: the path when every announced byte arrived, otherwise the file is deleted.
Outcome<std::string> finish_receive(Transfers& transfers, std::uint32_t id,
                                    applog::FloodGate* lines = nullptr);
// Ends the transfer and deletes its partial file; an unknown id is ignored.
void abort_receive(Transfers& transfers, std::uint32_t id, applog::FloodGate* lines = nullptr);
// abort_receive for every open transfer, when the session ends.
void abort_all(Transfers& transfers, applog::FloodGate* lines = nullptr);

// The process-wide folder for received files, overriding the default (none clears it).
void set_received_folder(std::optional<std::string> folder);
// The setting; else Downloads, else the profile folder, else ".", joined with RECEIVED_FOLDER_NAME.
std::string received_folder();

// How a download's thread steers send_file: stop, once set, ends it between messages as a closed
// connection; ending runs once all the data is queued, before the end is.
struct SendControl {
  const std::atomic<bool>* stop = nullptr;
  std::function<void()> ending;
};

// Sends the ordinary file at path as transfer id: Message::FileStart, chunks of CHUNK_SIZE bytes
// and Message::FileEnd on the bulk queue, blocking while it is full. target is passed on unchanged.
// Succeeds only once the end has been written to the connection.
Outcome<void> send_file(const Outbox& outbox, std::uint32_t id, const std::string& path,
                        const std::optional<std::string>& target, const SendControl& control = {},
                        applog::FloodGate* lines = nullptr);

}  // namespace files
