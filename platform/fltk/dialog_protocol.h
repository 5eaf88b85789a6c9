// What the plug-in and the dialog helper program say to each other.
//
//   orvex-dialogs dialog <template id> [<control id>=<check state>]...
//       shows the template with those check boxes set (the rest unchecked);
//   orvex-dialogs message <text>
//       shows a message box with an OK button.
//
// When the window closes, the helper writes one line on standard output: the id
// of the button that closed it (kIdOk or kIdCancel; closing the window or the
// Escape key count as Cancel, and a message box always answers OK), then
// " <control id>=<check state>" for each check box of the template, and exits
// with 0. It exits with kHelperNoDisplay when no display can be opened and with
// kHelperUsage on a command line it does not understand. Neither side trusts
// the other: every number is parsed strictly and anything else is an error.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvex::platform {

inline constexpr char kDialogHelperName[] = "orvex-dialogs";
inline constexpr int kHelperUsage = 2;
inline constexpr int kHelperNoDisplay = 3;

// More controls than any template has.
inline constexpr size_t kMaxDialogChecks = 16;

struct CheckState {
    int32_t id;
    int32_t state;
};

struct DialogAnswer {
    int32_t pressed = 0;
    std::array<CheckState, kMaxDialogChecks> checks{};
    size_t checkCount = 0;
};

// A whole decimal 32-bit signed number, nothing before or after it.
bool parseInt32(std::string_view text, int32_t& value);

std::string formatCheckArgument(const CheckState& check);
bool parseCheckArgument(std::string_view text, CheckState& check);

// The answer line, with its newline.
std::string formatAnswer(const DialogAnswer& answer);
// The helper's whole standard output: exactly one answer line (the newline
// may be missing), at most kMaxDialogChecks check states, no id twice.
bool parseAnswer(std::string_view text, DialogAnswer& answer);

}  // namespace orvex::platform
