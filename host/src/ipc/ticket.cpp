#include "ipc/ticket.h"

#include <chrono>
#include <fstream>
#include <thread>

#include "applog.h"
#include "ipc/ticket_file.h"
#include "platform/fileio.h"
#include "platform/filesys.h"
#include "service/service_status.h"
#include "textfmt.h"
#include "textutil.h"
#include "viewjson/record.h"

namespace viewjson {

template <>
struct Codec<ipc::Ticket> {
  static constexpr Member<ipc::Ticket> MEMBERS[] = {
      member<&ipc::Ticket::port>("port"),
      member<&ipc::Ticket::key>("key"),
  };
  static constexpr RecordType<ipc::Ticket> TYPE{"Ticket", MEMBERS};
  static bool read(json::Reader& reader, ipc::Ticket& out) { return read_record(reader, TYPE, out); }
  static void write(std::string& out, const ipc::Ticket& in) { write_record(out, TYPE, in); }
};

}  // namespace viewjson

namespace ipc {

namespace {
constexpr auto TICKET_PASS_EVERY = std::chrono::seconds(3);

std::string ticket_folder() { return filesys::join(service::machine_data_dir(), "ipc"); }

// An ordinary whole-file write: the file keeps the access rights it was created with.
bool write_contents(const std::string& path, const std::string& text) {
  std::ofstream file(filesys::to_path(path), std::ios::binary | std::ios::trunc);
  if (!file) return false;
  file.write(text.data(), static_cast<std::streamsize>(text.size()));
  file.close();
  return !file.fail();
}
}  // namespace

std::string make_key() { return textutil::random_hex(KEY_BYTES); }

std::string ticket_json(std::uint16_t port, const std::string& key) {
  return viewjson::write_text(Ticket{port, key});
}

std::expected<Ticket, std::string> read_ticket(std::string_view text) { return viewjson::read_text<Ticket>(text); }

std::string ticket_sddl(const std::string& sid) {
  return textfmt::format("D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;{})", sid);
}

std::string ticket_path(std::uint32_t session) {
  return filesys::join(ticket_folder(), textfmt::format("session-{}.json", session));
}

std::optional<std::string> write_ticket(std::uint32_t session, const std::string& json, const std::string& last_sid) {
  std::optional<std::string> sid = ticket_file::signed_in_user_sid(session);
  // The same user still signed in: the file is already theirs.
  if (!sid || *sid == last_sid) return std::nullopt;
  const std::string path = ticket_path(session);
  (void)fileio::create_dirs(ticket_folder());
  (void)fileio::remove_file(path);
  if (!ticket_file::create_protected(path, *sid)) return std::nullopt;
  if (!write_contents(path, json)) return std::nullopt;
  applog::log_info(textfmt::format("ipc: ticket written for the signed-in user (session {})", session));
  return sid;
}

void ticket_thread(std::string json) {
  std::string last_sid;
  for (;;) {
    // A failed pass keeps the last SID, so it is simply tried again.
    if (auto written = write_ticket(ticket_file::own_session_id(), json, last_sid)) last_sid = std::move(*written);
    std::this_thread::sleep_for(TICKET_PASS_EVERY);
  }
}

}  // namespace ipc
