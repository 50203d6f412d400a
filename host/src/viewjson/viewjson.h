#pragma once
// The JSON form of the view: every writer and reader of HostView and its parts. The worker of the
// service writes one view per line for its window, which reads it back; the window's commands use
// the same rules (record.h) and embed an AudioWanted.
// A reader takes a whole text: one value, white space around it allowed, nothing else after it. It
// gives the value, or one error text ending in " at line {} column {}" and no value at all.
#include <expected>
#include <string>
#include <string_view>

#include "settings/json_reader.h"
#include "viewjson/record.h"
#include "viewjson/ui_command.h"
#include "viewjson/view.h"

namespace viewjson {

// One compact JSON object without a line end.
std::string write_host_view(const HostView& view);
std::expected<HostView, std::string> read_host_view(std::string_view text);

std::string write_server_status(const ServerStatus& status);
std::expected<ServerStatus, std::string> read_server_status(std::string_view text);
std::string write_chat_line(const ChatLine& line);
std::expected<ChatLine, std::string> read_chat_line(std::string_view text);
std::string write_guide_step(const GuideStep& step);
std::expected<GuideStep, std::string> read_guide_step(std::string_view text);
std::string write_audio_wanted(const AudioWanted& wanted);
std::expected<AudioWanted, std::string> read_audio_wanted(std::string_view text);
// The window's commands: a variant without payload is its name as a string, one with a payload an
// object with one member named after it.
std::string write_ui_command(const UiCommand& command);
std::expected<UiCommand, std::string> read_ui_command(std::string_view text);
// A ViewerView is written only as part of a HostView.
std::expected<ViewerView, std::string> read_viewer_view(std::string_view text);

// The same types inside a larger value.
#define VIEWJSON_CODEC(Type)                             \
  template <>                                            \
  struct Codec<Type> {                                   \
    static bool read(json::Reader& reader, Type& out);   \
    static void write(std::string& out, const Type& in); \
  }
VIEWJSON_CODEC(HostView);
VIEWJSON_CODEC(ViewerView);
VIEWJSON_CODEC(ChatLine);
VIEWJSON_CODEC(AudioWanted);
VIEWJSON_CODEC(GuideStep);
VIEWJSON_CODEC(ServerStatus);
#undef VIEWJSON_CODEC

}  // namespace viewjson
