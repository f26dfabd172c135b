/*
 * Tests the desktop-entry helpers and the LoginItem that starts the program at login. Two tables
 * check how execValue quotes and escapes an executable path and how isHidden reads the Hidden key.
 * Another test compares autostartEntry byte for byte with the packaged template. The LoginItem
 * fixture works in the folders named by XDG_CONFIG_HOME and XDG_CONFIG_DIRS, the latter used as a
 * single folder. It empties their autostart subfolders around each test, then follows status
 * through register and unregister for the user's own entry and for a system-wide one.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "LoginItem.h"

namespace {

// One table row: name becomes the test's suffix, path is the input and value is the expected Exec
// value.
struct ExecCase {
    const char* name;
    const char* path;
    const char* value;
};

class ExecValueTest : public testing::TestWithParam<ExecCase> {};

TEST_P(ExecValueTest, QuotesAndEscapesAsDesktopEntriesRequire) {
    EXPECT_EQ(DesktopEntry::execValue(QString::fromUtf8(GetParam().path)),
              QString::fromUtf8(GetParam().value));
}

// A path holding a space, apostrophe, dollar, double quote or backslash is wrapped in double
// quotes. Inside them, $, " and backslash each get an escaping backslash, and every backslash is
// then doubled. So $ becomes \\$, " becomes \\" and one backslash becomes four. A percent sign is
// doubled without quoting, and non-ASCII letters pass unchanged.
INSTANTIATE_TEST_SUITE_P(
    Paths, ExecValueTest,
    testing::Values(ExecCase{"Plain", "/usr/bin/hushgate", "/usr/bin/hushgate"},
                    ExecCase{"Space", "/opt/my apps/hushgate", "\"/opt/my apps/hushgate\""},
                    ExecCase{"Apostrophe", "/opt/it's/hushgate", "\"/opt/it's/hushgate\""},
                    ExecCase{"DollarAndQuotes", "/opt/$HOME\"x\"/hushgate",
                             "\"/opt/\\\\$HOME\\\\\"x\\\\\"/hushgate\""},
                    ExecCase{"Backslash", "/opt/back\\slash/hushgate", "\"/opt/back\\\\\\\\slash/hushgate\""},
                    ExecCase{"Percent", "/opt/100%/hushgate", "/opt/100%%/hushgate"},
                    ExecCase{"NonAscii", "/opt/Bücher/hushgate", "/opt/Bücher/hushgate"}),
    [](const testing::TestParamInfo<ExecCase>& row) { return std::string(row.param.name); });

struct HiddenCase {
    const char* name;
    const char* text;
    bool hidden;
};

class HiddenTest : public testing::TestWithParam<HiddenCase> {};

// isHidden takes the entry's text, so each row is a whole file's contents.
TEST_P(HiddenTest, ReadsHiddenFromTheMainGroupOnly) {
    EXPECT_EQ(DesktopEntry::isHidden(GetParam().text), GetParam().hidden);
}

// Spaces around = are accepted, but only the exact key Hidden with the value true counts. A Hidden
// key in a later group is ignored, and empty text is not hidden.
INSTANTIATE_TEST_SUITE_P(
    Entries, HiddenTest,
    testing::Values(HiddenCase{"NoKey", "[Desktop Entry]\nExec=x\n", false},
                    HiddenCase{"True", "[Desktop Entry]\nHidden=true\n", true},
                    HiddenCase{"SpacedTrue", "[Desktop Entry]\nHidden = true\n", true},
                    HiddenCase{"False", "[Desktop Entry]\nHidden=false\n", false},
                    HiddenCase{"OtherKey", "[Desktop Entry]\nX-Hidden=true\n", false},
                    HiddenCase{"OtherGroup", "[Desktop Entry]\nExec=x\n[Desktop Action quit]\nHidden=true\n",
                               false},
                    HiddenCase{"Empty", "", false}),
    [](const testing::TestParamInfo<HiddenCase>& row) { return std::string(row.param.name); });

// The placeholder path makes the generated entry equal the .in template, so the template and
// autostartEntry cannot drift apart.
TEST(AutostartEntryTest, IsThePackagedEntryForTheInstalledProgram) {
    QFile packaged(
        QStringLiteral(HUSHGATE_SOURCE_DIR "/packaging/autostart/com.tarnwick.hushgate.desktop.in"));
    ASSERT_TRUE(packaged.open(QIODevice::ReadOnly));
    EXPECT_EQ(DesktopEntry::autostartEntry(QStringLiteral("@CMAKE_INSTALL_FULL_BINDIR@/hushgate")),
              packaged.readAll());
}

class LoginItemTest : public testing::Test {
protected:
    // QDir::removeRecursively also returns true when the folder is already absent, so a clean
    // start passes.
    void SetUp() override {
        ASSERT_TRUE(QDir(configHome() + "/autostart").removeRecursively());
        ASSERT_TRUE(QDir(systemConfig() + "/autostart").removeRecursively());
    }
    // Repeating the cleanup keeps a written entry from leaking into the next test.
    void TearDown() override { SetUp(); }
    static QString configHome() { return QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")); }
    static QString systemConfig() { return QString::fromLocal8Bit(qgetenv("XDG_CONFIG_DIRS")); }
    static QByteArray read(const QString& path) {
        QFile file(path);
        // The marker keeps a missing file from comparing equal to an empty one.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    static void write(const QString& path, const QByteArray& bytes) {
        // The parent folder is created first so that a system entry can be planted under a folder
        // that does not exist yet.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        // An ASSERT in this helper ends only the helper, not the calling test.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    LoginItem item{QStringLiteral("/opt/hushgate/bin/hushgate")};
    // Both paths use the same file name, so a user entry of that name can mask the system-wide
    // one.
    const QString userEntry = configHome() + "/autostart/com.tarnwick.hushgate.desktop";
    const QString systemEntry = systemConfig() + "/autostart/com.tarnwick.hushgate.desktop";
};

TEST_F(LoginItemTest, RegisterWritesTheUsersEntryAndUnregisterRemovesIt) {
    EXPECT_EQ(LoginItem::userEntryPath(), userEntry);
    EXPECT_EQ(item.status(), LoginItem::Status::notRegistered);
    // registerItem and unregisterItem return nullopt on success and an error text otherwise.
    EXPECT_EQ(item.registerItem(), std::nullopt);
    EXPECT_EQ(read(userEntry), DesktopEntry::autostartEntry(item.executablePath()));
    EXPECT_EQ(item.status(), LoginItem::Status::enabled);

    EXPECT_EQ(item.unregisterItem(), std::nullopt);
    EXPECT_FALSE(QFile::exists(userEntry));
    EXPECT_EQ(item.status(), LoginItem::Status::notRegistered);
}

TEST_F(LoginItemTest, HiddenEntryIsNotEnabled) {
    // The second argument asks for a hidden entry; status counts it as not registered.
    write(userEntry, DesktopEntry::autostartEntry(item.executablePath(), true));
    EXPECT_EQ(item.status(), LoginItem::Status::notRegistered);
}

// A system-wide entry alone gives enabled, even with another executable path. It cannot be
// deleted, so unregistering writes a hidden user entry of the same name instead. Registering again
// turns the status back to enabled.
TEST_F(LoginItemTest, SystemWideEntryCountsAndIsHiddenToUnregister) {
    write(systemEntry, DesktopEntry::autostartEntry(QStringLiteral("/usr/bin/hushgate")));
    EXPECT_EQ(item.status(), LoginItem::Status::enabled);

    EXPECT_EQ(item.unregisterItem(), std::nullopt);
    EXPECT_TRUE(DesktopEntry::isHidden(read(userEntry)));
    EXPECT_EQ(item.status(), LoginItem::Status::notRegistered);

    EXPECT_EQ(item.registerItem(), std::nullopt);
    EXPECT_EQ(item.status(), LoginItem::Status::enabled);
}

TEST_F(LoginItemTest, RegisterFailureGivesTheReason) {
    // A plain file where the autostart folder belongs makes folder creation fail.
    write(configHome() + "/autostart", "a file where the folder belongs");
    const std::optional<QString> error = item.registerItem();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, QStringLiteral("cannot create the folder ") + configHome() + "/autostart");
    // The blocking file is removed here so that TearDown's folder cleanup finds no file in its
    // way.
    ASSERT_TRUE(QFile::remove(configHome() + "/autostart"));
}

}  // namespace
