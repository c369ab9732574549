// SPDX-License-Identifier: GPL-3.0-or-later
#include "line_trace.h"

#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string_view>

namespace kr29 {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kFormat = "kr29-line-trace";
constexpr long long kVersion = 1;

// The line as a JSON object; nothing when it is none (a line cut short, or not JSON).
std::optional<Json> ObjectOf(const std::string& line)
{
    Json value = Json::parse(line, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    return value;
}

std::optional<std::string> StringField(const Json& object, const char* key)
{
    const auto at = object.find(key);
    if (at == object.end() || !at->is_string()) return std::nullopt;
    return at->get<std::string>();
}

// A whole number from 0 to the largest long long; nothing for anything else
// (a fraction, a sign, a number too long for it).
std::optional<long long> NumberField(const Json& object, const char* key)
{
    const auto at = object.find(key);
    if (at == object.end()) return std::nullopt;
    if (at->is_number_unsigned()) {
        const auto value = at->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<long long>::max())) return std::nullopt;
        return static_cast<long long>(value);
    }
    if (at->is_number_integer() && at->get<long long>() >= 0) return at->get<long long>();
    return std::nullopt;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool FromHex(const std::string& text, std::vector<std::uint8_t>& bytes)
{
    if (text.size() % 2 != 0) return false;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = HexDigit(text[i]), low = HexDigit(text[i + 1]);
        if (high < 0 || low < 0) return false;
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return true;
}

// Builds the exchanges event by event.
class ExchangeBuilder {
public:
    bool Take(const std::string& line, std::string& error)
    {
        const std::optional<Json> object = ObjectOf(line);
        if (!object) {
            error = "a line that is no JSON object: " + line;
            return false;
        }
        const std::optional<std::string> event = StringField(*object, "event");
        const std::optional<long long> t = NumberField(*object, "t");
        if (!event || !t) {
            error = "a line without its event or time: " + line;
            return false;
        }
        if (*event == "send" || *event == "recv") return TakeBytes(*event == "send", *object, *t, line, error);
        if (*event == "open") TakeOpen(*object, *t);
        if (*event == "close") closed_ = true;
        // A write the port did not take: the device had gone after the last exchange.
        if (*event == "unsent" && !exchanges_.empty()) exchanges_.back().restartAfter = true;
        return true;  // "start" and events of later versions carry nothing for the device
    }

    std::vector<TraceExchange> Done() { return std::move(exchanges_); }

private:
    bool TakeBytes(bool sent, const Json& object, long long t, const std::string& line, std::string& error)
    {
        std::vector<std::uint8_t> bytes;
        const std::optional<std::string> hex = StringField(object, "hex");
        if (!hex || !FromHex(*hex, bytes)) {
            error = "bytes that are not hex: " + line;
            return false;
        }
        // A request after an answer, or anything after the port's reopening, begins a new exchange.
        const bool answered = !exchanges_.empty() && !exchanges_.back().answer.empty();
        if (exchanges_.empty() || reopened_ || (sent && answered)) exchanges_.emplace_back();
        reopened_ = false;
        TraceExchange& current = exchanges_.back();
        if (sent) {
            current.request.insert(current.request.end(), bytes.begin(), bytes.end());
        } else {
            // A time that went back counts as no pause; one of weeks as the longest a pause can be.
            const long long ms = t < lastUs_ ? 0 : (t - lastUs_) / 1000 + ((t - lastUs_) % 1000 >= 500 ? 1 : 0);
            const long long most = std::numeric_limits<int>::max();
            current.answer.push_back({static_cast<int>(ms < most ? ms : most), std::move(bytes)});
        }
        lastUs_ = t;
        return true;
    }

    void TakeOpen(const Json& object, long long t)
    {
        const auto ok = object.find("ok");
        if (ok == object.end() || *ok != true) {
            openFailed_ = true;
            return;
        }
        if (closed_ && openFailed_ && !exchanges_.empty()) exchanges_.back().restartAfter = true;
        reopened_ = closed_;
        closed_ = openFailed_ = false;
        lastUs_ = t;
    }

    std::vector<TraceExchange> exchanges_;
    long long lastUs_ = 0;
    bool closed_ = false;
    bool openFailed_ = false;
    bool reopened_ = false;
};

}  // namespace

std::vector<TraceExchange> ExchangesOf(const std::vector<std::string>& eventLines, std::string& error)
{
    ExchangeBuilder builder;
    for (const std::string& line : eventLines) {
        if (line.empty()) continue;
        if (!builder.Take(line, error)) return {};
    }
    return builder.Done();
}

bool LoadLineTrace(const std::string& path, LineTrace& trace, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream whole;
    if (in) whole << in.rdbuf();
    const std::string text = whole.str();
    if (!in || text.empty()) {
        error = "cannot read the trace " + path;
        return false;
    }
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    trace.header = lines.front();
    const std::optional<Json> header = ObjectOf(trace.header);
    if (!header || StringField(*header, "format") != std::string(kFormat) || NumberField(*header, "version") != kVersion) {
        error = path + " is no line trace of version " + std::to_string(kVersion);
        return false;
    }
    lines.erase(lines.begin());
    // Events are written through one by one: a run that was killed leaves at
    // most its last line unfinished, with no line end after it.
    trace.warning.clear();
    if (text.back() != '\n' && !lines.empty() && !ObjectOf(lines.back())) {
        lines.pop_back();
        trace.warning = "the trace's last line is cut short (the run was stopped while recording): "
                        "replaying what came before it";
    }
    error.clear();
    trace.exchanges = ExchangesOf(lines, error);
    return error.empty();
}

}  // namespace kr29
