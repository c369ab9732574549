// SPDX-License-Identifier: GPL-3.0-or-later
// What the station does to every device: the recipe, and the serials file
// that names the serial number (and username) for given devices.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kr29 {

// One line of the serials file: KEY,SERIAL[,USERNAME]. KEY is a port ("COM3")
// or the serial number the device holds now (decimal, leading zeros allowed).
// SERIAL may be empty when only a username is to be written.
struct SerialsEntry {
    std::string key;
    std::optional<std::uint32_t> serial;
    std::string username;
    int line = 0;
};

// The serials file, read once at start. Blank lines and lines starting with
// "#" are skipped, as is a first line "key,serial,username". A key or a serial
// number on two lines is refused.
class SerialsTable {
public:
    // False with error naming the file and line of the first bad line.
    bool Load(const std::string& path, std::string& error);
    // Records the serial numbers given out beside the counter file
    // (counterFile + ".claimed", under the counter's own lock), so that they
    // stay given out when the station is started again, and for every station
    // sharing it, also where the serials file was edited meanwhile.
    void KeepClaimsBeside(const std::string& counterFile);
    // The entry for a device, by its serial number first, then by its port. An
    // entry is given out once: a second device that matches it gets none, and
    // its serial number never again where the claims are kept; error says why.
    std::optional<SerialsEntry> Claim(const std::string& port, std::optional<std::uint32_t> oldSerial,
                                      std::string& error);
    const std::string& Path() const { return path_; }

private:
    bool RecordClaim(std::uint32_t serial, int line, std::string& error);

    std::string path_;
    std::map<std::string, SerialsEntry> entries_;  // by key: "COM3" or the serial's decimal digits
    std::set<std::string> claimed_;
    std::string counterFile_;  // empty: claims are kept for this run only
    std::mutex mutex_;
};

// The steps, in the order they run: update, self-test, serial number,
// username, clear. Each device runs them until one fails.
struct StationRecipe {
    std::string updateFile;      // --update; empty: no update
    std::string updateLabel;     // the image's version label (its last), or empty when it has none
    std::vector<std::uint8_t> image;  // read once at start: every device gets the same bytes
    // --match: the ports to take, by pattern; empty: a port is taken once its
    // device answers KRLink or shows its boot loader.
    std::string match;
    bool selftest = false;       // --selftest
    std::vector<int> testItems;  // test item tags (default: the items ticked at start)
    std::uint32_t testMask = 0;
    bool serialFromCounter = false;  // --serial-from
    bool serialsFile = false;        // --serials
    bool serialFromPool = false;     // --pool
    std::string username;            // --username; empty: none
    bool clear = false;              // --clear
    int baudIndex = 7;

    bool WritesIdentity() const { return serialFromCounter || serialsFile || serialFromPool || !username.empty(); }
};

// Test item tags by caption or short name; none given: the items ticked at start.
// False with error naming the unknown item.
bool SelectTestItemTags(const std::vector<std::string>& names, std::vector<int>& tags, std::uint32_t& mask,
                        std::string& error);

}  // namespace kr29
