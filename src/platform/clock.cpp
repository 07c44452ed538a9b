#include "platform/clock.hpp"

#include <fmt/format.h>

#include <cerrno>

namespace korvale::platform {

namespace {

DateTime from_tm(const std::tm& tm) {
    return DateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                    tm.tm_sec, tm.tm_wday, static_cast<int>(tm.tm_gmtoff)};
}

}  // namespace

Result<DateTime> local_time(std::time_t t) {
    // localtime_r need not read TZ again by itself; tzset makes a changed zone count.
    tzset();
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return errno_error(fmt::format("local time of {}", static_cast<long long>(t)));
    return from_tm(tm);
}

Result<DateTime> utc_time(std::time_t t) {
    std::tm tm{};
    if (!gmtime_r(&t, &tm)) return errno_error(fmt::format("UTC time of {}", static_cast<long long>(t)));
    DateTime d = from_tm(tm);
    d.utc_offset_seconds = 0;
    return d;
}

}  // namespace korvale::platform
