// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/markup_text.h"

#include "base/utf8_text.h"

namespace kr29 {

std::string MarkupEscaped(std::string_view text)
{
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
    std::string out;
    // The output is at least as long as the input, because each input byte gives one or more
    // output bytes.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            unsigned code = 0;
            const std::size_t length = Utf8Length(text, i, &code);
            // U+FFFE and U+FFFF are valid UTF-8 but not XML characters, so their three bytes
            // become one U+FFFD. A bad byte is replaced alone and the scan moves on one byte: a
            // lone C3 before an ASCII letter gives U+FFFD and then that letter.
            if (length == 0 || code == 0xFFFE || code == 0xFFFF) {
                out += kReplacement;
                i += length == 0 ? 1 : length;
            } else {
                out.append(text.substr(i, length));
                i += length;
            }
            continue;
        }
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        case '\t':
        case '\n':
        case '\r': out += static_cast<char>(c); break;
        default:
            // C0 controls become the three-byte U+FFFD. DEL (0x7F) falls to the else branch and is
            // kept, as XML 1.0 allows it.
            if (c < 0x20) out += kReplacement;
            else out += static_cast<char>(c);
        }
        ++i;
    }
    return out;
}

}  // namespace kr29
