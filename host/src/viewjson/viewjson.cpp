#include "viewjson/viewjson.h"

#include <utility>

namespace viewjson {

namespace {

// Each table lists the members in declaration order, which is also the order they are written in.

constexpr Member<ChatLine> CHAT_LINE_MEMBERS[] = {
    member<&ChatLine::time>("time"),
    member<&ChatLine::from>("from"),
    member<&ChatLine::text>("text"),
    member<&ChatLine::mine>("mine"),
};
constexpr RecordType<ChatLine> CHAT_LINE{"ChatLine", CHAT_LINE_MEMBERS};

constexpr Member<ViewerView> VIEWER_VIEW_MEMBERS[] = {
    member<&ViewerView::id>("id"),
    member<&ViewerView::name>("name"),
    member<&ViewerView::addr>("addr"),
    member<&ViewerView::since_secs>("since_secs"),
    member<&ViewerView::controlling>("controlling"),
    member<&ViewerView::ai>("ai"),
    member<&ViewerView::ai_uses>("ai_uses"),
    // Views from a writer that did not know it yet read as not recording.
    member<&ViewerView::recording>("recording", false),
};
constexpr RecordType<ViewerView> VIEWER_VIEW{"ViewerView", VIEWER_VIEW_MEMBERS};

constexpr Member<AudioWanted> AUDIO_WANTED_MEMBERS[] = {
    member<&AudioWanted::mic>("mic"),
    member<&AudioWanted::speaker>("speaker"),
    member<&AudioWanted::input>("input"),
    member<&AudioWanted::output>("output"),
};
constexpr RecordType<AudioWanted> AUDIO_WANTED{"AudioWanted", AUDIO_WANTED_MEMBERS};

constexpr Member<GuideStep> GUIDE_STEP_MEMBERS[] = {
    member<&GuideStep::index>("index"),
    member<&GuideStep::total>("total"),
    member<&GuideStep::instruction>("instruction"),
    member<&GuideStep::type_text>("type_text"),
    member<&GuideStep::area>("area"),
};
constexpr RecordType<GuideStep> GUIDE_STEP{"GuideStep", GUIDE_STEP_MEMBERS};

constexpr Member<HostView> HOST_VIEW_MEMBERS[] = {
    member<&HostView::device_id>("device_id"),
    member<&HostView::access_code>("access_code"),
    member<&HostView::server>("server"),
    member<&HostView::viewers>("viewers"),
    member<&HostView::last_error>("last_error"),
    member<&HostView::last_activity>("last_activity"),
    member<&HostView::chat>("chat"),
    member<&HostView::chat_unread>("chat_unread"),
    member<&HostView::password_set>("password_set"),
    member<&HostView::password_locked_secs>("password_locked_secs"),
    member<&HostView::allow_ai>("allow_ai"),
    member<&HostView::guide>("guide"),
    member<&HostView::audio_devices>("audio_devices"),
    member<&HostView::audio_wanted>("audio_wanted"),
    member<&HostView::audio_error>("audio_error"),
    member<&HostView::service>("service"),
    member<&HostView::chat_added>("chat_added"),
};
constexpr RecordType<HostView> HOST_VIEW{"HostView", HOST_VIEW_MEMBERS};

// In the order of the variant's alternatives.
constexpr Variant<ServerStatus> SERVER_STATUS_VARIANTS[] = {
    {"Connecting", false,
     [](json::Reader&, ServerStatus& out) {
       out.value = ServerStatus::Connecting{};
       return true;
     }},
    {"Online", false,
     [](json::Reader&, ServerStatus& out) {
       out.value = ServerStatus::Online{};
       return true;
     }},
    {"Offline", true,
     [](json::Reader& reader, ServerStatus& out) {
       ServerStatus::Offline offline;
       if (!reader.read_string(offline.error)) return false;
       out.value = std::move(offline);
       return true;
     }},
};

}  // namespace

bool Codec<ChatLine>::read(json::Reader& reader, ChatLine& out) {
  return read_record(reader, CHAT_LINE, out);
}
void Codec<ChatLine>::write(std::string& out, const ChatLine& in) { write_record(out, CHAT_LINE, in); }

bool Codec<ViewerView>::read(json::Reader& reader, ViewerView& out) {
  return read_record(reader, VIEWER_VIEW, out);
}
void Codec<ViewerView>::write(std::string& out, const ViewerView& in) { write_record(out, VIEWER_VIEW, in); }

bool Codec<AudioWanted>::read(json::Reader& reader, AudioWanted& out) {
  return read_record(reader, AUDIO_WANTED, out);
}
void Codec<AudioWanted>::write(std::string& out, const AudioWanted& in) {
  write_record(out, AUDIO_WANTED, in);
}

bool Codec<GuideStep>::read(json::Reader& reader, GuideStep& out) {
  return read_record(reader, GUIDE_STEP, out);
}
void Codec<GuideStep>::write(std::string& out, const GuideStep& in) { write_record(out, GUIDE_STEP, in); }

bool Codec<HostView>::read(json::Reader& reader, HostView& out) {
  return read_record(reader, HOST_VIEW, out);
}
void Codec<HostView>::write(std::string& out, const HostView& in) { write_record(out, HOST_VIEW, in); }

bool Codec<ServerStatus>::read(json::Reader& reader, ServerStatus& out) {
  return read_enum<ServerStatus>(reader, SERVER_STATUS_VARIANTS, out);
}

void Codec<ServerStatus>::write(std::string& out, const ServerStatus& in) {
  std::string_view name = SERVER_STATUS_VARIANTS[in.value.index()].name;
  if (const auto* offline = std::get_if<ServerStatus::Offline>(&in.value)) {
    begin_variant(out, name);
    json::append_string(out, offline->error);
    out.push_back('}');
  } else {
    write_unit_variant(out, name);
  }
}

std::string write_host_view(const HostView& view) {
  // Room for the usual view at once: a chat line takes some 60 bytes besides its texts.
  std::size_t room = 1024 + 200 * view.viewers.size();
  for (const ChatLine& line : view.chat) room += 64 + line.from.size() + line.text.size();
  std::string out;
  out.reserve(room);
  Codec<HostView>::write(out, view);
  return out;
}

std::expected<HostView, std::string> read_host_view(std::string_view text) {
  return read_text<HostView>(text);
}

std::string write_server_status(const ServerStatus& status) { return write_text(status); }
std::expected<ServerStatus, std::string> read_server_status(std::string_view text) {
  return read_text<ServerStatus>(text);
}

std::string write_chat_line(const ChatLine& line) { return write_text(line); }
std::expected<ChatLine, std::string> read_chat_line(std::string_view text) {
  return read_text<ChatLine>(text);
}

std::string write_guide_step(const GuideStep& step) { return write_text(step); }
std::expected<GuideStep, std::string> read_guide_step(std::string_view text) {
  return read_text<GuideStep>(text);
}

std::string write_audio_wanted(const AudioWanted& wanted) { return write_text(wanted); }
std::expected<AudioWanted, std::string> read_audio_wanted(std::string_view text) {
  return read_text<AudioWanted>(text);
}

std::expected<ViewerView, std::string> read_viewer_view(std::string_view text) {
  return read_text<ViewerView>(text);
}

}  // namespace viewjson
