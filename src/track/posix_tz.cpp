// SPDX-License-Identifier: GPL-3.0-or-later
#include "track/posix_tz.h"

#include <cctype>

namespace kr29 {
namespace {

constexpr std::int64_t kDaySeconds = 86400;
// An offset from UTC is at most 24 hours; the time of day a change happens at may
// run to 167 hours (into the following week).
constexpr int kMaxOffsetHours = 24;
constexpr int kMaxChangeHours = 167;

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t year, int month, int day)
{
    // Counting years from March puts February 29 at the end of the shifted year, so the day counts
    // before it never depend on leap years.
    year -= month <= 2 ? 1 : 0;
    // Rounds the division down for negative years, so years before 0 land in the right 400-year
    // era.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    // Day within the March-based year, with March as 0 and February as 11. For example, 2000-03-01
    // gives era 5, dayOfEra 0 and 5 * 146097 - 719468 = 11017.
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

std::int64_t YearOfDays(std::int64_t days)
{
    std::int64_t year = 1970 + days * 400 / 146097;  // the Gregorian average: off by a year at most
    while (DaysFromCivil(year + 1, 1, 1) <= days) ++year;
    while (DaysFromCivil(year, 1, 1) > days) --year;
    return year;
}

bool IsLeap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(std::int64_t year, int month)
{
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return kDays[month - 1] + (month == 2 && IsLeap(year) ? 1 : 0);
}

// Local seconds since 1970 at which the rule's moment falls in year.
std::int64_t LocalMoment(const TzDateRule& rule, std::int64_t year)
{
    std::int64_t days = DaysFromCivil(year, 1, 1);
    if (rule.kind == TzDateRule::Kind::Julian) {
        // Julian days never count February 29, so in a leap year J60 must still be March 1; one
        // day is added from day 60 on.
        days += rule.day - 1 + (IsLeap(year) && rule.day >= 60 ? 1 : 0);
    } else if (rule.kind == TzDateRule::Kind::ZeroBased) {
        // ZeroBased days do count February 29: day 59 is February 29 in a leap year and March 1
        // otherwise.
        days += rule.day;
    } else {
        const std::int64_t first = DaysFromCivil(year, rule.month, 1);
        const int firstWeekday = static_cast<int>(((first + 4) % 7 + 7) % 7);  // 1970-01-01 was a Thursday
        // Finds the first matching weekday, then moves on week - 1 weeks; the loop pulls week 5
        // back inside the month. March 2024 starts on a Friday (5), so M3.5.0 gives 1 + 2 + 28 =
        // 31, that is March 31.
        int day = 1 + (rule.day - firstWeekday + 7) % 7 + (rule.week - 1) * 7;
        while (day > DaysInMonth(year, rule.month)) day -= 7;
        days = first + day - 1;
    }
    // rule.time may be negative or longer than a day, which moves the moment into a neighbouring
    // day.
    return days * kDaySeconds + rule.time;
}

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    bool AtEnd() const { return at_ == text_.size(); }
    bool Take(char c)
    {
        if (at_ >= text_.size() || text_[at_] != c) return false;
        ++at_;
        return true;
    }
    // "CET", or "<+03>": three or more characters.
    bool Name()
    {
        const std::size_t begin = at_;
        if (Take('<')) {
            while (at_ < text_.size() && text_[at_] != '>') ++at_;
            // The bracketed form needs at least three characters between the brackets ("<+03>" is
            // five in all). An unclosed '<' fails.
            return Take('>') && at_ - begin >= 5;
        }
        while (at_ < text_.size() && std::isalpha(static_cast<unsigned char>(text_[at_])) != 0) ++at_;
        return at_ - begin >= 3;
    }
    bool Number(int& value, int most)
    {
        const std::size_t begin = at_;
        value = 0;
        // Stops reading once value passes most, so a long run of digits cannot overflow. With most
        // 24, "250" stops at 25 and fails.
        while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_])) != 0 && value <= most)
            value = value * 10 + (text_[at_++] - '0');
        return at_ > begin && value <= most;
    }
    // [+-]hh[:mm[:ss]] in seconds, hours at most maxHours.
    bool Time(std::int32_t& seconds, int maxHours)
    {
        int sign = 1;
        if (Take('-'))
            sign = -1;
        else
            Take('+');
        int hours = 0, minutes = 0, secs = 0;
        if (!Number(hours, maxHours)) return false;
        // Minutes need a ':' first and seconds a second ':'; a ':' with no digits after it fails.
        if (Take(':') && (!Number(minutes, 59) || (Take(':') && !Number(secs, 59)))) return false;
        seconds = sign * ((hours * 60 + minutes) * 60 + secs);
        return true;
    }
    bool Date(TzDateRule& rule)
    {
        if (Take('J')) {
            rule.kind = TzDateRule::Kind::Julian;
            if (!Number(rule.day, 365) || rule.day < 1) return false;
        } else if (Take('M')) {
            rule.kind = TzDateRule::Kind::MonthWeekDay;
            if (!Number(rule.month, 12) || rule.month < 1 || !Take('.') || !Number(rule.week, 5) || rule.week < 1 ||
                !Take('.') || !Number(rule.day, 6))
                return false;
        } else {
            rule.kind = TzDateRule::Kind::ZeroBased;
            if (!Number(rule.day, 365)) return false;
        }
        // Two o'clock local time is used when the date carries no "/time".
        rule.time = 7200;
        return !Take('/') || Time(rule.time, kMaxChangeHours);
    }

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

}  // namespace

std::int32_t PosixTzRule::OffsetAt(std::int64_t utcSeconds) const
{
    if (!hasDst) return standardOffset;
    const std::int64_t local = utcSeconds + standardOffset;
    // Rounds the day down, so a moment before 1970 still falls in the right day and year.
    const std::int64_t year = YearOfDays(local / kDaySeconds - (local % kDaySeconds < 0 ? 1 : 0));
    // Start is given in standard time, end in daylight saving time.
    const std::int64_t startUtc = LocalMoment(start, year) - standardOffset;
    const std::int64_t endUtc = LocalMoment(end, year) - dstOffset;
    // When the end falls before the start within the year, daylight saving time covers both ends
    // of the year instead of its middle.
    const bool inDst = startUtc < endUtc ? utcSeconds >= startUtc && utcSeconds < endUtc
                                         : utcSeconds < endUtc || utcSeconds >= startUtc;  // southern summer
    return inDst ? dstOffset : standardOffset;
}

bool ParsePosixTz(std::string_view text, PosixTzRule& rule)
{
    Reader reader(text);
    rule = {};
    std::int32_t west = 0;
    // The text counts hours west of UTC: "CET-1" reads -3600, which is stored as +3600 east.
    if (!reader.Name() || !reader.Time(west, kMaxOffsetHours)) return false;
    rule.standardOffset = -west;
    // A name and an offset alone mean the zone has no daylight saving time.
    if (reader.AtEnd()) return true;
    if (!reader.Name()) return false;
    rule.hasDst = true;
    // Without an explicit offset, daylight saving time is one hour ahead of standard time.
    rule.dstOffset = rule.standardOffset + 3600;
    if (reader.AtEnd()) return false;  // no dates for the changes: nothing to go by
    // "CET-1CEST,M3..." goes straight on to the dates, while "EST5EDT4,M3..." gives its own offset
    // before them.
    if (!reader.Take(',')) {
        // Its own offset first.
        if (!reader.Time(west, kMaxOffsetHours) || !reader.Take(',')) return false;
        rule.dstOffset = -west;
    }
    // Both dates are required, and nothing may follow the end date.
    return reader.Date(rule.start) && reader.Take(',') && reader.Date(rule.end) && reader.AtEnd();
}

}  // namespace kr29
