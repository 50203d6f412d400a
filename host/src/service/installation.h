#pragma once
// Where the service's program lives, how the service manager and the service start it, and the one
// system policy value the installer raises.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace service {

inline constexpr std::string_view DISPLAY_NAME = "Quorvane Service";
inline constexpr std::string_view DESCRIPTION =
    "Remote access to this computer with Quorvane, including the sign-in screen and administrator prompts.";
inline constexpr std::string_view PROGRAM_FILE = "QuorvaneHost.exe";
// An upgrade renames the installed program to this and random hex digits: a running program may be
// renamed where it cannot be overwritten.
inline constexpr std::string_view SET_ASIDE_PREFIX = "QuorvaneHost.exe.old-";

// "ProgramFiles" (or "C:\Program Files") joined with "Quorvane".
std::string install_dir();
// The installed program file in the install folder.
std::string installed_program();
// Whether a file name in the install folder is a program that an upgrade set aside.
bool is_set_aside_program(std::string_view name);

// "\"{program}\" {option}": the path is quoted, since "Program Files" holds a blank and an unquoted
// path with blanks lets the system try "C:\Program.exe" first.
std::string command_line(std::string_view program, std::string_view option);

// SoftwareSASGeneration: bit 0 lets services raise Ctrl+Alt+Del, bit 1 Ease of Access applications.
// Given the value read (none when missing or not a DWORD), the value to write, or none to leave it.
std::optional<std::uint32_t> raised_sas_policy(std::optional<std::uint32_t> current);

}  // namespace service
