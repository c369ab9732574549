// SPDX-License-Identifier: GPL-3.0-or-later
// A trace of one run's serial line, for a report of a fault and for replaying
// the device's side without it (kr29-sim --replay). JSON lines, one event each,
// times in microseconds from the start of the trace:
//
//   {"format":"kr29-line-trace","version":1}
//   {"t":0,"event":"start","program":"kr29","programVersion":"1.0.0","command":["kr29","connect"]}
//   {"t":15,"event":"open","port":"COM3","path":"/dev/pts/4","baud":460800,"ok":true}
//   {"t":20,"event":"open","port":"COM9","ok":false,"error":"no such port"}
//   {"t":31,"event":"send","hex":"A0A20100010100B0B3"}
//   {"t":950,"event":"recv","hex":"A0A20100020200B0B3"}
//   {"t":990,"event":"unsent","hex":"33"}   (the port had gone)
//   {"t":2000,"event":"close"}
//
// A procedure that closes and reopens the port writes both into the same file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kr29 {

constexpr std::string_view kLineTraceFormat = "kr29-line-trace";
constexpr int kLineTraceVersion = 1;

// The first line of every trace.
std::string LineTraceHeader();

// The trace's options among the window's words (the program's name first):
// "--record FILE" or "--record=FILE", and "--record-anonymous". path stays as
// it was when there is no --record. False, with error, for a --record without
// a file name. (kr29 reads the same options with its own parser.)
bool FindRecordOptions(const std::vector<std::string>& words, std::string& path, bool& anonymous, std::string& error);

// The command as an anonymous trace shows it: the program by its name alone
// (its folder may be the user's home), option names ("--port", "-o"),
// numbers and COMn names as they are, and the words in known (the front end's commands and
// the values it knows) too; every other word, also after "--option=" or a
// short option ("-oFILE"), by its kind: a file (a word with a folder or an
// extension) by its extension alone, as "file.sbp", anything else as "text".
// A path names the user, a log's proposed name the device's serial number and
// user name. The front ends put the values of set-serial and set-username as
// the masked frames show them, and name those in known.
std::vector<std::string> AnonymousCommand(const std::vector<std::string>& words,
                                          const std::vector<std::string>& known = {});

class LineRecorder {
public:
    LineRecorder();
    ~LineRecorder();
    LineRecorder(const LineRecorder&) = delete;
    LineRecorder& operator=(const LineRecorder&) = delete;

    // Starts a trace in path, replacing what was there, with the format line and
    // the start event; when path is a folder, in a new file of its own there
    // (PROGRAM-YYYYMMDD-HHMMSSZ-PID.jsonl). Each event is written through at
    // once. False, with error, when the file cannot be made, or path holds
    // something that is no file (a named pipe, a device).
    bool Start(const std::string& path, std::string_view program, std::string_view version,
               const std::vector<std::string>& command, std::string& error);
    // An anonymous trace can be shared: the serial number and the user name
    // are masked wherever they appear (frames both ways, the command), the
    // positions of downloaded records moved (line_masker.h), the program's
    // path and the port's device path left out. Set before Start.
    // known: the words of the command that stay as they are (AnonymousCommand).
    void SetAnonymous(bool anonymous, std::vector<std::string> known = {})
    {
        anonymous_ = anonymous;
        knownWords_ = std::move(known);
    }
    bool On() const { return file_ != nullptr; }

    void PortOpened(std::string_view name, std::string_view path, long baud);
    void PortOpenFailed(std::string_view name, std::string_view error);
    void PortClosed();
    void Sent(const std::uint8_t* bytes, std::size_t count);
    // Bytes the port did not take: it had gone (the device restarted or was unplugged).
    void Unsent(const std::uint8_t* bytes, std::size_t count);
    void Received(const std::uint8_t* bytes, std::size_t count);

private:
    struct Anonymous;
    void WriteEvent(std::string_view event, std::string_view fields);
    void WriteLine(long long t, std::string_view event, std::string_view fields);
    void WriteBytes(std::string_view event, const std::uint8_t* bytes, std::size_t count);
    void WriteSettled();
    void FinishFrames();
    long long Elapsed() const;

    std::FILE* file_ = nullptr;
    std::int64_t startUs_ = 0;
    bool anonymous_ = false;
    std::vector<std::string> knownWords_;
    std::unique_ptr<Anonymous> anonymousState_;
};

}  // namespace kr29
