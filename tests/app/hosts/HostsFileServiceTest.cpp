/*
 * Exercises HostsFileService end to end against a private hosts file named by HUSHGATE_HOSTS_FILE,
 * with FakeElevation installed so the helper really rewrites that file. Each test starts an apply
 * through runToCompletion, which spins an event loop until the completion callback fires. It then
 * compares the file byte for byte with the original text, one blank line and the sections built by
 * sections(). Around that the tests count isWritingChanged and lastErrorChanged emissions, the
 * elevations FakeElevation recorded and any leftover files. They also check how failed launches,
 * refusals, helper errors, shutdown mid-request and calls from other threads are reported.
 */
#include "HostsFileService.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

#include "FakeElevation.h"
#include "HostsRequest.h"
#include "IsolatedEnvironment.h"

namespace {

// Expected lastError for both a dismissed and an unauthorized password prompt; the outcome table
// below maps exit codes 126 and 127 to it whatever the error text says.
const QString kPasswordMessage = QStringLiteral("Admin password required to modify blocked sites.");
// Starting content of every hosts file; a successful result is always this, a blank line, then the
// sections.
const QByteArray kLocalhost = "127.0.0.1 localhost\n::1 localhost\n";

QByteArray readFile(const QString& path) {
    QFile file(path);
    // Returns a marker instead of empty bytes for an unreadable file, so a missing file can never
    // compare equal to an empty expectation.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // ASSERT_TRUE inside a void helper only returns from this helper; the calling test goes on,
    // but the failure is still recorded.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Builds the expected tail of the hosts file: the blocked section for the given domains, one blank
// line, then the section for every SafeSearchEntries entry, ending in a newline. The names must be
// passed already normalized and in first-seen order.
QByteArray sections(const QStringList& names) {
    return blockedSectionText(names).toUtf8() + "\n\n" +
           safeSearchSectionText(SafeSearchEntries::allEntries()).toUtf8() + "\n";
}

// Starts an operation and runs the event loop until its completion has been called.
bool runToCompletion(const std::function<void(std::function<void()>)>& start) {
    // done is set inside the callback, so a completion that fires synchronously within start is
    // seen here and the loop is never entered after its quit has already happened.
    bool done = false;
    QEventLoop loop;
    start([&] {
        done = true;
        loop.quit();
    });
    if (!done) {
        // The timer is parented to the loop and dies with it; if it fires first, the function
        // returns false and the caller's ASSERT fails instead of the test hanging.
        QTimer::singleShot(60'000, &loop, &QEventLoop::quit);  // safety net only
        loop.exec();
    }
    return done;
}

// The service against a hosts file of its own, written by the development build's helper through the
// stand-in pkexec.
class HostsFileServiceTest : public testing::Test {
protected:
    // Each test gets a fresh hosts file holding only kLocalhost in its own temporary folder; tests
    // build their service after this, so it picks up the path from the environment variable.
    void SetUp() override {
        ASSERT_TRUE(work_.isValid());
        FakeElevation::install();
        hostsPath_ = work_.filePath(QStringLiteral("hosts"));
        qputenv("HUSHGATE_HOSTS_FILE", QFile::encodeName(hostsPath_));
        writeFile(hostsPath_, kLocalhost);
    }
    // Unset so a later test cannot inherit this test's hosts path.
    void TearDown() override { qunsetenv("HUSHGATE_HOSTS_FILE"); }

    // Returns true only to say the completion was called, not that the write succeeded, so tests
    // check lastError and the file separately.
    bool apply(HostsFileService& service, const QStringList& domains) {
        return runToCompletion([&](auto done) { service.applyBlockedDomains(domains, done); });
    }
    // Files other than the hosts file beside it, and anything in the temporary folder.
    QStringList leftovers() const {
        // Hidden files are included so dot-named temporary files are caught too. The whole
        // temporary folder is counted, which works because main gives the test run its own TMPDIR.
        QStringList files = QDir(work_.path()).entryList(QDir::Files | QDir::Hidden);
        files.removeAll(QStringLiteral("hosts"));
        return files + QDir(QDir::tempPath()).entryList(QDir::Files | QDir::Hidden);
    }

    QTemporaryDir work_;
    QString hostsPath_;
};

TEST_F(HostsFileServiceTest, WritesBothSectionsWithOneRequestByteForByte) {
    HostsFileService service;
    EXPECT_EQ(service.hostsPath(), hostsPath_);
    int writingChanges = 0;
    int errorChanges = 0;
    QObject::connect(&service, &HostsFileService::isWritingChanged, [&] { ++writingChanges; });
    QObject::connect(&service, &HostsFileService::lastErrorChanged, [&] { ++errorChanges; });

    const QStringList domains{u"Shop.TEST "_qs, u"www.news.test/path/"_qs, u"shop.test"_qs, u"  "_qs};
    ASSERT_TRUE(runToCompletion([&](auto done) {
        service.applyBlockedDomains(domains, done);
        // Checked inside start, before the loop runs, to show the writing state is set
        // synchronously by the call.
        EXPECT_TRUE(service.isWriting());
    }));
    EXPECT_EQ(readFile(hostsPath_), kLocalhost + "\n" + sections({u"shop.test"_qs, u"news.test"_qs}));
    EXPECT_FALSE(service.isWriting());
    EXPECT_EQ(service.lastError(), std::nullopt);
    // Two emissions: true when the request starts, false when it ends.
    EXPECT_EQ(writingChanges, 2);
    EXPECT_EQ(errorChanges, 0);  // clearing an absent error announces nothing
    EXPECT_EQ(FakeElevation::elevations(), QStringList{"hosts"});
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(' ').toStdString();

    // The same list again: the file already reads so, and nobody is asked for a password.
    ASSERT_TRUE(apply(service, domains));
    // Still one entry: the second apply found the file already matching and made no elevated call.
    EXPECT_EQ(FakeElevation::elevations(), QStringList{"hosts"});
    EXPECT_EQ(service.lastError(), std::nullopt);
}

TEST_F(HostsFileServiceTest, StoreRowsThatAreNoDomainsNeverReachTheHostsFile) {
    HostsFileService service;
    ASSERT_TRUE(apply(service, {u"evil.test/\n0.0.0.0 bank.test"_qs, u"a b.test"_qs, u"127.0.0.1 x.test"_qs,
                                u"ok.test"_qs, u"line\u2028break.test"_qs, u"www.www.test"_qs}));
    EXPECT_EQ(readFile(hostsPath_), kLocalhost + "\n" + sections({u"evil.test"_qs, u"ok.test"_qs}));
}

TEST_F(HostsFileServiceTest, HostsFileThatIsNotUtf8KeepsEveryByte) {
    // The byte 0xE9 on its own is not valid UTF-8, so any decode and re-encode round trip would
    // change this line.
    const QByteArray latin1 = "127.0.0.1 caf\xE9.test\n";
    writeFile(hostsPath_, latin1);
    HostsFileService service;
    ASSERT_TRUE(apply(service, {u"a.test"_qs}));
    EXPECT_EQ(service.lastError(), std::nullopt);
    EXPECT_EQ(readFile(hostsPath_), latin1 + "\n" + sections({u"a.test"_qs}));
    ASSERT_TRUE(apply(service, {u"a.test"_qs}));
    // The second apply compares the file without elevation and finds it current, so the count
    // stays at one.
    EXPECT_EQ(FakeElevation::elevations().size(), 1) << "read without root and found in place";
}

TEST_F(HostsFileServiceTest, StrayStartMarkerKeepsTheLinesBelowItAtTheNextLaunch) {
    // A start marker line with nothing after it closing a section: the test expects it and the
    // line below it to be kept as ordinary content ahead of the service's own sections, across two
    // applies.
    const QByteArray stray = kLocalhost + "# Hushgate START\n10.0.0.1 kept.test\n";
    writeFile(hostsPath_, stray);
    HostsFileService service;
    ASSERT_TRUE(apply(service, {u"a.test"_qs}));
    // The second apply replaces the first apply's sections instead of adding another copy, while
    // the stray lines above them stay.
    ASSERT_TRUE(apply(service, {u"a.test"_qs, u"b.test"_qs}));
    EXPECT_EQ(readFile(hostsPath_), stray + "\n" + sections({u"a.test"_qs, u"b.test"_qs}));
}

TEST_F(HostsFileServiceTest, MissingHostsFileIsReportedWithoutARequest) {
    QFile::remove(hostsPath_);
    HostsFileService service;
    int writingChanges = 0;
    QObject::connect(&service, &HostsFileService::isWritingChanged, [&] { ++writingChanges; });
    ASSERT_TRUE(apply(service, {u"a.test"_qs}));
    // The read fails before any request is made, and the message carries the errno text.
    EXPECT_EQ(service.lastError(), u"Failed to read /etc/hosts: No such file or directory"_qs);
    EXPECT_FALSE(service.isWriting());
    // The writing flag still goes true then false, even though nothing was elevated.
    EXPECT_EQ(writingChanges, 2);
    EXPECT_TRUE(FakeElevation::calls().isEmpty());
}

// One failure row: an environment variable and value set before the service is built, and the
// lastError that must result.
struct StandInCase {
    const char* name;
    const char* variable;
    const char* value;
    QString message;
};

// Lets gtest print a row by its name rather than its raw bytes.
void PrintTo(const StandInCase& c, std::ostream* out) {
    *out << c.name;
}

class StandInFailureTest : public HostsFileServiceTest, public testing::WithParamInterface<StandInCase> {};

TEST_P(StandInFailureTest, RecordsTheMessageAndLeavesHostsAlone) {
    // Set before the service is built, so this run's elevation or helper lookup sees the value.
    qputenv(GetParam().variable, GetParam().value);
    HostsFileService service;
    ASSERT_TRUE(apply(service, {u"a.test"_qs}));
    EXPECT_EQ(service.lastError(), GetParam().message);
    // A failed run leaves the original bytes and, checked next, no temporary file.
    EXPECT_EQ(readFile(hostsPath_), kLocalhost);
    EXPECT_TRUE(leftovers().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, StandInFailureTest,
    testing::Values(StandInCase{"Dismissed", "HUSHGATE_FAKE_ELEVATION", "refuse", kPasswordMessage},
                    StandInCase{"NotAuthorized", "HUSHGATE_FAKE_ELEVATION", "deny", kPasswordMessage},
                    StandInCase{
                        "MissingPkexec", "HUSHGATE_ELEVATE", "/nonexistent/pkexec",
                        u"Failed to run privileged command: /nonexistent/pkexec is missing: No such file "
                        "or directory"_qs},
                    StandInCase{"MissingHelper", "HUSHGATE_ADMIN_HELPER", "/nonexistent/hushgate-admin",
                                u"Failed to run privileged command: the administrator helper "
                                "/nonexistent/hushgate-admin is missing: No such file or directory"_qs},
                    StandInCase{"ErrorOutputNotUtf8", "HUSHGATE_FAKE_ELEVATION", "garble",
                                u"Failed to write hosts file: Unknown error"_qs}),
    [](const testing::TestParamInfo<StandInCase>& row) { return std::string(row.param.name); });

// Table check of hostsInstallOutcome. Success comes only from a launched exit 0, and a launch
// failure gets the privileged-command prefix. Exits 126 and 127 give the password message. Other
// codes give the helper's error output with its one trailing newline dropped, so "two\nlines\n"
// keeps its inner newline and empty output leaves just the prefix.
TEST(HostsInstallOutcomeTest, EachAnswerHasItsMessage) {
    const struct {
        AdminHelperResult result;
        HostsInstallOutcome outcome;
    } cases[] = {
        {{true, {}, 0, {}}, {true, std::nullopt}},
        {{false, u"/usr/bin/pkexec is missing: No such file or directory"_qs, -1, {}},
         {false,
          u"Failed to run privileged command: /usr/bin/pkexec is missing: No such file or directory"_qs}},
        {{true, {}, 126, "Error executing command as another user: Request dismissed\n"},
         {false, kPasswordMessage}},
        {{true, {}, 127, "Error executing command as another user: Not authorized\n"},
         {false, kPasswordMessage}},
        {{true, {}, 5, "/etc/hosts: No space left on device\n"},
         {false, u"Failed to write hosts file: /etc/hosts: No space left on device"_qs}},
        {{true, {}, 1, {}}, {false, u"Failed to write hosts file: "_qs}},
        {{true, {}, 1, "two\nlines\n"}, {false, u"Failed to write hosts file: two\nlines"_qs}},
    };
    for (const auto& c : cases) {
        const HostsInstallOutcome outcome = hostsInstallOutcome(c.result);
        // Streaming the exit code names the failing row, since several rows share success false.
        EXPECT_EQ(outcome.success, c.outcome.success) << c.result.exitCode;
        EXPECT_EQ(outcome.message, c.outcome.message) << c.result.exitCode;
    }
}

TEST_F(HostsFileServiceTest, HelperRefusalIsReported) {
    QFile::remove(hostsPath_);
    // A directory at the hosts path: the helper's refusal, the path followed by "not a regular
    // file", reaches lastError after the write-failure prefix.
    ASSERT_TRUE(QDir().mkdir(hostsPath_));  // there, but no file the helper will replace
    HostsFileService service;
    ASSERT_TRUE(apply(service, {u"a.test"_qs}));
    EXPECT_EQ(service.lastError(),
              u"Failed to write hosts file: "_qs + hostsPath_ + u": not a regular file"_qs);
}

TEST_F(HostsFileServiceTest, SuccessClearsAnEarlierFailure) {
    HostsFileService service;
    int errorChanges = 0;
    QObject::connect(&service, &HostsFileService::lastErrorChanged, [&] { ++errorChanges; });
    FakeElevation::setMode("HUSHGATE_FAKE_ELEVATION", "refuse");
    ASSERT_TRUE(apply(service, {u"a.test"_qs}));
    EXPECT_EQ(service.lastError(), kPasswordMessage);
    ASSERT_TRUE(apply(service, {u"a.test"_qs}));
    // The second failure emits twice, once for the clear at the start of the run and once for the
    // new message.
    EXPECT_EQ(errorChanges, 3);  // set; cleared and set again

    FakeElevation::setMode("HUSHGATE_FAKE_ELEVATION", "run");
    ASSERT_TRUE(apply(service, {u"a.test"_qs}));
    EXPECT_EQ(service.lastError(), std::nullopt);
    // Only the clear emits; a success sets no message.
    EXPECT_EQ(errorChanges, 4);
    EXPECT_EQ(readFile(hostsPath_), kLocalhost + "\n" + sections({u"a.test"_qs}));
}

TEST_F(HostsFileServiceTest, QuitDuringAnInstallationLeavesNoTemporaryFile) {
    // hold keeps the elevated command waiting until release, as a password dialog left open would.
    FakeElevation::setMode("HUSHGATE_FAKE_ELEVATION", "hold");
    {
        HostsFileService service;
        service.applyBlockedDomains({u"a.test"_qs});
        ASSERT_TRUE(IsolatedEnvironment::waitUntil([] { return !FakeElevation::elevations().isEmpty(); }));
        EXPECT_TRUE(service.isWriting());
    }  // the application is gone while the dialog would be open
    // Right after the service is destroyed, nothing is left in the temporary folder, even though
    // the helper is still waiting.
    EXPECT_TRUE(QDir(QDir::tempPath()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    // Once released, the helper still writes the full content, so the whole request was handed
    // over before the service went away.
    FakeElevation::release();
    ASSERT_TRUE(IsolatedEnvironment::waitUntil([&] {
        return readFile(hostsPath_) == kLocalhost + "\n" + sections({u"a.test"_qs});
    })) << "the helper had the whole request";
    // Files beside the hosts file may linger while the helper finishes, so this polls rather than
    // checking once.
    ASSERT_TRUE(IsolatedEnvironment::waitUntil([&] { return leftovers().isEmpty(); }))
        << leftovers().join(' ').toStdString();
}

// applyBlockedDomains is called from a short-lived thread that is joined and deleted before the
// loop starts. The completion must still run later, on the thread the service lives on, here the
// main thread.
TEST_F(HostsFileServiceTest, CallFromAnotherThreadRunsOnTheServiceThread) {
    FakeElevation::setMode("HUSHGATE_FAKE_ELEVATION", "refuse");
    HostsFileService service;
    QThread* mainThread = QThread::currentThread();
    QThread* completedOn = nullptr;
    ASSERT_TRUE(runToCompletion([&](std::function<void()> done) {
        // done is captured by value because the completion runs after this thread has been
        // deleted.
        QThread* caller = QThread::create([&service, &completedOn, done] {
            service.applyBlockedDomains({u"a.test"_qs}, [&completedOn, done] {
                completedOn = QThread::currentThread();
                done();
            });
        });
        caller->start();
        caller->wait();
        delete caller;
    }));
    EXPECT_EQ(completedOn, mainThread);
    EXPECT_EQ(service.lastError(), kPasswordMessage);
}

}  // namespace
