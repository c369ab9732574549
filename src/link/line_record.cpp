// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/line_record.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <deque>
#include <filesystem>

#include "base/file_names.h"
#include "base/json_text.h"
#include "base/text_format.h"
#include "link/com_port.h"
#include "link/line_masker.h"
#include "platform/process_id.h"
#include "platform/trace_file.h"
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
// it is and refused too: replacing it would break what else uses it. The open
// itself checks again: a link or a pipe put there after these checks is
// refused, not followed or waited on.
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
    return OpenTraceFileForWriting(path, error);
}

// The last part of a path, whichever separator it uses.
std::string_view LastPart(std::string_view path)
{
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// ".sbp" of "000987654_Bob_20261217.sbp": a dot, then up to eight letters and digits, one a letter.
std::string_view Extension(std::string_view name)
{
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == name.size() || name.size() - dot > 9) return {};
    bool letter = false;
    for (const char c : name.substr(dot + 1)) {
        const bool isLetter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!isLetter && !(c >= '0' && c <= '9')) return {};
        letter = letter || isLetter;
    }
    return letter ? name.substr(dot) : std::string_view();
}

bool IsNumber(std::string_view word)
{
    if (!word.empty() && (word[0] == '-' || word[0] == '+')) word.remove_prefix(1);
    bool digit = false;
    bool dot = false;
    for (const char c : word) {
        if (c == '.' && !dot) {
            dot = true;
        } else if (c >= '0' && c <= '9') {
            digit = true;
        } else {
            return false;
        }
    }
    return digit;
}

// "--port", "-o": a dash or two, then letters, digits and dashes.
bool IsOptionName(std::string_view word)
{
    if (word.size() == 2 && word[0] == '-') return std::isalpha(static_cast<unsigned char>(word[1])) != 0;
    if (word.size() < 3 || word.substr(0, 2) != "--") return false;
    return std::all_of(word.begin() + 2, word.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-'; });
}

// A value as an anonymous trace shows it: a number, or a word the program
// knows, or a ports COMn name, as it is; a file by its extension ("file.sbp"); anything else by its kind.
std::string AnonymousValue(std::string_view word, const std::vector<std::string>& known)
{
    if (IsNumber(word) || ComPort::Parse(word) || std::find(known.begin(), known.end(), word) != known.end())
        return std::string(word);
    if (word.find_first_of("/\\") != std::string_view::npos || !Extension(word).empty())
        return "file" + std::string(Extension(LastPart(word)));
    return word.empty() ? std::string() : "text";
}

}  // namespace

std::vector<std::string> AnonymousCommand(const std::vector<std::string>& words, const std::vector<std::string>& known)
{
    std::vector<std::string> shown;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string_view word = words[i];
        const std::size_t is = word.find('=');
        if (i == 0) {
            shown.emplace_back(LastPart(word));
        } else if (IsOptionName(word)) {
            shown.emplace_back(word);
        } else if (word.substr(0, 2) == "--" && is != std::string_view::npos && IsOptionName(word.substr(0, is))) {
            shown.push_back(std::string(word.substr(0, is + 1)) + AnonymousValue(word.substr(is + 1), known));
        } else if (word.size() > 2 && word[0] == '-' && IsOptionName(word.substr(0, 2))) {
            // "-oFILE": a short option with its value.
            shown.push_back(std::string(word.substr(0, 2)) + AnonymousValue(word.substr(2), known));
        } else {
            shown.push_back(AnonymousValue(word, known));
        }
    }
    return shown;
}

std::string LineTraceHeader()
{
    return JsonObject().Add("format", kLineTraceFormat).Add("version", static_cast<long long>(kLineTraceVersion)).Text();
}

// In an anonymous trace the events wait here while a frame they carry bytes
// of is still arriving, so that its identity is masked before it is written;
// they are written in their order, with their own times, once it is whole.
struct LineRecorder::Anonymous {
    struct Event {
        long long t;
        std::string name;
        std::string fields;      // for an event without bytes
        bool bytes = false;
        LineSide side = LineSide::Device;
        std::size_t count = 0;
    };
    LineMasker masker{DrawPositionShift()};
    std::deque<Event> waiting;
};

LineRecorder::LineRecorder() = default;

LineRecorder::~LineRecorder()
{
    if (file_ == nullptr) return;
    FinishFrames();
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
    if (anonymous_) anonymousState_ = std::make_unique<Anonymous>();
    const std::string header = LineTraceHeader() + "\n";
    std::fwrite(header.data(), 1, header.size(), file_);
    JsonArray words;
    for (const std::string& word : anonymous_ ? AnonymousCommand(command, knownWords_) : command)
        words.Append(JsonString(word));
    JsonObject fields;
    fields.Add("program", program).Add("programVersion", version).AddJson("command", words.Text());
    if (anonymous_) fields.Add("anonymous", true);
    WriteEvent("start", fields.Text());
    return true;
}

void LineRecorder::PortOpened(std::string_view name, std::string_view path, long baud)
{
    JsonObject fields;
    // A device's path may name it (/dev/serial/by-id/usb-...-SERIAL-if00), and
    // so may the port's own name when it is one (--port PATH, $KR29_PORT).
    if (!anonymous_ || name.find_first_of("/\\") == std::string_view::npos) fields.Add("port", name);
    if (!anonymous_) fields.Add("path", path);
    fields.Add("baud", static_cast<long long>(baud)).Add("ok", true);
    WriteEvent("open", fields.Text());
}

void LineRecorder::PortOpenFailed(std::string_view name, std::string_view error)
{
    JsonObject fields;
    if (!anonymous_ || name.find_first_of("/\\") == std::string_view::npos) fields.Add("port", name);
    WriteEvent("open", fields.Add("ok", false).Add("error", error).Text());
}

void LineRecorder::PortClosed()
{
    // No frame goes on across a close.
    FinishFrames();
    WriteEvent("close", "{}");
}

void LineRecorder::Sent(const std::uint8_t* bytes, std::size_t count) { WriteBytes("send", bytes, count); }

void LineRecorder::Unsent(const std::uint8_t* bytes, std::size_t count) { WriteBytes("unsent", bytes, count); }

void LineRecorder::Received(const std::uint8_t* bytes, std::size_t count) { WriteBytes("recv", bytes, count); }

void LineRecorder::WriteBytes(std::string_view event, const std::uint8_t* bytes, std::size_t count)
{
    if (count == 0 || file_ == nullptr) return;
    if (!anonymousState_) {
        WriteEvent(event, JsonObject().Add("hex", Hex(bytes, count)).Text());
        return;
    }
    // What the host did not manage to send is still the rest of its frame.
    const LineSide side = event == "recv" ? LineSide::Device : LineSide::Host;
    anonymousState_->masker.Take(side, bytes, count);
    anonymousState_->waiting.push_back({Elapsed(), std::string(event), {}, true, side, count});
    WriteSettled();
}

void LineRecorder::WriteSettled()
{
    Anonymous& state = *anonymousState_;
    while (!state.waiting.empty()) {
        Anonymous::Event& event = state.waiting.front();
        if (event.bytes) {
            if (state.masker.Settled(event.side) < event.count) break;
            const std::vector<std::uint8_t> masked = state.masker.Hand(event.side, event.count);
            WriteLine(event.t, event.name, JsonObject().Add("hex", Hex(masked.data(), masked.size())).Text());
        } else {
            WriteLine(event.t, event.name, event.fields);
        }
        state.waiting.pop_front();
    }
}

void LineRecorder::FinishFrames()
{
    if (!anonymousState_) return;
    anonymousState_->masker.Finish(LineSide::Host);
    anonymousState_->masker.Finish(LineSide::Device);
    WriteSettled();
}

// fields is a JSON object; its members follow "t" and "event".
void LineRecorder::WriteEvent(std::string_view event, std::string_view fields)
{
    if (file_ == nullptr) return;
    // Behind bytes still waiting for their frame to end, in its turn.
    if (anonymousState_ && !anonymousState_->waiting.empty()) {
        anonymousState_->waiting.push_back({Elapsed(), std::string(event), std::string(fields)});
        return;
    }
    WriteLine(Elapsed(), event, fields);
}

void LineRecorder::WriteLine(long long t, std::string_view event, std::string_view fields)
{
    std::string line = JsonObject().Add("t", t).Add("event", event).Text();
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
