// The host's calendar time, broken down in the local time zone (through the C
// library's zone rules, TZ included) or in UTC.
#pragma once

#include <ctime>

#include "base/error.hpp"

namespace korvale::platform {

struct DateTime {
    int year = 1970;
    int month = 1;   // 1 to 12
    int day = 1;     // 1 to 31
    int hour = 0;    // 0 to 23
    int minute = 0;  // 0 to 59
    int second = 0;  // 0 to 60 (a leap second)
    int weekday = 4;  // 0 Sunday to 6 Saturday
    int utc_offset_seconds = 0;  // local time minus UTC; 0 for UTC

    bool operator==(const DateTime&) const = default;
};

Result<DateTime> local_time(std::time_t t);
Result<DateTime> utc_time(std::time_t t);
inline Result<DateTime> local_now() { return local_time(std::time(nullptr)); }
inline Result<DateTime> utc_now() { return utc_time(std::time(nullptr)); }

}  // namespace korvale::platform
