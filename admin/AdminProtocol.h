#pragma once

#include <cstddef>

// What hushgate-admin reads on standard input and how it answers: shared by the helper and the programs
// that run it through pkexec. A request is UTF-8 lines, each ending with LF: the operation, then one
// argument per line, up to end of input. Nothing is read from the command line.
namespace AdminProtocol {

inline constexpr const char* hostsOperation = "hosts";  // then domain names
inline constexpr const char* enableUnitOperation = "enable-unit";
inline constexpr const char* blockOperation = "block";              // then names
inline constexpr const char* unblockOperation = "unblock";          // then names
inline constexpr const char* listOffOperation = "list-off";         // then a built-in list's stem
inline constexpr const char* listOnOperation = "list-on";           // then a built-in list's stem
inline constexpr const char* subscribeOperation = "subscribe";      // then NAME, URL, optionally "insecure"
inline constexpr const char* unsubscribeOperation = "unsubscribe";  // then NAME
inline constexpr const char* updateOperation = "update";            // optionally NAME

// 32 MiB: the built-in list plus 100,000 stored names even at the DNS limit of 253 bytes each.
inline constexpr std::size_t requestSizeLimit = 32u * 1024u * 1024u;

enum ExitStatus : int {
    done = 0,
    notInGrammar = 2,
    invalidArgument = 3,
    requestTooLarge = 4,
    hostsFileFailed = 5,
    systemctlFailed = 6,
    listFileFailed = 7,
    notRoot = 8,
};

// pkexec's own statuses, which the helper never uses.
inline constexpr int elevationDismissed = 126;
inline constexpr int elevationNotAuthorized = 127;

}  // namespace AdminProtocol
