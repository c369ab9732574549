// SPDX-License-Identifier: GPL-3.0-or-later
// The rule at the end of a TZif file ("CET-1CEST,M3.5.0,M10.5.0/3"): the
// zone's offsets after its last listed transition. "Slim" zone files list no
// transitions beyond the last change of rule, so today's dates need it.
#pragma once

#include <cstdint>
#include <string_view>

namespace kr29 {

// When daylight saving time starts or ends in a year: a day, and a local time
// of that day in seconds (-167 to +167 hours).
struct TzDateRule {
    enum class Kind { Julian, ZeroBased, MonthWeekDay };
    Kind kind = Kind::MonthWeekDay;
    int day = 0;  // Julian: 1 to 365, never February 29; ZeroBased: 0 to 365; else the weekday, 0 Sunday
    int week = 0;   // 1 to 5, 5 the last
    int month = 0;  // 1 to 12
    std::int32_t time = 7200;
};

struct PosixTzRule {
    std::int32_t standardOffset = 0;  // seconds east of UTC (the text counts west)
    bool hasDst = false;
    std::int32_t dstOffset = 0;
    TzDateRule start, end;

    std::int32_t OffsetAt(std::int64_t utcSeconds) const;
};

// False when text is no POSIX TZ rule this reader knows.
bool ParsePosixTz(std::string_view text, PosixTzRule& rule);

}  // namespace kr29
