#include "ipc/ticket.h"

#include <chrono>
#include <thread>

#include "logging/applog.h"
#include "ipc/ticket_file.h"
#include "platform/filesys.h"
#include "service/machine_folder.h"
#include "service/env_folders.h"
#include "text/textfmt.h"
#include "platform/system_text.h"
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

}  // namespace

std::string make_key() { return textutil::random_hex(KEY_BYTES); }

std::string ticket_json(std::uint16_t port, const std::string& key) {
  return viewjson::write_text(Ticket{port, key});
}

std::expected<Ticket, std::string> read_ticket(std::string_view text) { return viewjson::read_text<Ticket>(text); }

std::string ticket_sddl(const std::string& sid) {
  return textfmt::format("D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;{})S:(ML;;NWNR;;;ME)", sid);
}

std::string ticket_path(std::uint32_t session) {
  return filesys::join(ticket_folder(), textfmt::format("session-{}.json", session));
}

std::expected<void, std::string> ready_ticket_folder() {
  // The worker runs as SYSTEM: a folder that another user made, or a link in its place, would take
  // the ticket, and the removal of the old one, wherever that user chose.
  auto folders = service::system_folders(true);
  if (auto machine = service::ready_folder(*folders, service::machine_data_dir(), service::Untrusted::Refuse);
      !machine)
    return std::unexpected(machine.error());
  if (auto ipc = service::ready_folder(*folders, ticket_folder(), service::Untrusted::Refuse); !ipc)
    return std::unexpected(ipc.error());
  return {};
}

std::optional<std::string> write_ticket(std::uint32_t session, const std::string& json, const std::string& last_sid) {
  std::optional<std::string> sid = ticket_file::signed_in_user_sid(session);
  // The same user still signed in: the file is already theirs.
  if (!sid || *sid == last_sid) return std::nullopt;
  if (!ready_ticket_folder()) return std::nullopt;
  if (!ticket_file::write_protected(ticket_path(session), *sid, json)) return std::nullopt;
  applog::log_info(textfmt::format("ipc: ticket written for the signed-in user (session {})", session));
  return sid;
}

void ticket_thread(std::string json) {
  std::string last_sid;
  std::string last_refusal;
  for (;;) {
    // A refused folder is told once, not every pass.
    auto ready = ready_ticket_folder();
    std::string refusal = ready ? std::string() : ready.error();
    if (!refusal.empty() && refusal != last_refusal) {
      applog::log_warn(textfmt::format("ipc: no ticket can be written: {}", refusal));
    }
    last_refusal = std::move(refusal);
    // A failed pass keeps the last SID, so it is simply tried again.
    if (ready) {
      if (auto written = write_ticket(ticket_file::own_session_id(), json, last_sid))
        last_sid = std::move(*written);
    }
    std::this_thread::sleep_for(TICKET_PASS_EVERY);
  }
}

}  // namespace ipc
