// SPDX-License-Identifier: GPL-3.0-or-later
#include "station/station_report.h"

#include <cerrno>
#include <ctime>

#include "device/built_in_test.h"
#include "base/file_names.h"
#include "base/text_format.h"
#include "platform/file_lock.h"

namespace kr29 {
namespace {

// Nine digits with leading zeros, so 42 gives "000000042"; no value gives an empty cell. Digits
// alone need no CsvField.
std::string NumberText(const std::optional<std::uint32_t>& value)
{
    return value ? FormatText("%09lu", static_cast<unsigned long>(*value)) : std::string();
}

// PASS or FAIL for a tested item, empty for one not tested.
std::string ItemText(const DeviceReport& row, int tag)
{
    // A tag missing from items is an untested item: an empty CSV cell, and left out of the JSON
    // tests object.
    const auto found = row.items.find(tag);
    if (found == row.items.end()) return {};
    return found->second ? "PASS" : "FAIL";
}

bool FileIsEmpty(std::FILE* file)
{
    // Open calls this on a file opened for appending. A failed seek reads as not empty, so the
    // header check then runs.
    return std::fseek(file, 0, SEEK_END) == 0 && std::ftell(file) == 0;
}

// The file's first line, without its line end.
std::string FirstLine(const std::string& path)
{
    std::string line;
    std::FILE* file = OpenFile(path, "rb");
    if (file == nullptr) return line;
    // Reads at most 4096 characters. The carriage return is dropped so that the CRLF-ended header
    // Open writes compares equal to CsvHeader.
    for (int c = std::fgetc(file); c != EOF && c != '\n' && line.size() < 4096; c = std::fgetc(file))
        line.push_back(static_cast<char>(c));
    std::fclose(file);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace

const char* ResultText(StationResult result)
{
    switch (result) {
    case StationResult::Pass: return "PASS";
    case StationResult::Fail: return "FAIL";
    case StationResult::Stopped: return "STOPPED";
    }
    // Reached only by a value outside the three enumerators.
    return "FAIL";
}

std::string CsvField(std::string_view text)
{
    // Example: say "hi" becomes "say ""hi""", with quotes doubled and the whole wrapped.
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

std::string CsvHeader()
{
    // Open compares an existing file's first line with this text. A change to kTestItems changes
    // the header, and an older report file is then refused.
    std::string header = "time,port,old_version,new_version,old_serial,serial,username,update";
    for (const TestItem& item : kTestItems) header += std::string(",") + item.shortName;
    return header + ",battery_value,result,error";
}

std::string CsvRow(const DeviceReport& row)
{
    // Columns follow CsvHeader's order. The battery is plain decimal, and absent values are empty.
    std::string line = CsvField(row.time) + ',' + CsvField(row.port) + ',' + CsvField(row.oldVersion) + ',' +
                       CsvField(row.newVersion) + ',' + NumberText(row.oldSerial) + ',' + NumberText(row.serial) +
                       ',' + CsvField(row.username) + ',' + CsvField(row.update);
    for (const TestItem& item : kTestItems) line += ',' + ItemText(row, item.tag);
    line += ',' + (row.battery ? std::to_string(*row.battery) : std::string());
    line += std::string(",") + ResultText(row.result) + ',' + CsvField(row.error);
    return line;
}

std::string JsonLine(const DeviceReport& row)
{
    JsonObject line;
    // Absent numbers become JSON null rather than being left out; tests holds only the tested
    // items.
    auto number = [&line](const char* key, const std::optional<std::uint32_t>& value) {
        if (value)
            line.Add(key, static_cast<long long>(*value));
        else
            line.AddNull(key);
    };
    line.Add("time", row.time).Add("port", row.port).Add("old_version", row.oldVersion).Add("new_version", row.newVersion);
    number("old_serial", row.oldSerial);
    number("serial", row.serial);
    line.Add("username", row.username).Add("update", row.update);
    JsonObject tests;
    for (const TestItem& item : kTestItems) {
        const std::string text = ItemText(row, item.tag);
        if (!text.empty()) tests.Add(item.shortName, text);
    }
    line.AddJson("tests", tests.Text());
    number("battery", row.battery);
    line.Add("result", ResultText(row.result)).Add("error", row.error);
    return line.Text();
}

std::string ReportTimeNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    // gmtime_r gives UTC, matching the Z suffix of the text.
    gmtime_r(&now, &utc);
    return FormatText("%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                      utc.tm_min, utc.tm_sec);
}

ReportWriter::~ReportWriter()
{
    if (file_ != nullptr) std::fclose(file_);
}

bool ReportWriter::Open(const std::string& path, ReportFormat format, std::string& error)
{
    std::lock_guard guard(mutex_);
    path_ = path;
    format_ = format;
    // The first line is read before opening, since a file opened "ab" writes at its end. A missing
    // file gives an empty line; the file is then created empty and gets the header. JSON lines
    // files get neither a header nor a check.
    const std::string existingHeader = format == ReportFormat::Csv ? FirstLine(path) : std::string();
    file_ = OpenFile(path, "ab");
    if (file_ == nullptr) {
        error = path + ": cannot be written";
        return false;
    }
    if (format != ReportFormat::Csv) return true;
    if (FileIsEmpty(file_)) {
        const std::string header = CsvHeader() + "\r\n";
        if (std::fwrite(header.data(), 1, header.size(), file_) != header.size() || std::fflush(file_) != 0) {
            error = path + ": cannot be written";
            return false;
        }
        return true;
    }
    if (existingHeader != CsvHeader()) {
        error = path + " has other columns; give another report file";
        return false;
    }
    return true;
}

bool ReportWriter::Append(const DeviceReport& row, std::string& error)
{
    std::lock_guard guard(mutex_);
    if (file_ == nullptr) {
        error = "no report file open";
        return false;
    }
    // CSV rows end in CRLF like the header; JSON lines end in LF.
    const std::string line = (format_ == ReportFormat::Csv ? CsvRow(row) + "\r\n" : JsonLine(row) + "\n");
    // One row, one write: a crash or a second station appending leaves whole rows.
    if (std::fwrite(line.data(), 1, line.size(), file_) != line.size() || std::fflush(file_) != 0 ||
        !SyncFile(file_)) {
        error = path_ + ": row not written";
        return false;
    }
    return true;
}

}  // namespace kr29
