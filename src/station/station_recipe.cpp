// SPDX-License-Identifier: GPL-3.0-or-later
#include "station/station_recipe.h"

#include <algorithm>
#include <filesystem>

#include "device/built_in_test.h"
#include "device/identity.h"
#include "link/com_port.h"
#include "base/file_names.h"
#include "base/whole_file.h"
#include "station/serial_counter.h"
#include "platform/file_lock.h"
#include "platform/whole_file_writer.h"

namespace kr29 {
namespace {

// Splits at every comma, with no quoting. It then trims blanks, tabs and a carriage return from
// each field's end, and blanks and tabs from its start: " COM3 , 42 ,\r" gives {"COM3", "42", ""}.
std::vector<std::string> SplitFields(const std::string& line)
{
    // Starting with one empty field means an empty line yields {""}, which Load reads as blank,
    // and each comma opens the next field.
    std::vector<std::string> fields(1);
    for (char c : line) {
        if (c == ',')
            fields.emplace_back();
        else
            fields.back() += c;
    }
    for (std::string& field : fields) {
        while (!field.empty() && (field.back() == ' ' || field.back() == '\t' || field.back() == '\r'))
            field.pop_back();
        const std::size_t start = field.find_first_not_of(" \t");
        field.erase(0, start == std::string::npos ? field.size() : start);
    }
    return fields;
}

// "COM3", "com 3" -> "COM3"; a number -> its decimal digits without leading
// zeros; empty for anything else.
std::string KeyOf(const std::string& text)
{
    // A port is tried first. The number form makes "0042" and "42" one key, the same text Claim
    // builds with std::to_string from the serial a device holds.
    if (const std::optional<ComPort> port = ComPort::Parse(text)) return port->Name();
    const std::optional<std::uint32_t> serial = ParseCounterText(text);
    return serial ? std::to_string(*serial) : std::string();
}

}  // namespace

bool SerialsTable::Load(const std::string& path, std::string& error)
{
    path_ = path;
    if (ExistsButNotRegularFile(path)) {
        error = path + " is not a regular file";
        return false;
    }
    std::FILE* file = OpenFile(path, "rb");
    if (file == nullptr) {
        error = path + ": cannot be read";
        return false;
    }
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    std::fclose(file);

    std::map<std::uint32_t, int> serialLines;  // each number's line
    int lineNumber = 0;
    std::size_t at = 0;
    // A last line without a final newline is still taken. After a trailing newline, at reaches the
    // end and no empty line follows. lineNumber also counts skipped lines, so errors name the
    // file's real line.
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        ++lineNumber;
        const std::vector<std::string> fields = SplitFields(line);
        // Only a line with no comma counts as blank. ",," gives three empty fields and is refused
        // below as a bad key.
        if (fields.size() == 1 && fields[0].empty()) continue;
        if (!fields[0].empty() && fields[0][0] == '#') continue;
        if (lineNumber == 1 && fields[0] == "key") continue;
        auto bad = [&](const std::string& why) {
            error = path + ":" + std::to_string(lineNumber) + ": " + why;
            return false;
        };
        if (fields.size() < 2 || fields.size() > 3) return bad("expected KEY,SERIAL[,USERNAME]");
        SerialsEntry entry;
        entry.line = lineNumber;
        entry.key = KeyOf(fields[0]);
        if (entry.key.empty()) return bad("\"" + fields[0] + "\" is neither COMn nor a serial number");
        // An empty SERIAL is allowed. Both the value and its number of digits are bounded, so a
        // long run of leading zeros is refused too.
        if (!fields[1].empty()) {
            entry.serial = ParseCounterText(fields[1]);
            if (!entry.serial || *entry.serial > kMaxSerialNumber || fields[1].size() > kMaxSerialDigits)
                return bad("\"" + fields[1] + "\" is not a serial number (0 to 999999999)");
        }
        if (fields.size() == 3 && !fields[2].empty()) {
            entry.username = RemoveBlanks(fields[2]);
            std::string message;
            if (!CheckUsernameText(entry.username, message)) return bad(message);
        }
        if (!entry.serial && entry.username.empty()) return bad("neither a serial number nor a username");
        // Keys are compared after KeyOf, so "COM3" and "com 3", or "007" and "7", are one key.
        if (entries_.count(entry.key) != 0)
            return bad(fields[0] + " is given on line " + std::to_string(entries_[entry.key].line) + " already");
        // Two lines with one number would put it on two units.
        if (entry.serial) {
            // serialLines keeps the first line of each number; on a repeat, emplace leaves it and
            // reports added as false.
            const auto [first, added] = serialLines.emplace(*entry.serial, lineNumber);
            if (!added)
                return bad("serial " + fields[1] + " is given on line " + std::to_string(first->second) + " already");
        }
        entries_[entry.key] = entry;
    }
    return true;
}

void SerialsTable::KeepClaimsBeside(const std::string& counterFile) { counterFile_ = counterFile; }

// The number as given out: a later run, or another station, that finds it in
// the claims file does not give it out again, whatever line of whatever serials
// file names it then. A line of the claims file is a number; a line
// "KEY,SERIAL,USERNAME" (as older runs recorded a whole line) counts by its SERIAL.
bool SerialsTable::RecordClaim(std::uint32_t serial, int line, std::string& error)
{
    // The counter's lock is held for the whole read, check and append. Two stations sharing the
    // counter therefore cannot both find a number free and both record it.
    const std::string claims = counterFile_ + ".claimed";
    FileLock lock;
    if (!lock.Lock(counterFile_ + ".lock", error)) return false;
    std::vector<std::uint8_t> bytes;
    const int loaded = LoadWholeFile(claims, bytes);
    // Missing or empty: nothing given out yet. Unreadable: not guessed at.
    std::error_code ec;
    // The exists check tells a missing file (no claims yet) apart from one that exists but cannot
    // be opened.
    if (loaded == kLoadNotRegularFile || (loaded == kLoadCannotOpen && std::filesystem::exists(claims, ec))) {
        error = claims + ": cannot be read";
        return false;
    }
    std::string text(bytes.begin(), bytes.end());
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::vector<std::string> fields = SplitFields(text.substr(at, end - at));
        // One field is the number itself. With more fields the second is taken, so "COM3,42,op1"
        // counts as 42.
        const std::string& given = fields.size() == 1 ? fields[0] : fields[1];
        if (ParseCounterText(given) == serial) {
            error = "serial " + std::to_string(serial) + " (line " + std::to_string(line) + " of " + path_ +
                    ") was given to another device already (" + claims + ")";
            return false;
        }
        at = end + 1;
    }
    // A last line without a newline gets one before the new number is added. The whole text is
    // written back while the lock is still held.
    if (!text.empty() && text.back() != '\n') text += '\n';
    return ReplaceFileContents(claims, text + std::to_string(serial) + "\n", error);
}

std::optional<SerialsEntry> SerialsTable::Claim(const std::string& port, std::optional<std::uint32_t> oldSerial,
                                                std::string& error)
{
    // mutex_ covers the lookup, the claims file and claimed_, so workers on several threads never
    // get one line twice.
    std::lock_guard guard(mutex_);
    std::string key;
    // Example: a device on COM3 holding serial 42, with lines for both "42" and "COM3", gets the
    // "42" line, and the COM3 line stays unclaimed.
    if (oldSerial && entries_.count(std::to_string(*oldSerial)) != 0)
        key = std::to_string(*oldSerial);
    else if (entries_.count(port) != 0)
        key = port;
    if (key.empty()) {
        error = "no line for " + port + (oldSerial ? " or serial " + std::to_string(*oldSerial) : "") + " in " + path_;
        return std::nullopt;
    }
    // The same serial number on two devices is worse than none on the second.
    const SerialsEntry& entry = entries_[key];
    if (claimed_.count(key) != 0) {
        error = "line " + std::to_string(entry.line) + " of " + path_ + " was used for another device";
        return std::nullopt;
    }
    // The key is marked claimed only after the claim was recorded, so a failed record leaves the
    // line free for another try. A line with only a username records nothing.
    if (!counterFile_.empty() && entry.serial && !RecordClaim(*entry.serial, entry.line, error)) return std::nullopt;
    claimed_.insert(key);
    return entry;
}

// With no names, tags are the items ticked at start, in kTestItems order. With names, they are the
// named items in the order given, a repeat dropped. mask ORs each tag's TestItemBit. On an unknown
// name, tags may hold the items before it, and error lists every short name.
bool SelectTestItemTags(const std::vector<std::string>& names, std::vector<int>& tags, std::uint32_t& mask,
                        std::string& error)
{
    tags.clear();
    mask = 0;
    for (const TestItem& item : kTestItems) {
        if (names.empty() && item.tickedAtStart) tags.push_back(item.tag);
    }
    for (const std::string& name : names) {
        const TestItem* item = FindTestItem(name);
        if (item == nullptr) {
            error = "Unknown test item: " + name + "\nItems:";
            for (const TestItem& known : kTestItems) error += std::string(" ") + known.shortName;
            return false;
        }
        if (std::find(tags.begin(), tags.end(), item->tag) == tags.end()) tags.push_back(item->tag);
    }
    for (int tag : tags) mask |= TestItemBit(tag);
    return true;
}

}  // namespace kr29
