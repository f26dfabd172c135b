/*
 * Tests the blocklist file written by DNSProfileService and the reload notification sent after
 * each change. The fixture builds the service with no extension or proxy managers, a blocklist
 * folder inside a temporary tree that does not exist yet, and a NotifySocket bound in the same
 * tree to catch the datagrams. A table of write and append steps checks exact bytes, log lines and
 * one notification per step. The other tests cover unusable folders and files, the error that
 * stays set after a later success, a missing listener, and the default location taken from
 * XDG_DATA_HOME and the settings.
 */
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "DNSProfileService.h"
#include "IsolatedEnvironment.h"
#include "NotifySocket.h"

namespace {

// The exact datagram payload that every successful change must send.
const QByteArray notification = "com.tarnwick.hushgate.blocklistUpdated";

class BlocklistFileTest : public testing::Test {
protected:
    BlocklistFileTest() {
        service.setLogSink([this](const QString& line) { logLines.append(line); });
    }

    // Several levels below the temporary folder, none of which exist when the fixture is built.
    QString folder() const { return temp.path() + QStringLiteral("/home/.local/share/Hushgate"); }
    QString file() const { return folder() + QStringLiteral("/blocklist.txt"); }
    QByteArray contents() const {
        QFile f(file());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // Creates the parent folders first, so a test can plant a file where the service expects a
    // folder.
    static void writeFile(const QString& path, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // The notifications that reached the proxy's socket since the last look; each must be the name.
    qsizetype notifications() {
        // take empties the socket's queue, so each call counts only datagrams since the previous
        // one.
        const QByteArrayList datagrams = socket.take();
        for (const QByteArray& datagram : datagrams) {
            EXPECT_EQ(datagram, notification);
        }
        return datagrams.size();
    }

    // Declaration order matters: temp must exist before socket and service use its path, and
    // socket before service takes its path.
    QTemporaryDir temp;
    NotifySocket socket{temp.path() + QStringLiteral("/notify.sock")};
    DNSProfileService service{nullptr, nullptr, folder(), ReloadNotifier(socket.path())};
    QStringList logLines;
};

// One operation on the file: write the list, or append its single domain.
struct Step {
    // write replaces the file with the list; append adds domains.value(0), which is an empty
    // string if the list is empty.
    enum Kind { write, append } kind;
    QStringList domains;
};

struct FileCase {
    const char* name;
    std::optional<QByteArray> before;  // the file's bytes before the steps, or no file
    QList<Step> steps;
    QByteArray after;
    QStringList log;  // with %1 for the file's path
};

class BlocklistBytesTest : public BlocklistFileTest, public testing::WithParamInterface<FileCase> {};

TEST_P(BlocklistBytesTest, WritesTheExactBytesLogsAndNotifiesEachTime) {
    ASSERT_TRUE(socket.isBound());
    if (GetParam().before) {
        writeFile(file(), *GetParam().before);
    }
    for (const Step& step : GetParam().steps) {
        if (step.kind == Step::write) {
            service.writeBlocklist(step.domains);
        } else {
            service.appendToBlocklist(step.domains.value(0));
        }
    }
    EXPECT_EQ(contents(), GetParam().after);
    QStringList expected;
    for (const QString& line : GetParam().log) {
        // Each expected line gets the prefix, and %1 is replaced by the real file path.
        expected.append(QStringLiteral("[Hushgate] ") + QString(line).replace(QStringLiteral("%1"), file()));
    }
    EXPECT_EQ(logLines, expected);
    // One notification per step, whether it wrote or appended.
    EXPECT_EQ(notifications(), GetParam().steps.size());
    EXPECT_EQ(service.lastError(), std::nullopt);
}

const QString posted = QStringLiteral("Posted reload notification to DNS extension");

// A write joins domains with \n and adds no final newline, so a, b, c gives "a\nb\nc" and an empty
// list gives an empty file. Append to a missing file writes just the domain, but an existing file,
// even an empty one, gets \n first, giving "\nd.test". Duplicates, case, spaces and percent signs
// are written and logged as given.
INSTANTIATE_TEST_SUITE_P(
    Cases, BlocklistBytesTest,
    testing::Values(
        FileCase{"EmptyList", std::nullopt, {{Step::write, {}}}, "", {"Wrote 0 domains to %1", posted}},
        FileCase{"ThreeDomains",
                 std::nullopt,
                 {{Step::write, {"a", "b", "c"}}},
                 "a\nb\nc",
                 {"Wrote 3 domains to %1", posted}},
        FileCase{"RewriteReplacesAll",
                 QByteArray("old\nlines\n"),
                 {{Step::write, {"a", "a"}}},
                 "a\na",
                 {"Wrote 2 domains to %1", posted}},
        FileCase{"AppendAfterWrite",
                 std::nullopt,
                 {{Step::write, {"a", "b", "c"}}, {Step::append, {"d"}}},
                 "a\nb\nc\nd",
                 {"Wrote 3 domains to %1", posted, "Appended d to blocklist", posted}},
        FileCase{"AppendToMissingFile",
                 std::nullopt,
                 {{Step::append, {"d.test"}}},
                 "d.test",
                 {"Created blocklist with d.test", posted}},
        FileCase{"AppendToEmptyFile",
                 QByteArray(""),
                 {{Step::append, {"d.test"}}},
                 "\nd.test",
                 {"Appended d.test to blocklist", posted}},
        FileCase{"AppendTwice",
                 std::nullopt,
                 {{Step::append, {"d"}}, {Step::append, {"d"}}},
                 "d\nd",
                 {"Created blocklist with d", posted, "Appended d to blocklist", posted}},
        FileCase{"TextKeptAsGiven",
                 std::nullopt,
                 {{Step::write, {"Bücher.Test ", "%s%n%d"}}},
                 "B\xc3\xbc"
                 "cher.Test \n%s%n%d",
                 {"Wrote 2 domains to %1", posted}},
        FileCase{"PercentLoggedUnchanged",
                 std::nullopt,
                 {{Step::append, {"100%25.test%"}}},
                 "100%25.test%",
                 {"Created blocklist with 100%25.test%", posted}}),
    [](const testing::TestParamInfo<FileCase>& row) { return std::string(row.param.name); });

// Building the fixture creates nothing; asking for blocklistURL creates the whole missing folder
// chain and logs nothing.
TEST_F(BlocklistFileTest, MissingFolderChainIsCreatedInOneStep) {
    EXPECT_FALSE(QFileInfo::exists(temp.path() + QStringLiteral("/home")));
    EXPECT_EQ(service.blocklistURL(), file());
    EXPECT_TRUE(QFileInfo(folder()).isDir());
    EXPECT_TRUE(logLines.isEmpty());
}

TEST_F(BlocklistFileTest, FolderThatCannotBeCreatedIsReportedAndNothingIsWritten) {
    // A plain file at share blocks the chain, so creating the folder fails with POSIX code 20.
    writeFile(temp.path() + QStringLiteral("/home/.local/share"), "a file where a folder belongs");
    service.writeBlocklist({QStringLiteral("a")});
    service.appendToBlocklist(QStringLiteral("b"));

    const QString reason = folder() + QStringLiteral(": Not a directory");
    EXPECT_EQ(service.lastError(), QStringLiteral("Failed to create blocklist directory: ") + reason);
    const QString line = QStringLiteral(
                             "[Hushgate] Failed to create blocklist directory: Error Domain=POSIX "
                             "Code=20 \"") +
                         reason + QLatin1Char('"');
    // Write and append both fail the same way, with one identical log line each and no
    // notification.
    EXPECT_EQ(logLines, (QStringList{line, line}));
    EXPECT_EQ(notifications(), 0);
}

TEST_F(BlocklistFileTest, PlainFileInPlaceOfTheFolderCountsAsPresentAndTheWriteFails) {
    // A file sits at the folder path itself: blocklistURL still returns the file path, and only
    // the write fails. Only the prefix of the reason is pinned, not its exact text.
    writeFile(folder(), "not a folder");
    EXPECT_EQ(service.blocklistURL(), file());
    service.writeBlocklist({QStringLiteral("a")});

    ASSERT_TRUE(service.lastError().has_value());
    EXPECT_TRUE(
        service.lastError()->startsWith(QStringLiteral("Failed to write blocklist: ") + file() + ": "))
        << service.lastError()->toStdString();
    ASSERT_EQ(logLines.size(), 1);
    EXPECT_TRUE(
        logLines[0].startsWith(QStringLiteral("[Hushgate] Failed to write blocklist: Error Domain=")));
    EXPECT_EQ(notifications(), 0);
    QFile plain(folder());
    ASSERT_TRUE(plain.open(QIODevice::ReadOnly));
    // The plain file keeps its bytes.
    EXPECT_EQ(plain.readAll(), QByteArray("not a folder"));
}

TEST_F(BlocklistFileTest, ExistingFileThatCannotBeOpenedIsNeverReplaced) {
    // A folder named like the file: append cannot open it, reports POSIX code 21 and leaves the
    // folder in place.
    ASSERT_TRUE(QDir().mkpath(file()));  // a folder named blocklist.txt
    service.appendToBlocklist(QStringLiteral("d.test"));

    const QString reason = file() + QStringLiteral(": Is a directory");
    EXPECT_EQ(service.lastError(), QStringLiteral("Failed to append to blocklist: ") + reason);
    EXPECT_EQ(logLines,
              QStringList{QStringLiteral("[Hushgate] Failed to append to blocklist: Error Domain=POSIX "
                                         "Code=21 \"") +
                          reason + QLatin1Char('"')});
    EXPECT_EQ(notifications(), 0);
    EXPECT_TRUE(QFileInfo(file()).isDir());
}

// A successful write after a failure does not clear lastError; the earlier message stays while the
// file and the notification show the success.
TEST_F(BlocklistFileTest, LaterSuccessKeepsTheLastFailureMessage) {
    ASSERT_TRUE(QDir().mkpath(file()));
    service.writeBlocklist({QStringLiteral("a")});
    const std::optional<QString> failure = service.lastError();
    ASSERT_TRUE(failure.has_value());
    ASSERT_TRUE(QDir(file()).removeRecursively());

    service.writeBlocklist({QStringLiteral("a")});
    EXPECT_EQ(contents(), QByteArray("a"));
    EXPECT_EQ(service.lastError(), failure);
    EXPECT_EQ(notifications(), 1);
}

// With nothing bound at the socket path, the write still succeeds and no error is recorded.
TEST_F(BlocklistFileTest, ProxyNotRunningIsNotAFailure) {
    DNSProfileService lonely{nullptr, nullptr, folder(),
                             ReloadNotifier(temp.path() + QStringLiteral("/none.sock"))};
    lonely.writeBlocklist({QStringLiteral("a")});
    EXPECT_EQ(contents(), QByteArray("a"));
    EXPECT_EQ(lonely.lastError(), std::nullopt);
}

// The settings object is scoped so it is saved and closed before the default-constructed service
// reads notifySocket. The folder comes from XDG_DATA_HOME, which main makes private, and the
// setting is removed at the end so later tests see the default.
TEST(DefaultBlocklistTest, LivesInTheUsersDataFolderAndNotifiesTheConfiguredSocket) {
    QTemporaryDir temp;
    NotifySocket socket{temp.path() + QStringLiteral("/notify.sock")};
    {
        QSettings settings(QStringLiteral("tarnwick"), QStringLiteral("Hushgate"));
        settings.setValue(QStringLiteral("notifySocket"), socket.path());
    }
    DNSProfileService service;
    // An empty sink drops the log lines.
    service.setLogSink([](const QString&) {});
    const QString dataHome = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"));
    EXPECT_EQ(DNSProfileService::defaultBlocklistDirectory(), dataHome + QStringLiteral("/Hushgate"));
    EXPECT_EQ(service.blocklistURL(), dataHome + QStringLiteral("/Hushgate/blocklist.txt"));
    service.appendToBlocklist(QStringLiteral("x.test"));
    EXPECT_EQ(socket.take(), QByteArrayList{notification});
    QSettings(QStringLiteral("tarnwick"), QStringLiteral("Hushgate")).remove(QStringLiteral("notifySocket"));
}

}  // namespace
