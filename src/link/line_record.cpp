// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/line_record.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "base/file_names.h"
#include "base/json_text.h"
#include "base/text_format.h"
#include "link/link_frame.h"
#include "platform/process_id.h"
#include "platform/whole_file_writer.h"

namespace kr29 {
namespace {

std::int64_t NowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string Hex(const std::uint8_t* bytes, std::size_t count)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

// Overwrites the zero-terminated text from payload index at with 'x'.
void MaskText(std::vector<std::uint8_t>& payload, std::size_t at)
{
    for (std::size_t i = at; i < payload.size() && payload[i] != 0; ++i) payload[i] = 'x';
}

void MaskU32(std::vector<std::uint8_t>& payload, std::size_t at)
{
    for (std::size_t i = at; i < at + 4 && i < payload.size(); ++i) payload[i] = 0;
}

// The identity fields of an answer's payload (id first): status, serial echo, name echo.
void MaskIdentity(std::vector<std::uint8_t>& payload)
{
    switch (payload[0]) {
    case msg::ReplyId(msg::kSubStatus):
        MaskU32(payload, 1 + 8);
        MaskText(payload, 1 + 12);
        break;
    case msg::ReplyId(msg::kSubSerial): MaskU32(payload, 1); break;
    case msg::ReplyId(msg::kSubUsername): MaskText(payload, 1); break;
    default: break;
    }
}

// The trace's own name in a folder: the program, the time (UTC) and the
// process, so that runs one after another, or at once, each keep theirs.
std::string TraceFileName(std::string_view program)
{
    using namespace std::chrono;
    const auto now = floor<seconds>(system_clock::now());
    const auto day = floor<days>(now);
    const year_month_day date(day);
    const hh_mm_ss time(now - day);
    return FormatText("%.*s-%04d%02u%02u-%02d%02d%02dZ-%lu.jsonl", static_cast<int>(program.size()), program.data(),
                      static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                      static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                      static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()),
                      ProcessId());
}

// The trace is written as it goes, so not through a temporary file; but its
// name gets the checks every output file gets: anything but a file in its
// place (a directory, a named pipe that would keep the open waiting) is
// refused, and a symbolic link is replaced, never written through. A link to
// something that is no file (/dev/stdout, to a terminal or a pipe) is left as
// it is and refused too: replacing it would break what else uses it.
std::FILE* OpenTraceFile(const std::string& path, std::string& error)
{
    error = OutputTargetProblem(path);
    if (!error.empty()) return nullptr;
    namespace fs = std::filesystem;
    const fs::path where = PathOf(path);
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(where, ec))) {
        const fs::file_type pointed = fs::status(where, ec).type();
        if (pointed != fs::file_type::not_found && pointed != fs::file_type::regular) {
            error = "a link to something that is not a regular file";
            return nullptr;
        }
        if (!fs::remove(where, ec)) {
            error = ec.message();
            return nullptr;
        }
    }
    std::FILE* file = OpenFile(path, "wb");
    if (file == nullptr) error = std::strerror(errno);
    return file;
}

}  // namespace

std::string LineTraceHeader()
{
    return JsonObject().Add("format", kLineTraceFormat).Add("version", static_cast<long long>(kLineTraceVersion)).Text();
}

// Holds the received bytes of a frame until it is whole, so its identity fields
// can be masked and its checksum made valid again before it is written.
struct LineRecorder::Masker {
    std::vector<std::uint8_t> held;

    // Takes bytes; appends to out what may be written now.
    void Take(const std::uint8_t* bytes, std::size_t count, std::vector<std::uint8_t>& out)
    {
        for (std::size_t i = 0; i < count; ++i) TakeByte(bytes[i], out);
    }

    void Release(std::vector<std::uint8_t>& out)
    {
        out.insert(out.end(), held.begin(), held.end());
        held.clear();
    }

private:
    void TakeByte(std::uint8_t byte, std::vector<std::uint8_t>& out)
    {
        if (held.empty()) {
            if (byte == 0xA0)
                held.push_back(byte);
            else
                out.push_back(byte);
            return;
        }
        if (held.size() == 1 && byte != 0xA2) {
            Release(out);
            TakeByte(byte, out);
            return;
        }
        held.push_back(byte);
        if (held.size() == 4 && PayloadLength() == 0) Release(out);
        if (held.size() >= 4 && held.size() == PayloadLength() + 8u) EndFrame(out);
    }

    std::size_t PayloadLength() const { return static_cast<std::size_t>(held[2] | held[3] << 8); }

    void EndFrame(std::vector<std::uint8_t>& out)
    {
        const std::size_t length = PayloadLength();
        const std::uint16_t sum = FrameChecksum(held.data() + 4, static_cast<std::uint16_t>(length));
        const bool valid = held[4 + length] == (sum & 0xFF) && held[5 + length] == (sum >> 8) &&
                           held[6 + length] == 0xB0 && held[7 + length] == 0xB3;
        if (valid) {
            std::vector<std::uint8_t> payload(held.begin() + 4, held.begin() + 4 + static_cast<std::ptrdiff_t>(length));
            MaskIdentity(payload);
            held = BuildFrame(payload[0], payload.data() + 1, static_cast<std::uint16_t>(length - 1));
        }
        Release(out);
    }
};

LineRecorder::LineRecorder() = default;

LineRecorder::~LineRecorder()
{
    if (file_ == nullptr) return;
    if (masker_) {
        std::vector<std::uint8_t> rest;
        masker_->Release(rest);
        WriteBytes("recv", rest.data(), rest.size());
    }
    std::fclose(file_);
}

bool LineRecorder::Start(const std::string& path, std::string_view program, std::string_view version,
                         const std::vector<std::string>& command, std::string& error)
{
    // A folder gets a new file for each run.
    std::string name = path;
    std::error_code ec;
    if (std::filesystem::is_directory(PathOf(path), ec))
        name = TextOf(PathOf(path) / PathOf(TraceFileName(program)));
    std::string reason;
    file_ = OpenTraceFile(name, reason);
    if (file_ == nullptr) {
        error = "Cannot write " + name + ": " + reason;
        return false;
    }
    startUs_ = NowUs();
    if (anonymous_) masker_ = std::make_unique<Masker>();
    const std::string header = LineTraceHeader() + "\n";
    std::fwrite(header.data(), 1, header.size(), file_);
    JsonArray words;
    for (const std::string& word : command) words.Append(JsonString(word));
    JsonObject fields;
    fields.Add("program", program).Add("programVersion", version).AddJson("command", words.Text());
    if (anonymous_) fields.Add("anonymous", true);
    WriteEvent("start", fields.Text());
    return true;
}

void LineRecorder::PortOpened(std::string_view name, std::string_view path, long baud)
{
    JsonObject fields;
    fields.Add("port", name).Add("path", path).Add("baud", static_cast<long long>(baud)).Add("ok", true);
    WriteEvent("open", fields.Text());
}

void LineRecorder::PortOpenFailed(std::string_view name, std::string_view error)
{
    WriteEvent("open", JsonObject().Add("port", name).Add("ok", false).Add("error", error).Text());
}

void LineRecorder::PortClosed()
{
    if (masker_) {
        std::vector<std::uint8_t> rest;
        masker_->Release(rest);
        WriteBytes("recv", rest.data(), rest.size());
    }
    WriteEvent("close", "{}");
}

void LineRecorder::Sent(const std::uint8_t* bytes, std::size_t count) { WriteBytes("send", bytes, count); }

void LineRecorder::Unsent(const std::uint8_t* bytes, std::size_t count) { WriteBytes("unsent", bytes, count); }

void LineRecorder::Received(const std::uint8_t* bytes, std::size_t count)
{
    if (!masker_) {
        WriteBytes("recv", bytes, count);
        return;
    }
    std::vector<std::uint8_t> out;
    masker_->Take(bytes, count, out);
    WriteBytes("recv", out.data(), out.size());
}

void LineRecorder::WriteBytes(std::string_view event, const std::uint8_t* bytes, std::size_t count)
{
    if (count == 0) return;
    WriteEvent(event, JsonObject().Add("hex", Hex(bytes, count)).Text());
}

// fields is a JSON object; its members follow "t" and "event".
void LineRecorder::WriteEvent(std::string_view event, std::string_view fields)
{
    if (file_ == nullptr) return;
    std::string line = JsonObject().Add("t", Elapsed()).Add("event", event).Text();
    if (fields.size() > 2) {
        line.pop_back();
        line += ',';
        line.append(fields.substr(1));
    }
    line += '\n';
    // Each event goes to the file at once: a run that is killed (or crashes)
    // leaves its trace up to that moment, at most its last line cut short.
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fflush(file_);
}

long long LineRecorder::Elapsed() const { return static_cast<long long>(NowUs() - startUs_); }

bool FindRecordOptions(const std::vector<std::string>& words, std::string& path, bool& anonymous, std::string& error)
{
    constexpr std::string_view kRecord = "--record";
    constexpr std::string_view kRecordIs = "--record=";
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string_view word = words[i];
        if (word == "--record-anonymous") {
            anonymous = true;
            continue;
        }
        std::string value;
        if (word == kRecord) {
            if (i + 1 < words.size()) value = words[++i];
        } else if (word.substr(0, kRecordIs.size()) == kRecordIs) {
            value = word.substr(kRecordIs.size());
        } else {
            continue;
        }
        if (value.empty()) {
            error = "--record needs the name of the file to write the trace to";
            return false;
        }
        path = value;
    }
    return true;
}

}  // namespace kr29
