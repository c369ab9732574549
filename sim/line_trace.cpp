// SPDX-License-Identifier: GPL-3.0-or-later
#include "line_trace.h"

#include <fstream>
#include <optional>
#include <string_view>

namespace kr29 {
namespace {

constexpr std::string_view kFormat = "kr29-line-trace";
constexpr long long kVersion = 1;

// Where the value of "key": starts in a flat JSON object line; npos when absent.
std::size_t ValueAt(std::string_view line, std::string_view key)
{
    const std::string quoted = "\"" + std::string(key) + "\":";
    const std::size_t at = line.find(quoted);
    return at == std::string_view::npos ? at : at + quoted.size();
}

// A string value; escapes are kept as they are (the fields read here have none).
std::optional<std::string> StringField(std::string_view line, std::string_view key)
{
    std::size_t at = ValueAt(line, key);
    if (at == std::string_view::npos || at >= line.size() || line[at] != '"') return std::nullopt;
    std::string text;
    for (++at; at < line.size() && line[at] != '"'; ++at) {
        if (line[at] == '\\' && at + 1 < line.size()) text += line[at++];
        text += line[at];
    }
    if (at >= line.size()) return std::nullopt;
    return text;
}

std::optional<long long> NumberField(std::string_view line, std::string_view key)
{
    std::size_t at = ValueAt(line, key);
    if (at == std::string_view::npos) return std::nullopt;
    long long value = 0;
    std::size_t digits = 0;
    for (; at < line.size() && line[at] >= '0' && line[at] <= '9'; ++at, ++digits) value = value * 10 + (line[at] - '0');
    if (digits == 0) return std::nullopt;
    return value;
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
        const std::optional<std::string> event = StringField(line, "event");
        const std::optional<long long> t = NumberField(line, "t");
        if (!event || !t) {
            error = "a line without its event or time: " + line;
            return false;
        }
        if (*event == "send" || *event == "recv") return TakeBytes(*event == "send", line, *t, error);
        if (*event == "open") TakeOpen(line, *t);
        if (*event == "close") closed_ = true;
        // A write the port did not take: the device had gone after the last exchange.
        if (*event == "unsent" && !exchanges_.empty()) exchanges_.back().restartAfter = true;
        return true;  // "start" and events of later versions carry nothing for the device
    }

    std::vector<TraceExchange> Done() { return std::move(exchanges_); }

private:
    bool TakeBytes(bool sent, const std::string& line, long long t, std::string& error)
    {
        std::vector<std::uint8_t> bytes;
        const std::optional<std::string> hex = StringField(line, "hex");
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
            const long long ms = (t - lastUs_ + 500) / 1000;
            current.answer.push_back({static_cast<int>(ms), std::move(bytes)});
        }
        lastUs_ = t;
        return true;
    }

    void TakeOpen(const std::string& line, long long t)
    {
        const bool ok = line.find("\"ok\":true") != std::string::npos;
        if (!ok) {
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
    if (!in || !std::getline(in, trace.header)) {
        error = "cannot read the trace " + path;
        return false;
    }
    if (StringField(trace.header, "format") != std::string(kFormat) || NumberField(trace.header, "version") != kVersion) {
        error = path + " is no line trace of version " + std::to_string(kVersion);
        return false;
    }
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    error.clear();
    trace.exchanges = ExchangesOf(lines, error);
    return error.empty();
}

}  // namespace kr29
