// The files the application writes: a full blocklist rewrite is never seen half-written, and a hosts
// installation that fails part-way leaves the hosts file as it was.
#include <sys/resource.h>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "DNSProfileService.h"
#include "HostsFileService.h"
#include "IsolatedEnvironment.h"

namespace {

// Returns the marker "<missing>" when the file cannot be opened, so a comparison against expected
// content fails instead of quietly matching an empty array.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Builds `count` names of the form stem + index + ".test"; for example, domains(3, "old") gives
// old0.test, old1.test and old2.test, which the first test expects joined by newlines with no
// trailing newline.
QStringList domains(int count, const QString& stem) {
    QStringList out;
    for (int i = 0; i < count; ++i) out << stem + QString::number(i) + QStringLiteral(".test");
    return out;
}

// While alive, no file this process writes can grow past `bytes`: writes beyond fail with EFBIG, as
// on a full disk.
class FileSizeLimit {
public:
    // Ignoring SIGXFSZ first turns a write past the limit into a failed write instead of a signal
    // that ends the test process. Only rlim_cur is lowered, so the saved hard limit stays in force
    // and the destructor can put the old soft limit back.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved_;
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    // Restores both the limit and the handler, so writes after this scope, including the test's
    // own reads and checks, run unrestricted.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previousHandler_);
    }

private:
    rlimit saved_{};
    void (*previousHandler_)(int) = nullptr;
};

class BlocklistRewriteTest : public testing::Test {
protected:
    QString folder() const { return temp.path() + QStringLiteral("/Hushgate"); }
    QString file() const { return folder() + QStringLiteral("/blocklist.txt"); }

    // temp must be declared before service: members are built in declaration order, and folder()
    // in service's initializer needs temp's path.
    QTemporaryDir temp;
    DNSProfileService service{nullptr, nullptr, folder(),
                              ReloadNotifier(temp.path() + QStringLiteral("/none.sock"))};
    BlocklistRewriteTest() {
        // Discards log lines so the failures these tests provoke do not clutter the output.
        service.setLogSink([](const QString&) {});
    }
};

TEST_F(BlocklistRewriteTest, RewriteThatFailsPartWayKeepsThePreviousList) {
    service.writeBlocklist(domains(3, QStringLiteral("old")));
    const QByteArray before = readAll(file());
    ASSERT_EQ(before, "old0.test\nold1.test\nold2.test");
    {
        // The new list is far larger than 64 KiB, so the write is cut off part-way while the limit
        // is in force.
        const FileSizeLimit fullDisk(64 * 1024);
        service.writeBlocklist(domains(20000, QStringLiteral("new")));  // about 200 KB
    }
    ASSERT_TRUE(service.lastError());
    EXPECT_TRUE(service.lastError()->startsWith(QStringLiteral("Failed to write blocklist: ")));
    EXPECT_EQ(readAll(file()), before);
    // QDir::Hidden also lists dot-files, so a temporary file left beside blocklist.txt would make
    // this fail.
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("blocklist.txt")});
}

// Lists of 5000 and 7000 names differ in length and content, so a read that catches a file
// half-written matches neither whole string and counts as torn.
TEST_F(BlocklistRewriteTest, ReaderDuringRewritesSeesOnlyWholeLists) {
    const QStringList a = domains(5000, QStringLiteral("a"));
    const QStringList b = domains(7000, QStringLiteral("b"));
    service.writeBlocklist(a);
    const std::string wholeA = a.join(u'\n').toStdString();
    const std::string wholeB = b.join(u'\n').toStdString();

    std::atomic<bool> writing{true};
    std::atomic<int> reads{0}, torn{0};
    std::thread reader([&] {
        const std::string path = file().toStdString();
        while (writing) {
            std::ifstream in(path, std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            if (text.str() != wholeA && text.str() != wholeB) ++torn;
            ++reads;
        }
    });
    // The first pass writes b, because 0 % 2 is 0, and the writes then alternate, so the file
    // keeps changing between two known contents.
    for (int i = 0; i < 60; ++i) service.writeBlocklist(i % 2 ? a : b);
    writing = false;
    reader.join();
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    // Proves that the reader ran at least once, so a zero torn count is not vacuous.
    EXPECT_GT(reads, 0);
}

class HostsInstallationTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(work.isValid());
        QDir().mkpath(work.filePath(QStringLiteral("tmp")));
        // Points temporary files into work/tmp, so the last check can see any file the
        // installation leaves behind.
        qputenv("TMPDIR", QFile::encodeName(work.filePath(QStringLiteral("tmp"))));
        qputenv("HUSHGATE_ELEVATE", HUSHGATE_LIMITED_ELEVATE);
        qputenv("HUSHGATE_ADMIN_HELPER", HUSHGATE_ADMIN_HELPER_PATH);
        qputenv("HUSHGATE_HOSTS_FILE", QFile::encodeName(hostsPath()));
        QFile file(hostsPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(original);
    }
    void TearDown() override {
        for (const char* variable : {"HUSHGATE_ELEVATE", "HUSHGATE_ADMIN_HELPER", "HUSHGATE_HOSTS_FILE"}) {
            qunsetenv(variable);
        }
        qputenv("TMPDIR", savedTmpDir);
    }
    QString hostsPath() const { return work.filePath(QStringLiteral("etc/hosts")); }

    QTemporaryDir work;
    // As a member initializer this runs right after work is built, so etc/ exists before SetUp
    // writes the hosts file into it.
    const bool folderMade = QDir().mkpath(work.filePath(QStringLiteral("etc")));
    const QByteArray original = "127.0.0.1 localhost\n::1 localhost\n";
    QByteArray savedTmpDir = qgetenv("TMPDIR");
};

TEST_F(HostsInstallationTest, WriteThatFailsPartWayLeavesHostsAsItWas) {
    HostsFileService service;
    bool done = false;
    QEventLoop loop;
    // The completion may run before applyBlockedDomains returns, which is why `done` is checked
    // before entering the loop.
    service.applyBlockedDomains(domains(100, QStringLiteral("site")), [&] {  // some 40 KB: far past one block
        done = true;
        loop.quit();
    });
    // If the callback already ran, nothing would quit the loop, and exec would wait out the full
    // 30 s timer.
    if (!done) {
        QTimer::singleShot(30'000, &loop, &QEventLoop::quit);  // safety net only
        loop.exec();
    }
    ASSERT_TRUE(done);
    ASSERT_TRUE(service.lastError());
    EXPECT_TRUE(service.lastError()->startsWith(QStringLiteral("Failed to write hosts file: ")))
        << service.lastError()->toStdString();
    EXPECT_EQ(readAll(hostsPath()).toStdString(), original.toStdString());
    EXPECT_EQ(QDir(work.filePath(QStringLiteral("etc"))).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("hosts")});
    // An empty tmp folder shows that a failed installation cleans up whatever staging files it
    // made.
    EXPECT_TRUE(QDir(work.filePath(QStringLiteral("tmp"))).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

}  // namespace
