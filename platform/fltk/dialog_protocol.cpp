/*
 * Converts check states and dialog answers to text and back, for the helper's arguments and its
 * answer line. An answer with distinct ids and at most kMaxDialogChecks states survives the round
 * trip unchanged. Each parser fills a local value and assigns the out parameter just before
 * returning true, so a failed parse leaves the caller's value as it was.
 */
#include "platform/fltk/dialog_protocol.h"

#include <charconv>

namespace orvex::platform {

bool parseInt32(std::string_view text, int32_t& value) {
    if (text.empty() || text.front() == '+') return false;
    const char* end = text.data() + text.size();
    int32_t parsed = 0;
    auto [stop, error] = std::from_chars(text.data(), end, parsed);
    // from_chars stops at the first character it cannot use: "12x" converts to 12 with stop short
    // of end and is refused here. A number outside the int32_t range comes back as an error.
    if (error != std::errc() || stop != end) return false;
    value = parsed;
    return true;
}

std::string formatCheckArgument(const CheckState& check) {
    return std::to_string(check.id) + "=" + std::to_string(check.state);
}

bool parseCheckArgument(std::string_view text, CheckState& check) {
    const size_t equals = text.find('=');
    if (equals == std::string_view::npos) return false;
    CheckState parsed{};
    if (!parseInt32(text.substr(0, equals), parsed.id) || !parseInt32(text.substr(equals + 1), parsed.state))
        return false;
    check = parsed;
    return true;
}

std::string formatAnswer(const DialogAnswer& answer) {
    std::string line = std::to_string(answer.pressed);
    for (size_t i = 0; i < answer.checkCount && i < kMaxDialogChecks; ++i) {
        line += ' ';
        line += formatCheckArgument(answer.checks[i]);
    }
    line += '\n';
    return line;
}

bool parseAnswer(std::string_view text, DialogAnswer& answer) {
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    if (text.find('\n') != std::string_view::npos) return false;
    DialogAnswer parsed;
    bool first = true;
    while (true) {
        // Without another space, substr takes the rest as the last word. A doubled or trailing
        // space yields an empty word, which the number parsing refuses.
        const size_t space = text.find(' ');
        const std::string_view word = text.substr(0, space);
        if (first) {
            if (!parseInt32(word, parsed.pressed)) return false;
            first = false;
        } else {
            CheckState check{};
            if (parsed.checkCount == kMaxDialogChecks || !parseCheckArgument(word, check)) return false;
            for (size_t i = 0; i < parsed.checkCount; ++i)
                if (parsed.checks[i].id == check.id) return false;
            parsed.checks[parsed.checkCount++] = check;
        }
        if (space == std::string_view::npos) break;
        text.remove_prefix(space + 1);
    }
    answer = parsed;
    return true;
}

}  // namespace orvex::platform
