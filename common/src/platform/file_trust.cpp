#include "platform/file_trust.h"

#include "text/textfmt.h"

namespace file_trust {

Finding examine(const Security& security, bool folder, std::string_view own_user) {
  auto trusted = [&](std::string_view sid) {
    return sid == SYSTEM_SID || sid == ADMINISTRATORS_SID || (!own_user.empty() && sid == own_user);
  };
  if (!trusted(security.owner)) return {Verdict::OtherOwner, security.owner};
  if (!security.dacl) return {Verdict::OthersMayChange, std::string(EVERYONE_SID)};
  for (const Ace& ace : *security.dacl) {
    // A deny can only take rights away; one allow that another entry seems to cancel still counts.
    if (!ace.allows || (ace.mask & CHANGING_RIGHTS) == 0) continue;
    bool here = (ace.flags & INHERIT_ONLY_FLAG) == 0;
    bool passed_on = folder && (ace.flags & (OBJECT_INHERIT | CONTAINER_INHERIT)) != 0;
    if (!here && !passed_on) continue;
    // Creator owner matches nobody on the folder itself, and becomes the maker of a new entry, who
    // is one of the trusted unless another entry lets others make them (which counts on its own).
    if (trusted(ace.sid) || ace.sid == CREATOR_OWNER_SID) continue;
    return {Verdict::OthersMayChange, ace.sid};
  }
  return {};
}

Verdict judge(const Security& security, bool folder, std::string_view own_user) {
  return examine(security, folder, own_user).verdict;
}

std::string_view distrust_text(Verdict verdict) {
  switch (verdict) {
    case Verdict::OtherOwner:
      return "belongs to another user";
    case Verdict::OthersMayChange:
      return "lets other users change it";
    case Verdict::Trusted:
      break;
  }
  return "is trusted";
}

Result<void> check_protected(const Result<Facts>& facts, const std::string& path) {
  if (!facts)
    return io_error(facts.error().kind, textfmt::format("could not tell who may change {}: {}", path, facts.error().text));
  Verdict verdict = judge(facts->security, facts->folder, own_account());
  if (verdict == Verdict::Trusted) return {};
  return io_error(ErrorKind::PermissionDenied, textfmt::format("{} {}", path, distrust_text(verdict)));
}

}  // namespace file_trust
