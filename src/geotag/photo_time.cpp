// SPDX-License-Identifier: GPL-3.0-or-later
#include "geotag/photo_time.h"

#include <chrono>
#include <ctime>

#include "base/text_format.h"

namespace kr29 {

namespace {

// Milliseconds in a day. Each split below of a millisecond count into days and time of day pairs
// it with FloorDiv, so times before 1970 fall into the day before rather than giving a negative
// time of day.
constexpr std::int64_t kDayMs = 86400000;

// Reads text[at] and text[at + 1] without a bounds check, so each caller checks the text's size
// first.
bool TwoDigits(std::string_view text, std::size_t at, int& value)
{
    if (text[at] < '0' || text[at] > '9' || text[at + 1] < '0' || text[at + 1] > '9') return false;
    value = (text[at] - '0') * 10 + (text[at + 1] - '0');
    return true;
}

bool AllDigits(std::string_view text)
{
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Division rounded toward minus infinity, where C++ truncates toward zero: FloorDiv(-1, 86400000)
// is 0 minus 1 (a nonzero remainder and signs that differ), so -1.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

struct Civil {
    int year, month, day, hour, minute, second, ms;
};

Civil CivilOf(std::int64_t ms)
{
    using namespace std::chrono;
    // With the floored day count, inDay is always within 0 to kDayMs - 1: -1 ms gives day -1 and
    // 86399999 ms, that is 1969-12-31 23:59:59.999.
    const std::int64_t days = FloorDiv(ms, kDayMs);
    const std::int64_t inDay = ms - days * kDayMs;
    const year_month_day date{sys_days{std::chrono::days{days}}};
    const int s = static_cast<int>(inDay / 1000);
    return {static_cast<int>(date.year()), static_cast<int>(static_cast<unsigned>(date.month())),
            static_cast<int>(static_cast<unsigned>(date.day())), s / 3600, s / 60 % 60, s % 60,
            static_cast<int>(inDay % 1000)};
}

}  // namespace

bool ParseExifDateTime(std::string_view text, std::int64_t& wallSeconds)
{
    // Cameras pad with blanks or a NUL; what counts is the first 19 characters.
    while (!text.empty() && (text.back() == '\0' || text.back() == ' ')) text.remove_suffix(1);
    // After trimming, exactly 19 characters with the separators in their fixed places, so text
    // with appended subseconds is rejected here.
    if (text.size() != 19 || text[4] != ':' || text[7] != ':' || text[10] != ' ' || text[13] != ':' ||
        text[16] != ':')
        return false;
    int century = 0, yy = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The year is read as two two-digit halves, so it spans 0000 to 9999.
    if (!TwoDigits(text, 0, century) || !TwoDigits(text, 2, yy) || !TwoDigits(text, 5, month) ||
        !TwoDigits(text, 8, day) || !TwoDigits(text, 11, hour) || !TwoDigits(text, 14, minute) ||
        !TwoDigits(text, 17, second))
        return false;
    using namespace std::chrono;
    const year_month_day date{year{century * 100 + yy}, std::chrono::month{static_cast<unsigned>(month)},
                              std::chrono::day{static_cast<unsigned>(day)}};
    // ok() rejects days a month lacks, such as 30 February; a leap second 60 is rejected too.
    if (!date.ok() || hour > 23 || minute > 59 || second > 59) return false;
    wallSeconds = sys_days{date}.time_since_epoch().count() * 86400LL + hour * 3600 + minute * 60 + second;
    return true;
}

bool ParseSubSeconds(std::string_view text, std::int64_t& ms)
{
    while (!text.empty() && (text.back() == '\0' || text.back() == ' ')) text.remove_suffix(1);
    ms = 0;
    if (text.empty()) return true;
    if (!AllDigits(text)) return false;
    // The first four digits are plenty to round to a millisecond.
    std::int64_t tenths = 0;
    // Pads or cuts to four digits, then rounds the tenths of a millisecond: "5" gives 5000 and 500
    // ms, "1234" gives 123 ms, "1235" gives 124.
    for (std::size_t i = 0; i < 4; ++i) tenths = tenths * 10 + (i < text.size() ? text[i] - '0' : 0);
    ms = (tenths + 5) / 10;
    return true;
}

bool ParseClockOffset(std::string_view text, std::int64_t& ms)
{
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    std::int64_t seconds = 0;
    // A bare digit string of at most nine digits is seconds ("90" gives 90000 ms). Empty text
    // fails AllDigits and then fails below, because it has no colon.
    if (AllDigits(text) && text.size() <= 9) {
        for (char c : text) seconds = seconds * 10 + (c - '0');
    } else {
        const std::size_t colon = text.find(':');
        // One to three hour digits, then exactly ":MM:SS". For "-1:30:00" the sign is removed,
        // colon is 1 and size is 7, which gives -5400000 ms.
        if (colon == std::string_view::npos || colon == 0 || colon > 3 || text.size() != colon + 6) return false;
        const std::string_view hours = text.substr(0, colon);
        int minutes = 0, secs = 0;
        if (!AllDigits(hours) || text[colon + 3] != ':' || !TwoDigits(text, colon + 1, minutes) ||
            !TwoDigits(text, colon + 4, secs) || minutes > 59 || secs > 59)
            return false;
        for (char c : hours) seconds = seconds * 10 + (c - '0');
        seconds = seconds * 3600 + minutes * 60 + secs;
    }
    ms = (negative ? -seconds : seconds) * 1000;
    return true;
}

bool ParseTimeOfDay(std::string_view text, std::int64_t& seconds)
{
    int hour = 0, minute = 0, second = 0;
    if (text.size() != 8 || text[2] != ':' || text[5] != ':' || !TwoDigits(text, 0, hour) ||
        !TwoDigits(text, 3, minute) || !TwoDigits(text, 6, second) || hour > 23 || minute > 59 || second > 59)
        return false;
    seconds = hour * 3600 + minute * 60 + second;
    return true;
}

std::int64_t SyncOffsetMs(std::int64_t photoWallMs, std::int64_t trueSecondsOfDay)
{
    // The photo's time of day, always within 0 to kDayMs - 1, even for walls before 1970.
    const std::int64_t photoOfDay = photoWallMs - FloorDiv(photoWallMs, kDayMs) * kDayMs;
    std::int64_t offset = photoOfDay - trueSecondsOfDay * 1000;
    // Wraps into (-12 h, +12 h]. A photo at 23:59:00 of a clock showing 00:01:00 gives 86280000,
    // which wraps to -120000: the camera is two minutes behind.
    if (offset > kDayMs / 2) offset -= kDayMs;
    if (offset <= -kDayMs / 2) offset += kDayMs;
    return offset;
}

std::int64_t WallToUtcMs(std::int64_t wallMs, const TimeZone& zone)
{
    const std::int64_t wallSeconds = FloorDiv(wallMs, 1000);
    // The offsets in force a day before and a day after: an offset fits when it
    // is the one in force at the instant it gives. Where both fit (the hour a
    // clock goes back) the earlier instant; where none does (the hour skipped
    // when it goes forward) the offset before the change.
    const std::int32_t before = zone.OffsetAt(wallSeconds - 86400);
    const std::int32_t after = zone.OffsetAt(wallSeconds + 86400);
    // wallSeconds - before is the UTC instant this offset gives; the offset fits when the zone
    // reports the same offset there.
    const bool beforeFits = zone.OffsetAt(wallSeconds - before) == before;
    const bool afterFits = zone.OffsetAt(wallSeconds - after) == after;
    std::int32_t offset = before;
    // The larger offset subtracted gives the earlier instant: with +2 h before and +1 h after,
    // wall minus 2 h.
    if (beforeFits && afterFits)
        offset = before > after ? before : after;
    else if (afterFits)
        offset = after;
    return wallMs - static_cast<std::int64_t>(offset) * 1000;
}

std::int64_t WallToUtcMsMachineZone(std::int64_t wallMs)
{
    const std::int64_t wallSeconds = FloorDiv(wallMs, 1000);
    const Civil c = CivilOf(wallSeconds * 1000);
    std::tm tm{};
    tm.tm_year = c.year - 1900;
    tm.tm_mon = c.month - 1;
    tm.tm_mday = c.day;
    tm.tm_hour = c.hour;
    tm.tm_min = c.minute;
    tm.tm_sec = c.second;
    tm.tm_isdst = -1;
    const std::time_t utc = std::mktime(&tm);
    // When mktime cannot represent the time, the wall time is returned unchanged as if it were
    // UTC.
    if (utc == static_cast<std::time_t>(-1)) return wallMs;
    // mktime saw whole seconds only; the fraction is added back: 1500 ms gives wallSeconds 1 and
    // 500 ms.
    return static_cast<std::int64_t>(utc) * 1000 + (wallMs - wallSeconds * 1000);
}

std::string UtcTimeText(std::int64_t utcMs)
{
    const Civil c = CivilOf(utcMs);
    std::string text = FormatText("%04d-%02d-%02dT%02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute, c.second);
    if (c.ms != 0) text += FormatText(".%03d", c.ms);
    return text + "Z";
}

std::string WallTimeText(std::int64_t wallMs)
{
    const Civil c = CivilOf(wallMs);
    std::string text = FormatText("%04d:%02d:%02d %02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute, c.second);
    if (c.ms != 0) text += FormatText(".%03d", c.ms);
    return text;
}

}  // namespace kr29
