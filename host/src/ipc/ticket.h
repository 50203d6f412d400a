#pragma once
// The ticket: how the service's window finds the worker and proves that it may drive it. A small
// JSON file per Windows session holds the worker's port and a random key; only SYSTEM, the
// administrators and the user signed in to that session may read it.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace ipc {

struct Ticket {
  std::uint16_t port = 0;
  std::string key;  // 48 lowercase hex digits
};

// 24 random bytes, so 48 hex digits.
inline constexpr std::size_t KEY_BYTES = 24;

// A fresh key from the system's secure random generator, each byte as two lowercase hex digits.
std::string make_key();

// The ticket's compact JSON: {"port":N,"key":"..."}, no spaces, no line end.
std::string ticket_json(std::uint16_t port, const std::string& key);
// The window's reader: one JSON object, members in any order, unknown ones ignored; a missing or
// repeated member, or a port beyond 16 bits, is refused with the JSON reader's text.
std::expected<Ticket, std::string> read_ticket(std::string_view text);

// The ticket file's access rights as SDDL: a protected DACL with full access for SYSTEM and the
// administrators and read access for the user with this SID alone, and a mandatory label that keeps
// that user's programs below medium integrity (a sandboxed browser's, a low-integrity download) from
// reading or writing it: the key would let them drive the worker.
std::string ticket_sddl(const std::string& sid);

// The machine data folder's "ipc" folder and the session's file in it.
std::string ticket_path(std::uint32_t session);

// The machine data folder and its "ipc" folder, each made with the protected rights when missing;
// a link in the place of either, or a folder that another user owns, is refused with a text for the
// log.
std::expected<void, std::string> ready_ticket_folder();

// Writes the ticket for the user signed in to the session, readable by that user alone besides
// SYSTEM and the administrators. The SID written now, or none when nothing was written (no user,
// the same user as last_sid, a refused folder, or a failure).
std::optional<std::string> write_ticket(std::uint32_t session, const std::string& json, const std::string& last_sid);
// The worker's ticket thread: writes at once, then looks again every 3 seconds. Never returns.
[[noreturn]] void ticket_thread(std::string json);

}  // namespace ipc
