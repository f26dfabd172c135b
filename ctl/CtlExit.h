#pragma once
// hushgatectl's exit statuses, as its manual page lists them.
namespace hushgate::ctl {

inline constexpr int exitOk = 0;  // done; check: blocked; status: every guard in force
inline constexpr int exitIncomplete =
    1;                               // check: not blocked; status: a guard is missing; update: a list failed
inline constexpr int exitUsage = 2;  // unknown command or option, invalid name or URL
inline constexpr int exitNotRunning = 3;     // the proxy is not running
inline constexpr int exitNotAuthorized = 4;  // authentication dismissed or refused, or no way to ask for it
inline constexpr int exitRefused = 5;        // the helper refused the request or could not carry it out
inline constexpr int exitUnreadable = 6;     // a file that must be read could not be

}  // namespace hushgate::ctl
