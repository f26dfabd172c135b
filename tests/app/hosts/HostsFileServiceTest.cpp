#include "HostsFileService.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

const QString kPasswordMessage = QStringLiteral("Admin password required to modify blocked sites.");
const QByteArray kLocalhost = "127.0.0.1 localhost\n::1 localhost\n";

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Starts an operation and runs the event loop until its completion has been called.
bool runToCompletion(const std::function<void(std::function<void()>)>& start) {
    bool done = false;
    QEventLoop loop;
    start([&] {
        done = true;
        loop.quit();
    });
    if (!done) {
        QTimer::singleShot(60'000, &loop, &QEventLoop::quit);  // safety net only
        loop.exec();
    }
    return done;
}

class HostsFileServiceTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(work_.isValid());
        hostsPath_ = work_.filePath(QStringLiteral("hosts"));
        writeFile(hostsPath_, kLocalhost);
        useTempFolder(work_.filePath(QStringLiteral("tmp")));
        logPath_ = work_.filePath(QStringLiteral("elevation.log"));
        qputenv("HUSHGATE_FAKE_LOG", QFile::encodeName(logPath_));
        setMode("run");
        settings_.setValue(QStringLiteral("elevationProgram"), QStringLiteral(HUSHGATE_FAKE_ELEVATE));
    }
    void TearDown() override {
        settings_.remove(QStringLiteral("elevationProgram"));
        qunsetenv("HUSHGATE_FAKE_MODE");
        qunsetenv("HUSHGATE_FAKE_LOG");
        qputenv("TMPDIR", savedTmpDir_);
    }

    void useTempFolder(const QString& folder) {
        QDir().mkpath(folder);
        tempFolder_ = folder;
        qputenv("TMPDIR", QFile::encodeName(folder));
    }
    static void setMode(const char* mode) { qputenv("HUSHGATE_FAKE_MODE", mode); }

    // Commands the elevation program was started with, one per line.
    QStringList elevatedCommands() const {
        const QString log = QString::fromUtf8(readFile(logPath_));
        return log == u"<missing>"_qs ? QStringList() : log.split(u'\n', Qt::SkipEmptyParts);
    }
    QStringList leftoverTempFiles() const { return QDir(tempFolder_).entryList(QDir::Files | QDir::Hidden); }

    bool install(HostsFileService& service, const QString& text, bool* success) {
        return runToCompletion([&](std::function<void()> done) {
            service.installHostsContent(text, [success, done](bool ok) {
                *success = ok;
                done();
            });
        });
    }

    QTemporaryDir work_;
    QString hostsPath_;
    QString tempFolder_;
    QString logPath_;
    QByteArray savedTmpDir_ = qgetenv("TMPDIR");
    QSettings settings_{QStringLiteral("tarnwick"), QStringLiteral("Hushgate")};
};

TEST_F(HostsFileServiceTest, WritesBothSectionsByteForByte) {
    HostsFileService service(hostsPath_);
    int writingChanges = 0;
    int errorChanges = 0;
    QObject::connect(&service, &HostsFileService::isWritingChanged, [&] { ++writingChanges; });
    QObject::connect(&service, &HostsFileService::lastErrorChanged, [&] { ++errorChanges; });

    const QStringList domains{u"Shop.TEST "_qs, u"www.news.test/path/"_qs, u"shop.test"_qs, u"  "_qs};
    ASSERT_TRUE(runToCompletion([&](auto done) {
        service.applyBlockedDomains(domains, done);
        EXPECT_TRUE(service.isWriting());
    }));
    const QByteArray blocked = kLocalhost + "\n" + blockedSectionText(domains).toUtf8() + "\n";
    EXPECT_EQ(readFile(hostsPath_), blocked);
    EXPECT_FALSE(service.isWriting());
    EXPECT_EQ(service.lastError(), std::nullopt);

    ASSERT_TRUE(runToCompletion([&](auto done) { service.enableSafeSearch(done); }));
    EXPECT_EQ(readFile(hostsPath_),
              blocked + "\n" + safeSearchSectionText(SafeSearchEntries::allEntries()).toUtf8() + "\n");
    EXPECT_EQ(service.lastError(), std::nullopt);
    EXPECT_EQ(writingChanges, 4);
    EXPECT_EQ(errorChanges, 0);  // clearing an absent error announces nothing

    EXPECT_TRUE(leftoverTempFiles().isEmpty());
    const QStringList commands = elevatedCommands();
    ASSERT_EQ(commands.size(), 2);
    const QRegularExpression tempName(
        u"hushgate_hosts_[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}'"_qs);
    const QString first = tempName.match(commands[0]).captured();
    EXPECT_FALSE(first.isEmpty()) << commands[0].toStdString();
    EXPECT_NE(first, tempName.match(commands[1]).captured());
}

struct ToolFailure {
    const char* mode;
    const char16_t* message;
};

void PrintTo(const ToolFailure& f, std::ostream* out) {
    *out << f.mode;
}

class ToolFailureTest : public HostsFileServiceTest, public testing::WithParamInterface<ToolFailure> {};

TEST_P(ToolFailureTest, RecordsTheMessageAndLeavesHostsAlone) {
    setMode(GetParam().mode);
    HostsFileService service(hostsPath_);
    bool success = true;
    ASSERT_TRUE(install(service, u"new text\n"_qs, &success));
    EXPECT_FALSE(success);
    EXPECT_EQ(service.lastError(), QString::fromUtf16(GetParam().message));
    EXPECT_EQ(readFile(hostsPath_), kLocalhost);
    EXPECT_TRUE(leftoverTempFiles().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ToolFailureTest,
    testing::Values(ToolFailure{"fail", u"Failed to write hosts file: copy refused\nsecond line"},
                    ToolFailure{"silent", u"Failed to write hosts file: "},
                    ToolFailure{"invalid-utf8", u"Failed to write hosts file: Unknown error"},
                    ToolFailure{"dismissed", u"Admin password required to modify blocked sites."},
                    ToolFailure{"unauthorized", u"Admin password required to modify blocked sites."},
                    ToolFailure{"minus128", u"Admin password required to modify blocked sites."},
                    ToolFailure{"user-canceled", u"Admin password required to modify blocked sites."}),
    [](const testing::TestParamInfo<ToolFailure>& param) {
        return QString::fromLatin1(param.param.mode).remove(u'-').toStdString();
    });

TEST_F(HostsFileServiceTest, ElevationProgramThatCannotStart) {
    settings_.setValue(QStringLiteral("elevationProgram"), work_.filePath(u"no-such-program"_qs));
    HostsFileService service(hostsPath_);
    bool success = true;
    ASSERT_TRUE(install(service, u"new text\n"_qs, &success));
    EXPECT_FALSE(success);
    const QString prefix = u"Failed to run privileged command: "_qs;
    ASSERT_TRUE(service.lastError());
    EXPECT_TRUE(service.lastError()->startsWith(prefix)) << service.lastError()->toStdString();
    EXPECT_GT(service.lastError()->size(), prefix.size());
    EXPECT_EQ(readFile(hostsPath_), kLocalhost);
    EXPECT_TRUE(leftoverTempFiles().isEmpty());
}

TEST_F(HostsFileServiceTest, PathsWithShellCharactersStayOneOperand) {
    useTempFolder(work_.filePath(u"it's a \"tmp\" \\ $HOME `x`"_qs));
    const QString hostsPath = work_.filePath(u"host's file"_qs);
    writeFile(hostsPath, kLocalhost);
    HostsFileService service(hostsPath);
    bool success = false;
    ASSERT_TRUE(install(service, u"10.0.0.1 b\u00FCcher.test\n"_qs, &success));
    EXPECT_TRUE(success);
    EXPECT_EQ(service.lastError(), std::nullopt);
    EXPECT_EQ(readFile(hostsPath), QString::fromUtf16(u"10.0.0.1 b\u00FCcher.test\n").toUtf8());
    EXPECT_TRUE(leftoverTempFiles().isEmpty());
}

TEST_F(HostsFileServiceTest, FailedCopyIsReported) {
    HostsFileService service(work_.filePath(u"missing/hosts"_qs));
    bool success = true;
    ASSERT_TRUE(install(service, u"new text\n"_qs, &success));
    EXPECT_FALSE(success);
    ASSERT_TRUE(service.lastError());
    EXPECT_TRUE(service.lastError()->startsWith(u"Failed to write hosts file: cp: "_qs))
        << service.lastError()->toStdString();
    EXPECT_TRUE(leftoverTempFiles().isEmpty());
}

TEST_F(HostsFileServiceTest, TempFileThatCannotBeWritten) {
    writeFile(work_.filePath(u"plain-file"_qs), "x");
    const struct {
        QString tmpDir;
        QString message;
    } cases[] = {{work_.filePath(u"plain-file"_qs), u"Failed to write temp file: "_qs},
                 {work_.filePath(u"no-such-folder"_qs),
                  u"Failed to write temp file: The temporary folder does not exist."_qs}};
    for (const auto& c : cases) {
        qputenv("TMPDIR", QFile::encodeName(c.tmpDir));
        HostsFileService service(hostsPath_);
        bool success = true;
        ASSERT_TRUE(install(service, u"new text\n"_qs, &success));
        EXPECT_FALSE(success);
        ASSERT_TRUE(service.lastError());
        EXPECT_TRUE(service.lastError()->startsWith(c.message)) << service.lastError()->toStdString();
        EXPECT_GT(service.lastError()->size(), 27);
    }
    EXPECT_TRUE(elevatedCommands().isEmpty());
    EXPECT_EQ(readFile(hostsPath_), kLocalhost);
}

TEST_F(HostsFileServiceTest, UnreadableHostsFileIsNotWritten) {
    writeFile(hostsPath_, "127.0.0.1 caf\xE9.test\n");
    HostsFileService service(hostsPath_);
    int writingChanges = 0;
    QObject::connect(&service, &HostsFileService::isWritingChanged, [&] { ++writingChanges; });
    ASSERT_TRUE(runToCompletion([&](auto done) { service.applyBlockedDomains({u"a.test"_qs}, done); }));
    EXPECT_EQ(service.lastError(), u"Failed to read /etc/hosts: The file is not valid UTF-8 text."_qs);
    EXPECT_FALSE(service.isWriting());
    EXPECT_EQ(writingChanges, 2);
    EXPECT_EQ(readFile(hostsPath_), QByteArray("127.0.0.1 caf\xE9.test\n"));
    EXPECT_TRUE(elevatedCommands().isEmpty());

    HostsFileService missing(work_.filePath(u"missing-hosts"_qs));
    ASSERT_TRUE(runToCompletion([&](auto done) { missing.enableSafeSearch(done); }));
    EXPECT_EQ(missing.lastError(), u"Failed to read /etc/hosts: No such file or directory"_qs);
    EXPECT_TRUE(elevatedCommands().isEmpty());
}

TEST_F(HostsFileServiceTest, SuccessClearsAnEarlierFailure) {
    HostsFileService service(hostsPath_);
    int errorChanges = 0;
    QObject::connect(&service, &HostsFileService::lastErrorChanged, [&] { ++errorChanges; });

    setMode("fail");
    ASSERT_TRUE(runToCompletion([&](auto done) { service.applyBlockedDomains({u"a.test"_qs}, done); }));
    EXPECT_EQ(service.lastError(), u"Failed to write hosts file: copy refused\nsecond line"_qs);
    ASSERT_TRUE(runToCompletion([&](auto done) { service.applyBlockedDomains({u"a.test"_qs}, done); }));
    EXPECT_EQ(errorChanges, 3);  // set; cleared and set again

    setMode("run");
    ASSERT_TRUE(runToCompletion([&](auto done) { service.enableSafeSearch(done); }));
    EXPECT_EQ(service.lastError(), std::nullopt);
    EXPECT_EQ(errorChanges, 4);
    EXPECT_TRUE(readFile(hostsPath_).endsWith(safeSearchMarkerEnd.toUtf8() + "\n"));
    EXPECT_FALSE(readFile(hostsPath_).contains(markerStart.toUtf8()));
}

TEST_F(HostsFileServiceTest, CallFromAnotherThreadRunsOnTheServiceThread) {
    setMode("fail");
    HostsFileService service(hostsPath_);
    QThread* mainThread = QThread::currentThread();
    QThread* completedOn = nullptr;
    ASSERT_TRUE(runToCompletion([&](std::function<void()> done) {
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
    EXPECT_EQ(service.lastError(), u"Failed to write hosts file: copy refused\nsecond line"_qs);
}

}  // namespace
