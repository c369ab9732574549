// SPDX-License-Identifier: GPL-3.0-or-later
// JSON text for scripts and reports: strings escaped, objects and arrays built
// field by field.
#pragma once

#include <string>
#include <string_view>

namespace kr29 {

// text as a JSON string, quotes included. Bytes that are not UTF-8 become U+FFFD.
std::string JsonString(std::string_view text);

// A JSON object built field by field, in the order added.
class JsonObject {
public:
    JsonObject& Add(std::string_view key, std::string_view value);
    JsonObject& Add(std::string_view key, const char* value) { return Add(key, std::string_view(value)); }
    JsonObject& Add(std::string_view key, long long value);
    JsonObject& Add(std::string_view key, bool value);
    JsonObject& AddNull(std::string_view key);
    // value must already be JSON text (an array or object built here).
    JsonObject& AddJson(std::string_view key, std::string_view json);
    bool Empty() const { return body_.empty(); }
    std::string Text() const { return "{" + body_ + "}"; }

private:
    void Key(std::string_view key);
    std::string body_;
};

// "[a,b,...]" from JSON texts.
class JsonArray {
public:
    JsonArray& Append(std::string_view json);
    std::string Text() const { return "[" + body_ + "]"; }

private:
    std::string body_;
};

}  // namespace kr29
