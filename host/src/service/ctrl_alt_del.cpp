#include "service/ctrl_alt_del.h"

#include "platform/file_trust.h"
#include "text/textfmt.h"

namespace service {

std::string sas_event_sddl(std::string_view own_account) {
  // EVENT_ALL_ACCESS, spelt out: the rights as they are kept on the event, whatever maps generic ones.
  std::string sddl = "D:P(A;;0x1f0003;;;SY)";
  if (!own_account.empty() && own_account != file_trust::SYSTEM_SID)
    sddl += textfmt::format("(A;;0x1f0003;;;{})", own_account);
  return sddl;
}

}  // namespace service
