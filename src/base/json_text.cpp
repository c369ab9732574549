// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/json_text.h"

#include <cstdio>

#include "base/utf8_text.h"

namespace kr29 {

std::string JsonString(std::string_view text)
{
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const std::size_t length = Utf8Length(text, i);
            if (length == 0) {
                out += "\\ufffd";
                ++i;
            } else {
                out.append(text.substr(i, length));
                i += length;
            }
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += static_cast<char>(c);
            }
        }
        ++i;
    }
    return out + "\"";
}

// A comma goes before every key but the first, since body_ is empty only before the first field. A
// key added twice is written twice.
void JsonObject::Key(std::string_view key)
{
    if (!body_.empty()) body_ += ',';
    body_ += JsonString(key);
    body_ += ':';
}

JsonObject& JsonObject::Add(std::string_view key, std::string_view value)
{
    Key(key);
    body_ += JsonString(value);
    return *this;
}

JsonObject& JsonObject::Add(std::string_view key, long long value)
{
    Key(key);
    body_ += std::to_string(value);
    return *this;
}

JsonObject& JsonObject::Add(std::string_view key, bool value)
{
    Key(key);
    body_ += value ? "true" : "false";
    return *this;
}

JsonObject& JsonObject::AddNull(std::string_view key)
{
    Key(key);
    body_ += "null";
    return *this;
}

JsonObject& JsonObject::AddJson(std::string_view key, std::string_view json)
{
    Key(key);
    // The text goes in unchecked, so a malformed value makes the whole object malformed.
    body_ += json;
    return *this;
}

JsonArray& JsonArray::Append(std::string_view json)
{
    // Uses the same comma rule as JsonObject::Key: a comma before every element but the first.
    if (!body_.empty()) body_ += ',';
    body_ += json;
    return *this;
}

}  // namespace kr29
