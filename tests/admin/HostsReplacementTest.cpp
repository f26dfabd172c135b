// The hosts file as the helper replaces it: beside the real file and renamed over it, with its owner,
// mode and symbolic link kept; in place where it is a mount point; and on a full disk, not at all.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "AdminHelperRun.h"
#include "AdminProtocol.h"
#include "HostsSections.h"

namespace {

// The request sets exactly these two names, so hostsWithSections(text, names) gives the text the
// helper must produce from any starting file.
const QByteArray request = "hosts\nshop.test\nnews.test\n";
const QStringList names{"shop.test", "news.test"};

// lstat describes a symbolic link itself, not its target; on failure the zeroed struct is
// returned.
struct stat statOf(const QString& path) {
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info;
}

// Hidden and system entries are listed too, so a leftover temporary file whose name starts with a
// dot still shows.
QStringList filesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

struct TextCase {
    const char* name;
    QByteArray hosts;
};

void PrintTo(const TextCase& c, std::ostream* out) {
    *out << c.name;
}

class HostsTextTest : public testing::TestWithParam<TextCase> {};

// Every line outside the sections survives, whatever the text holds.
TEST_P(HostsTextTest, KeepsEveryLineOutsideTheSections) {
    // The helper's output must equal the pure section builder's for the same text, and a second
    // run on that output must leave its bytes alone.
    AdminHelperRun helper;
    writeFile(helper.hostsPath(), GetParam().hosts);
    const AdminHelperRun::Result result = helper.run(request);
    ASSERT_EQ(result.status, 0) << result.standardError.toStdString();
    const QByteArray after = readFile(helper.hostsPath());
    EXPECT_EQ(after, hostsWithSections(GetParam().hosts, names));
    for (const QByteArray& line : GetParam().hosts.split('\n')) {
        // old.test sat inside the previous section, which the helper replaces, so only that line
        // may vanish.
        if (!line.isEmpty() && !line.contains("old.test"))
            EXPECT_TRUE(after.contains(line)) << line.toStdString();
    }
    EXPECT_EQ(helper.run(request).status, 0);
    EXPECT_EQ(readFile(helper.hostsPath()), after) << "a second run changes nothing";
}

// NotUtf8 and the byte order mark case check that bytes outside the sections pass through
// unchanged. StrayStartMarker has a start line with no end line.
INSTANTIATE_TEST_SUITE_P(
    Texts, HostsTextTest,
    testing::Values(TextCase{"Plain", "127.0.0.1 localhost\n::1 localhost\n"},
                    TextCase{"NotUtf8", "127.0.0.1 caf\xE9 \xFF\xFE\n10.0.0.1 router\n"},
                    TextCase{"StrayStartMarker",
                             "127.0.0.1 localhost\n# Hushgate START\n10.0.0.2 mine.test\n"},
                    TextCase{"BothSectionsPresent",
                             "1.2.3.4 a\n# Hushgate START\n127.0.0.1 old.test\n# Hushgate END\n5.6.7.8 b\n"},
                    TextCase{"ByteOrderMarkAndNoFinalLineFeed",
                             "\xEF\xBB\xBF"
                             "127.0.0.1 localhost"}),
    [](const testing::TestParamInfo<TextCase>& row) { return std::string(row.param.name); });

TEST(HostsReplacementTest, SymbolicLinkStaysAndItsTargetKeepsOwnerAndMode) {
    AdminHelperRun helper;
    QDir().mkpath(helper.path("real"));
    const QString real = helper.path("real/hosts");
    writeFile(real, "127.0.0.1 localhost\n");
    ::chmod(QFile::encodeName(real).constData(), 0640);
    const bool root = ::geteuid() == 0;
    if (root) ASSERT_EQ(::chown(QFile::encodeName(real).constData(), 1234, 5678), 0);
    QFile::remove(helper.hostsPath());
    // The link is relative, so it resolves against the hosts file's own folder to reach
    // real/hosts.
    ASSERT_TRUE(QFile::link(QStringLiteral("real/hosts"), helper.hostsPath()));

    const AdminHelperRun::Result result = helper.run(request);
    ASSERT_EQ(result.status, 0) << result.standardError.toStdString();
    // symLinkTarget returns the absolute target, so the link must still exist and point at the
    // same file.
    EXPECT_EQ(QFileInfo(helper.hostsPath()).symLinkTarget(), real);
    EXPECT_EQ(readFile(real), hostsWithSections("127.0.0.1 localhost\n", names));
    const struct stat info = statOf(real);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(info.st_uid, 1234u);
        EXPECT_EQ(info.st_gid, 5678u);
    }
    // Only hosts remains beside the target: the new text was written there and no temporary file
    // was left.
    EXPECT_EQ(filesIn(helper.path("real")), QStringList{"hosts"});
}

TEST(HostsReplacementTest, ModesAreKept) {
    // Each mode gets a fresh folder; 0444 shows a read-only file is still replaced and keeps that
    // mode.
    for (const mode_t mode : {0600u, 0644u, 0664u, 0444u}) {
        AdminHelperRun helper;
        ::chmod(QFile::encodeName(helper.hostsPath()).constData(), mode);
        const ino_t before = statOf(helper.hostsPath()).st_ino;
        ASSERT_EQ(helper.run(request).status, 0);
        const struct stat info = statOf(helper.hostsPath());
        EXPECT_EQ(info.st_mode & 07777, mode);
        EXPECT_NE(info.st_ino, before) << "a new file, renamed into place";
        const ino_t replaced = info.st_ino;
        ASSERT_EQ(helper.run(request).status, 0);
        EXPECT_EQ(statOf(helper.hostsPath()).st_ino, replaced) << "nothing to change: nothing written";
    }
}

// Both a missing file and a folder at the hosts path must fail with hostsFileFailed.
TEST(HostsReplacementTest, MissingOrNotAFileIsStatusFive) {
    AdminHelperRun helper;
    QFile::remove(helper.hostsPath());
    EXPECT_EQ(helper.run(request).status, AdminProtocol::hostsFileFailed);
    QDir().mkdir(helper.hostsPath());
    EXPECT_EQ(helper.run(request).status, AdminProtocol::hostsFileFailed);
}

// Mount cases run in a private mount namespace of their own; tests run as root where they can.
bool canUnshareMounts() {
    // A probe: the tmpfs on /mnt exists only in the private namespace and ends with the shell. A
    // nonzero exit, or unshare failing to start, skips the mount cases.
    return QProcess::execute(QStringLiteral("unshare"),
                             {QStringLiteral("--mount"), QStringLiteral("--propagation"),
                              QStringLiteral("private"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                              QStringLiteral("mount -t tmpfs -o size=16k tmpfs /mnt")}) == 0;
}

// The sh after the script becomes $0, so the given arguments are $1 onward, and the helper, which
// run puts after the wrapper, follows them.
QStringList inMountNamespace(const QString& script, const QStringList& arguments) {
    return QStringList{QStringLiteral("unshare"),
                       QStringLiteral("--mount"),
                       QStringLiteral("--propagation"),
                       QStringLiteral("private"),
                       QStringLiteral("/bin/sh"),
                       QStringLiteral("-c"),
                       script,
                       QStringLiteral("sh")} +
           arguments;
}

// GTEST_SKIP ends the test body, so nothing after the macro runs without mount namespaces.
#define SKIP_WITHOUT_MOUNT_NAMESPACE()                                                                   \
    if (!canUnshareMounts())                                                                             \
    GTEST_SKIP() << "needs a private mount namespace (unshare --mount, as root) to bind-mount and fill " \
                    "a tmpfs"

TEST(HostsMountTest, BindMountedHostsFileIsRewrittenInPlace) {
    SKIP_WITHOUT_MOUNT_NAMESPACE();
    AdminHelperRun helper;
    const QString source = helper.path("container-hosts");
    writeFile(source, "127.0.0.1 localhost\n172.17.0.2 container\n");
    // $1: the file mounted, $2: where, $3: the helper.
    const AdminHelperRun::Result result =
        helper.run(request, inMountNamespace(QStringLiteral("mount --bind \"$1\" \"$2\" && exec \"$3\""),
                                             {source, helper.hostsPath()}));
    ASSERT_EQ(result.status, 0) << result.standardError.toStdString();
    // The bind-mounted source got the sections, so the helper wrote through the mount point in
    // place; Linux refuses a rename onto a mount point.
    EXPECT_EQ(readFile(source), hostsWithSections("127.0.0.1 localhost\n172.17.0.2 container\n", names));
    EXPECT_EQ(readFile(helper.hostsPath()), "127.0.0.1 localhost\n") << "the mount point itself, outside";
    // No file with the filtered word in its name is left in the test folder.
    EXPECT_EQ(filesIn(helper.path("")).filter(QStringLiteral("hushgate")), QStringList());
}

// A tmpfs of 64 KiB with one page left: the new text (some 30 KB) cannot be written.
const QString fullDisk = QStringLiteral(
    "mount -t tmpfs -o size=64k tmpfs \"$1\" && printf '127.0.0.1 localhost\\n' >\"$1/hosts\" && "
    "head -c 57344 /dev/zero >\"$1/filler\"; ");
// Runs after the helper: it keeps the exit status and copies the tmpfs hosts file and listing into
// $2. $2 is the test folder, which the tmpfs does not cover, so the copies stay readable once the
// namespace ends.
const QString report = QStringLiteral(
    "status=$?; cat \"$1/hosts\" >\"$2/hosts.after\"; ls -A \"$1\" >\"$2/files.after\"; exit $status");

TEST(HostsMountTest, FullDiskLosesNothing) {
    SKIP_WITHOUT_MOUNT_NAMESPACE();
    AdminHelperRun helper;
    QDir().mkpath(helper.path("disk"));
    // The semicolon after the filler lets the helper run even if filling stops early.
    // HUSHGATE_HOSTS_FILE points the helper at the hosts file on the tmpfs.
    const AdminHelperRun::Result result =
        helper.run(request,
                   inMountNamespace(fullDisk + QStringLiteral("\"$3\"; ") + report,
                                    {helper.path("disk"), helper.path("")}),
                   {{QStringLiteral("HUSHGATE_HOSTS_FILE"), helper.path("disk/hosts")}});
    EXPECT_EQ(result.status, AdminProtocol::hostsFileFailed) << result.standardError.toStdString();
    EXPECT_TRUE(result.standardError.contains("No space left on device"))
        << result.standardError.toStdString();
    // The hosts bytes are unchanged and ls -A lists only filler and hosts, so the failed write
    // neither truncated the file nor left a temporary one.
    EXPECT_EQ(readFile(helper.path("hosts.after")), "127.0.0.1 localhost\n");
    EXPECT_EQ(readFile(helper.path("files.after")), "filler\nhosts\n");
}

// Here the full disk's file is bind-mounted onto the usual hosts path. The helper takes the
// in-place route and must still keep the original bytes when space runs out.
TEST(HostsMountTest, FullDiskUnderABindMountLosesNothing) {
    SKIP_WITHOUT_MOUNT_NAMESPACE();
    AdminHelperRun helper;
    QDir().mkpath(helper.path("disk"));
    // $3: where the full disk's file is mounted (the hosts file the helper is given), $4: the helper.
    const AdminHelperRun::Result result = helper.run(
        request,
        inMountNamespace(fullDisk + QStringLiteral("mount --bind \"$1/hosts\" \"$3\" && \"$4\"; ") + report,
                         {helper.path("disk"), helper.path(""), helper.hostsPath()}));
    EXPECT_EQ(result.status, AdminProtocol::hostsFileFailed) << result.standardError.toStdString();
    EXPECT_EQ(readFile(helper.path("hosts.after")), "127.0.0.1 localhost\n");
    EXPECT_EQ(readFile(helper.path("files.after")), "filler\nhosts\n");
}

}  // namespace
