/*
 * Checks runPrivileged, shellQuoted and elevationProgram with the elevation program read from the
 * application's settings. SetUp points the elevationProgram setting at the HUSHGATE_FAKE_ELEVATE
 * program and TearDown removes it, so DefaultsToPkexec sees no value.
 */
#include "PrivilegedRunner.h"

#include <QProcess>
#include <QSettings>

#include <gtest/gtest.h>

namespace {

// Writes through a temporary QSettings, which saves when destroyed, so the value is stored before
// the next call reads it.
void setElevationProgram(const QString& program) {
    QSettings(QStringLiteral("tarnwick"), QStringLiteral("Hushgate"))
        .setValue(QStringLiteral("elevationProgram"), program);
}

class PrivilegedRunnerTest : public testing::Test {
protected:
    void SetUp() override {
        setElevationProgram(QStringLiteral(HUSHGATE_FAKE_ELEVATE));
        qunsetenv("HUSHGATE_FAKE_MODE");
    }
    void TearDown() override {
        QSettings(QStringLiteral("tarnwick"), QStringLiteral("Hushgate"))
            .remove(QStringLiteral("elevationProgram"));
    }
};

TEST_F(PrivilegedRunnerTest, DefaultsToPkexec) {
    QSettings(QStringLiteral("tarnwick"), QStringLiteral("Hushgate"))
        .remove(QStringLiteral("elevationProgram"));
    EXPECT_EQ(elevationProgram(), u"pkexec"_qs);
}

TEST_F(PrivilegedRunnerTest, RunsTheCommandThroughTheShell) {
    // The whole string goes to a shell, so the redirection and exit status take effect; stderr
    // comes back raw with the exit code.
    const PrivilegedResult result = runPrivileged(u"printf 'to stderr' >&2; exit 3"_qs);
    EXPECT_TRUE(result.launched);
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.standardError, QByteArray("to stderr"));
}

TEST_F(PrivilegedRunnerTest, ReportsAProgramThatCannotStart) {
    setElevationProgram(u"/nonexistent/elevate"_qs);
    const PrivilegedResult result = runPrivileged(u"true"_qs);
    EXPECT_FALSE(result.launched);
    EXPECT_FALSE(result.launchError.isEmpty());
}

TEST_F(PrivilegedRunnerTest, QuotedWordSurvivesTheShell) {
    // Quotes, a backslash, $HOME and backticks would each be changed by a shell if passed
    // unescaped; printf %s echoes the quoted word back unchanged.
    const QString text = u"it's a \"path\" with \\ $HOME `x` and 'quotes'"_qs;
    const PrivilegedResult result = runPrivileged(u"printf %s "_qs + shellQuoted(text) + u" >&2"_qs);
    ASSERT_EQ(result.exitCode, 0);
    EXPECT_EQ(QString::fromUtf8(result.standardError), text);
}

}  // namespace
