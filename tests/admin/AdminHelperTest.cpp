/*
 * Drives the built helper end to end and checks its pure parts directly. Each case gets an
 * AdminHelperRun with its own folder and may seed files there. It feeds one request on standard
 * input, then compares the exit status, the folder snapshot, the recorded systemctl lines and, for
 * operations, the reload datagrams caught by NotifySocket. Refusals must leave the snapshot equal
 * and call no systemctl, and most are also checked against parseAdminRequest for the same status.
 * The audit test calls callerFrom and auditFields without running the helper.
 */
#include <QDir>
#include <QFile>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

#include "AdminHelperRun.h"
#include "AdminProtocol.h"
#include "AdminRequest.h"
#include "AuditRecord.h"

namespace {

// One refused request: a readable case name, the exact bytes sent, and the AdminProtocol status
// the helper must exit with.
struct RefusalCase {
    const char* name;
    QByteArray request;
    int status;
};

// Lets gtest print a failing case by its name instead of dumping the request bytes.
void PrintTo(const RefusalCase& c, std::ostream* out) {
    *out << c.name;
}

class RefusalTest : public testing::TestWithParam<RefusalCase> {};

// Each refusal has its own status, and the helper touches nothing: no file, no systemctl.
TEST_P(RefusalTest, RefusesAndChangesNothing) {
    AdminHelperRun helper;
    // Seeding two files gives the snapshot comparison real content to protect, so a refusal that
    // deleted or rewrote them would show.
    writeFile(helper.path("etc/admin.txt"), "kept.test\n");
    writeFile(helper.path("etc/subscriptions.conf"), "oisd https://example.test/oisd.txt\n");
    const auto before = helper.snapshot();
    const AdminHelperRun::Result result = helper.run(GetParam().request);
    EXPECT_EQ(result.status, GetParam().status) << result.standardError.toStdString();
    EXPECT_FALSE(result.standardError.isEmpty()) << "one line says why";
    // Snapshot equality covers every path and its bytes, so a created, removed or altered file all
    // fail here.
    EXPECT_EQ(helper.snapshot(), before);
    EXPECT_TRUE(helper.systemctlCalls().isEmpty());
    // The same verdict from the pure parser, where it is one.
    if (GetParam().request.startsWith("update\n") && GetParam().status == AdminProtocol::invalidArgument) {
        return;  // the parser cannot know which lists are subscribed
    }
    // Reached only for requests the parser can judge alone; the variant must hold a refusal, not
    // an accepted request.
    const auto parsed = parseAdminRequest(GetParam().request);
    ASSERT_TRUE(std::holds_alternative<AdminRefusal>(parsed));
    EXPECT_EQ(std::get<AdminRefusal>(parsed).status, GetParam().status);
}

using namespace AdminProtocol;

// notInGrammar cases break the line format itself: a missing final line feed, an unknown or
// capitalised operation, a carriage return, invalid UTF-8 or a wrong argument count.
// invalidArgument cases are well formed but carry a bad value. OverTheSizeLimit sends
// floor(limit/7)+1 lines of 7 bytes, and those lines alone already exceed requestSizeLimit.
INSTANTIATE_TEST_SUITE_P(
    Requests, RefusalTest,
    testing::Values(
        RefusalCase{"Empty", "", notInGrammar}, RefusalCase{"NoFinalLineFeed", "hosts\na.test", notInGrammar},
        RefusalCase{"UnknownOperation", "rm\n/etc/hosts\n", notInGrammar},
        RefusalCase{"OperationInCapitals", "HOSTS\n", notInGrammar},
        RefusalCase{"CarriageReturn", "enable-unit\r\n", notInGrammar},
        RefusalCase{"NotUtf8", "block\ncaf\xE9.test\n", notInGrammar},
        RefusalCase{"EnableUnitWithArgument", "enable-unit\nsshd.service\n", notInGrammar},
        RefusalCase{"BlockWithoutNames", "block\n", notInGrammar},
        RefusalCase{"ListOffWithTwo", "list-off\nnsfw\ndoh\n", notInGrammar},
        RefusalCase{"SubscribeWithFourthWord", "subscribe\noisd\nhttps://example.test/l\nsecure\n",
                    notInGrammar},
        RefusalCase{"UpdateWithTwo", "update\na\nb\n", notInGrammar},
        RefusalCase{"HostsNameWithSpace", "hosts\nok.test\nbad name.test\n", invalidArgument},
        RefusalCase{"HostsAddressLine", "hosts\n0.0.0.0 bank.test\n", invalidArgument},
        RefusalCase{"HostsNameWithoutDot", "hosts\nlocalhost\n", invalidArgument},
        RefusalCase{"BlockOneBadAmongGood", "block\ngood.test\nbad;name.test\n", invalidArgument},
        RefusalCase{"UnblockLineSeparator", "unblock\nkept.test\xE2\x80\xA8x.test\n", invalidArgument},
        RefusalCase{"ListStemWithCapitals", "list-off\nNSFW\n", invalidArgument},
        RefusalCase{"ListStemPath", "list-on\n../../etc/passwd\n", invalidArgument},
        RefusalCase{"SubscriptionNameTooLong", "unsubscribe\naaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n",
                    invalidArgument},
        RefusalCase{"SubscriptionNotHttp", "subscribe\noisd\nfile:///etc/shadow\n", invalidArgument},
        RefusalCase{"SubscriptionUrlWithSpace", "subscribe\noisd\nhttps://a.test/x y\n", invalidArgument},
        RefusalCase{"UpdateOfUnknownList", "update\nnot-subscribed\n", invalidArgument},
        RefusalCase{"OverTheSizeLimit",
                    "hosts\n" + QByteArray("a.test\n").repeated(int(requestSizeLimit / 7) + 1),
                    requestTooLarge}),
    [](const testing::TestParamInfo<RefusalCase>& row) { return std::string(row.param.name); });

// A large realistic request must stay under requestSizeLimit and still parse. It is 6 bytes of
// operation, 1000 × 13 bytes of builtin.test lines and 100 000 × 254 bytes of long names, 25 413
// 006 bytes in all.
TEST(RequestSizeTest, BuiltInListAndAHundredThousandLongNamesFit) {
    QByteArray request = "hosts\n";
    const QByteArray longName = QByteArray(240, 'a') + ".example.test\n";  // 254 bytes with its line feed
    request += QByteArray("builtin.test\n").repeated(1000) + longName.repeated(100'000);
    ASSERT_LT(std::size_t(request.size()), requestSizeLimit);
    EXPECT_TRUE(std::holds_alternative<AdminRequest>(parseAdminRequest(request)));
}

TEST(RootCheckTest, RefusesWithoutRootUnlessTheTestSeamSaysSo) {
    AdminHelperRun helper;
    const auto before = helper.snapshot();
    QStringList wrapper;
    // As root the helper would pass its check, so setpriv re-runs it under another user and group
    // with supplementary groups cleared. Without setpriv the test skips; a non-root run needs no
    // wrapper.
    if (::geteuid() == 0) {
        if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is needed to drop root";
        wrapper = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    const AdminHelperRun::Result result =
        helper.run("enable-unit\n", wrapper, {{QStringLiteral("HUSHGATE_SKIP_ROOT_CHECK"), QString()}});
    EXPECT_EQ(result.status, notRoot);
    // A refused caller must leave every file and systemctl untouched, like the grammar refusals.
    EXPECT_EQ(helper.snapshot(), before);
    EXPECT_TRUE(helper.systemctlCalls().isEmpty());
}

// Receives the reload datagrams the helper posts.
class NotifySocket {
public:
    // Binds a non-blocking datagram socket at the path before the helper starts, so each datagram
    // sent afterwards waits in the queue until take() drains it.
    explicit NotifySocket(const QString& path) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray bytes = QFile::encodeName(path);
        // sun_path was zero-filled by the initializer, so a shorter path stays terminated after
        // the copy.
        std::memcpy(address.sun_path, bytes.constData(), size_t(bytes.size()));
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    ~NotifySocket() { ::close(fd_); }
    // Reads until recv stops returning data; being non-blocking, an empty queue ends the loop at
    // once. A datagram over 256 bytes is cut to the buffer but still counted once.
    QByteArrayList take() {
        QByteArrayList datagrams;
        char buffer[256];
        for (ssize_t n; (n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0;)
            datagrams.append(QByteArray(buffer, n));
        return datagrams;
    }

private:
    int fd_ = -1;
};

// One operation: the files before the run, the request, the files expected after, the systemctl
// command lines in order, and how many reload datagrams must arrive.
struct OperationCase {
    const char* name;
    QMap<QString, QByteArray> files;  // before
    QByteArray request;
    QMap<QString, QByteArray> expected;  // after; a file mapped to "<gone>" must not exist
    QStringList systemctl;
    int reloads;
};

void PrintTo(const OperationCase& c, std::ostream* out) {
    *out << c.name;
}

class OperationTest : public testing::TestWithParam<OperationCase> {};

TEST_P(OperationTest, DoesWhatItSays) {
    AdminHelperRun helper;
    NotifySocket notify(helper.path("run/notify.sock"));
    for (auto it = GetParam().files.begin(); it != GetParam().files.end(); ++it)
        writeFile(helper.path(it.key()), it.value());
    const AdminHelperRun::Result result = helper.run(GetParam().request);
    ASSERT_EQ(result.status, 0) << result.standardError.toStdString();
    // Only listed files are checked; files a case does not mention are not compared.
    for (auto it = GetParam().expected.begin(); it != GetParam().expected.end(); ++it) {
        if (it.value() == "<gone>") {
            EXPECT_FALSE(QFile::exists(helper.path(it.key()))) << it.key().toStdString();
        } else {
            EXPECT_EQ(readFile(helper.path(it.key())), it.value()) << it.key().toStdString();
        }
    }
    EXPECT_EQ(helper.systemctlCalls(), GetParam().systemctl);
    EXPECT_EQ(notify.take().size(), GetParam().reloads);
}

INSTANTIATE_TEST_SUITE_P(
    Operations, OperationTest,
    testing::Values(
        OperationCase{
            "EnableUnit",
            {},
            "enable-unit\n",
            {},
            {"systemctl enable --now com.tarnwick.hushgate.proxy.socket com.tarnwick.hushgate.proxy.service"},
            0},
        OperationCase{"BlockCreatesTheListNormalized",
                      {},
                      "block\nShop.Test\nhttps://www.news.test/x\n",
                      {{"etc/admin.txt", "shop.test\nnews.test\n"}},
                      {},
                      1},
        OperationCase{"BlockKeepsWhatIsThere",
                      {{"etc/admin.txt", "# mine\nshop.test"}},
                      "block\nshop.test\nnew.test\n",
                      {{"etc/admin.txt", "# mine\nshop.test\nnew.test\n"}},
                      {},
                      1},
        OperationCase{"UnblockRemovesOnlyThatName",
                      {{"etc/admin.txt", "# mine\nShop.Test\nother.test\n"}},
                      "unblock\nshop.test\n",
                      {{"etc/admin.txt", "# mine\nother.test\n"}},
                      {},
                      1},
        OperationCase{"ListOffAndOn",
                      {{"etc/disabled-lists", "nsfw\n"}},
                      "list-on\nnsfw\n",
                      {{"etc/disabled-lists", ""}},
                      {},
                      1},
        OperationCase{"ListOff", {}, "list-off\ndoh\n", {{"etc/disabled-lists", "doh\n"}}, {}, 1},
        OperationCase{
            "Subscribe",
            {{"etc/subscriptions.conf", "a http://a.test/l\n"}},
            "subscribe\noisd\nhttps://example.test/big.txt\ninsecure\n",
            {{"etc/subscriptions.conf", "a http://a.test/l\noisd https://example.test/big.txt insecure\n"}},
            {},
            0},
        OperationCase{"Unsubscribe",
                      {{"etc/subscriptions.conf", "a http://a.test/l\noisd https://example.test/big.txt\n"},
                       {"state/subscriptions/oisd.txt", "x.test\n"},
                       {"state/subscriptions/oisd.state.json", "{}"},
                       {"state/subscriptions/a.txt", "kept.test\n"}},
                      "unsubscribe\noisd\n",
                      {{"etc/subscriptions.conf", "a http://a.test/l\n"},
                       {"state/subscriptions/oisd.txt", "<gone>"},
                       {"state/subscriptions/oisd.state.json", "<gone>"},
                       {"state/subscriptions/a.txt", "kept.test\n"}},
                      {},
                      1},
        OperationCase{"UpdateAll", {}, "update\n", {}, {"systemctl start hushgate-update.service"}, 0},
        OperationCase{"UpdateOne",
                      {{"etc/subscriptions.conf", "oisd https://example.test/l\n"}},
                      "update\noisd\n",
                      {},
                      {"systemctl start hushgate-update@oisd.service"},
                      0}),
    [](const testing::TestParamInfo<OperationCase>& row) { return std::string(row.param.name); });

// HUSHGATE_FAKE_SYSTEMCTL=fail makes the systemctl of the run exit with status 1. The helper must
// report systemctlFailed and name that status on standard error.
TEST(SystemctlFailureTest, IsStatusSix) {
    AdminHelperRun helper;
    const AdminHelperRun::Result result = helper.run(
        "enable-unit\n", {}, {{QStringLiteral("HUSHGATE_FAKE_SYSTEMCTL"), QStringLiteral("fail")}});
    EXPECT_EQ(result.status, systemctlFailed);
    EXPECT_TRUE(result.standardError.contains("systemctl exited with status 1"));
}

TEST(ListFileFailureTest, IsStatusSevenAndLeavesNoFileBehind) {
    AdminHelperRun helper;
    // A plain file in place of the etc folder makes etc/admin.txt unwritable. Its unchanged bytes
    // show the helper neither overwrote it nor replaced it.
    QDir(helper.path("etc")).removeRecursively();
    writeFile(helper.path("etc"), "not a folder");  // a file where the folder belongs
    const AdminHelperRun::Result result = helper.run("block\na.test\n");
    EXPECT_EQ(result.status, listFileFailed);
    EXPECT_EQ(readFile(helper.path("etc")), "not a folder");
}

// callerFrom parses the uid text and resolves a name through the lambda, so 1000 becomes alice.
// auditFields turns the request, change, caller and status into KEY=value journal fields, with
// status 0 ending MESSAGE in done.
TEST(AuditRecordTest, NamesTheCallerTheChangeAndTheResult) {
    const Caller caller =
        callerFrom("1000", 0, [](unsigned uid) { return uid == 1000 ? QStringLiteral("alice") : QString(); });
    EXPECT_EQ(caller.uid, 1000u);
    const QList<QByteArray> fields =
        auditFields("block", "/etc/hushgate/admin.txt added shop.test", caller, 0, {});
    EXPECT_TRUE(fields.contains(
        "MESSAGE=block asked by alice (uid 1000): /etc/hushgate/admin.txt added shop.test; done"));
    EXPECT_TRUE(fields.contains("HUSHGATE_CALLER_USER=alice"));
    EXPECT_TRUE(fields.contains("HUSHGATE_CALLER_UID=1000"));
    EXPECT_TRUE(fields.contains("HUSHGATE_RESULT=0"));
    EXPECT_TRUE(fields.contains("SYSLOG_IDENTIFIER=hushgate-admin"));

    // An empty uid text gives no uid, which the message reports as root with no polkit caller.
    const Caller root = callerFrom({}, 0, [](unsigned) { return QString(); });
    EXPECT_FALSE(root.uid.has_value());
    // The operation's line feed shows as a space in MESSAGE, and a nonzero status with a reason
    // gives the refused-or-failed ending.
    const QList<QByteArray> refused = auditFields("hosts\nx", "nothing changed", root, 3, "bad");
    EXPECT_TRUE(
        refused.contains("MESSAGE=hosts x asked by root (no polkit caller): nothing changed; refused or "
                         "failed with status 3 (bad)"));
}

}  // namespace
