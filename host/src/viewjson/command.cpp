// The JSON form of the window's commands, on the same rules as the view's.
#include <cstdint>
#include <type_traits>
#include <utility>
#include <variant>

#include "viewjson/viewjson.h"

namespace viewjson {

namespace {

// The member that carries a command's payload; nullptr for the commands without one.
template <class Command>
constexpr auto PAYLOAD = nullptr;
// These specializations name the payload member of the five commands that carry one. Every other
// command keeps the nullptr default and is read and written as a bare name.
template <>
constexpr auto PAYLOAD<UiCommand::Kick> = &UiCommand::Kick::id;
template <>
constexpr auto PAYLOAD<UiCommand::Chat> = &UiCommand::Chat::text;
template <>
constexpr auto PAYLOAD<UiCommand::SetAllowAi> = &UiCommand::SetAllowAi::on;
template <>
constexpr auto PAYLOAD<UiCommand::SetPassword> = &UiCommand::SetPassword::text;
template <>
constexpr auto PAYLOAD<UiCommand::SetAudio> = &UiCommand::SetAudio::wanted;

// Decided by the type of PAYLOAD: only the default has type std::nullptr_t, so a command without a
// specialization has no payload.
template <class Command>
constexpr bool HAS_PAYLOAD = !std::is_null_pointer_v<decltype(PAYLOAD<Command>)>;

template <class Command>
constexpr Variant<UiCommand> command(std::string_view name) {
  // Default-constructs the command, fills its payload member through that member's Codec, and
  // moves it into out only on success, so a failed payload read leaves out unchanged.
  return {name, HAS_PAYLOAD<Command>, [](json::Reader& reader, UiCommand& out) {
            Command value;
            if constexpr (HAS_PAYLOAD<Command>) {
              using Payload = std::remove_cvref_t<decltype(value.*PAYLOAD<Command>)>;
              if (!Codec<Payload>::read(reader, value.*PAYLOAD<Command>)) return false;
            }
            out.value = std::move(value);
            return true;
          }};
}

// In the order of the variant's alternatives, which is also the order refusals list them in.
constexpr Variant<UiCommand> UI_COMMAND_VARIANTS[] = {
    command<UiCommand::Kick>("Kick"),
    command<UiCommand::KickAll>("KickAll"),
    command<UiCommand::NewCode>("NewCode"),
    command<UiCommand::Chat>("Chat"),
    command<UiCommand::ChatRead>("ChatRead"),
    command<UiCommand::SetAllowAi>("SetAllowAi"),
    command<UiCommand::AiOffSession>("AiOffSession"),
    command<UiCommand::HideGuide>("HideGuide"),
    command<UiCommand::SetPassword>("SetPassword"),
    command<UiCommand::RemovePassword>("RemovePassword"),
    command<UiCommand::SetAudio>("SetAudio"),
    command<UiCommand::DismissError>("DismissError"),
};
// Each alternative needs exactly one entry; a command added to the variant without one stops the
// build here.
static_assert(std::size(UI_COMMAND_VARIANTS) == std::variant_size_v<decltype(UiCommand::value)>);

}  // namespace

std::string write_ui_command(const UiCommand& command) {
  std::string out;
  std::visit(
      [&](const auto& value) {
        using Command = std::remove_cvref_t<decltype(value)>;
        // The table is looked up by the variant's index, so its entries must stay in the order of
        // the alternatives, or a command would be written under another's name.
        const std::string_view name = UI_COMMAND_VARIANTS[command.value.index()].name;
        if constexpr (HAS_PAYLOAD<Command>) {
          using Payload = std::remove_cvref_t<decltype(value.*PAYLOAD<Command>)>;
          begin_variant(out, name);
          Codec<Payload>::write(out, value.*PAYLOAD<Command>);
          // Closes the object after the payload, giving for instance {"Chat":"hi"}.
          out.push_back('}');
        } else {
          write_unit_variant(out, name);
        }
      },
      command.value);
  return out;
}

std::expected<UiCommand, std::string> read_ui_command(std::string_view text) {
  json::Reader reader(text);
  UiCommand command;
  // Text left over after the command also counts as a failure, through reader.finish().
  if (!read_enum<UiCommand>(reader, UI_COMMAND_VARIANTS, command) || !reader.finish())
    return std::unexpected(reader.error());
  return command;
}

}  // namespace viewjson
