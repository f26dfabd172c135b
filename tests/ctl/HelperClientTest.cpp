/*
 * Tests for the privileged helper client: the text of a request, the command line that starts the
 * helper with or without pkexec, and how the helper's exit status or failure to start maps to one
 * of the ctl exit statuses with a one-line message.
 */
#include "HelperClient.h"

#include <gtest/gtest.h>

#include "CtlExit.h"

namespace hushgate::ctl {
namespace {

// A request is the operation name followed by one argument per line, each ending in a newline;
// with no arguments only the operation line is sent.
TEST(HelperRequestText, IsTheOperationThenOneArgumentPerLine) {
    EXPECT_EQ(helperRequest("block", {"a.example", "b.example"}), "block\na.example\nb.example\n");
    EXPECT_EQ(helperRequest("update", {}), "update\n");
}

// The elevation program is put in front only when not running as root; as root the helper path
// alone is the argument list.
TEST(HelperSetupArguments, ElevateOnlyWhenNotRoot) {
    HelperSetup setup{false, "/usr/bin/pkexec", "/usr/libexec/hushgate/hushgate-admin"};
    EXPECT_EQ(setup.argv(),
              (std::vector<std::string>{"/usr/bin/pkexec", "/usr/libexec/hushgate/hushgate-admin"}));
    setup.root = true;
    EXPECT_EQ(setup.argv(), (std::vector<std::string>{"/usr/libexec/hushgate/hushgate-admin"}));
}

// One row of the mapping: the helper's exit status, whether the operation was a fetch, and the ctl
// exit status expected.
struct OutcomeCase {
    int helperStatus;
    bool fetching;
    int ctlStatus;
};

class HelperStatus : public testing::TestWithParam<OutcomeCase> {};

// Every outcome yields exactly one exit status, a message only when it is not success, and never
// more than one line of text.
TEST_P(HelperStatus, MapsToOneExitStatusAndOneLine) {
    ProcessResult result;
    result.started = true;
    result.exitStatus = GetParam().helperStatus;
    const HelperOutcome outcome = helperOutcome(result, GetParam().fetching);
    EXPECT_EQ(outcome.exitStatus, GetParam().ctlStatus);
    EXPECT_EQ(outcome.message.empty(), GetParam().ctlStatus == exitOk);
    EXPECT_EQ(outcome.message.find('\n'), std::string::npos);
}

// Status 6 is the one case where fetching matters: it becomes incomplete for a fetch and refused
// otherwise. Statuses 126 and 127 mean not authorized, and statuses outside the known set, such as
// -1 and 42, fall back to refused.
INSTANTIATE_TEST_SUITE_P(
    Statuses, HelperStatus,
    testing::Values(OutcomeCase{0, false, exitOk}, OutcomeCase{2, false, exitRefused},
                    OutcomeCase{3, false, exitRefused}, OutcomeCase{4, false, exitRefused},
                    OutcomeCase{6, false, exitRefused}, OutcomeCase{6, true, exitIncomplete},
                    OutcomeCase{7, false, exitRefused}, OutcomeCase{8, false, exitRefused},
                    OutcomeCase{126, false, exitNotAuthorized}, OutcomeCase{127, false, exitNotAuthorized},
                    OutcomeCase{-1, false, exitRefused}, OutcomeCase{42, false, exitRefused}));

// Only startError is set here, so the helper never ran; that is reported as not authorized rather
// than refused.
TEST(HelperStatus, AHelperThatCannotStartIsNotAuthorized) {
    ProcessResult result;
    result.startError = ENOENT;
    EXPECT_EQ(helperOutcome(result, false).exitStatus, exitNotAuthorized);
}

}  // namespace
}  // namespace hushgate::ctl
