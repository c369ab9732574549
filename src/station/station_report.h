// SPDX-License-Identifier: GPL-3.0-or-later
// The station's report: one row per device, appended to a file as the device
// is done, as CSV with a header row or as JSON lines.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_text.h"

namespace kr29 {

enum class StationResult { Pass, Fail, Stopped };

// "PASS", "FAIL", "STOPPED".
const char* ResultText(StationResult result);

struct DeviceReport {
    std::string time;        // when the device was done, ISO 8601 UTC
    std::string port;        // "COM3"
    std::string oldVersion;  // firmware version found; empty when the device did not answer
    std::string newVersion;  // firmware version at the end
    std::optional<std::uint32_t> oldSerial;  // serial number found
    std::optional<std::uint32_t> serial;     // the number handed to it (written or not)
    std::string username;                    // the username written
    std::string update;                      // "programmed", "skipped", "failed", or empty
    std::map<int, bool> items;               // test item tag -> passed, for items tested
    std::optional<std::uint16_t> battery;
    StationResult result = StationResult::Fail;
    std::string error;  // why it failed or stopped
};

enum class ReportFormat { Csv, JsonLines };

// The CSV header row: every column, test items by their short names.
std::string CsvHeader();
std::string CsvRow(const DeviceReport& row);
std::string JsonLine(const DeviceReport& row);

// A CSV field as it goes into the row: quoted when it holds a comma, a quote
// or a line break, its quotes doubled.
std::string CsvField(std::string_view text);

// "2026-12-16T22:41:07Z" for now.
std::string ReportTimeNow();

// Appends rows to the report file; safe to call from several threads.
class ReportWriter {
public:
    ReportWriter() = default;
    ~ReportWriter();
    ReportWriter(const ReportWriter&) = delete;
    ReportWriter& operator=(const ReportWriter&) = delete;

    // Opens the file for appending. A new or empty CSV file gets the header;
    // an existing one must start with the same header, or rows would land
    // under other columns. False with error set otherwise.
    bool Open(const std::string& path, ReportFormat format, std::string& error);
    // Appends one row and flushes it to the disk. False with error set when
    // the row could not be written.
    bool Append(const DeviceReport& row, std::string& error);

private:
    std::mutex mutex_;
    std::FILE* file_ = nullptr;
    std::string path_;
    ReportFormat format_ = ReportFormat::Csv;
};

}  // namespace kr29
