/*
 * Tests the parsing and probing behind the tray's protection state. Text parsers cover socket
 * addresses, the status file's listen list, systemctl output and canary DNS replies. Full probes
 * run through LinuxProtectionStateSource against loopback UDP servers, with a shell script in
 * place of systemctl. FakeDnsServer answers every query one fixed way chosen per test, and
 * closedPort yields an address with no listener. The fake servers reply only from this thread's
 * event loop, so each probe must run on another thread while the test thread keeps processing
 * events.
 */
#include "LinuxProtectionStateSource.h"
#include "ProtectionProbe.h"
#include "ProtectionState.h"
#include "UiTestSupport.h"

#include <QApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>
#include <QtConcurrent/QtConcurrentRun>

#include <hushgate/HushgatePaths.h>

#include <optional>

// Registered so these types can serve as columns in the data tables below.
Q_DECLARE_METATYPE(std::optional<SocketAddress>)
Q_DECLARE_METATYPE(std::optional<UnitState>)
Q_DECLARE_METATYPE(ProtectionState::Check)

namespace {

using Check = ProtectionState::Check;
using namespace std::chrono_literals;

// A loopback DNS server that answers every query in one fixed way.
class FakeDnsServer : public QObject {
public:
    // refusal answers with rcode 3, noError with rcode 0, otherId with rcode 3 but a changed ID,
    // and silence never answers.
    enum class Reply { refusal, otherId, noError, silence };

    // Binds to port 0 so the system picks a free loopback port, and address() reports the port
    // actually bound. Replies are sent from the readyRead handler, so they go out only while the
    // owning thread runs its event loop.
    explicit FakeDnsServer(Reply reply) : reply_(reply) {
        socket_.bind(QHostAddress::LocalHost, 0);
        connect(&socket_, &QUdpSocket::readyRead, this, [this] { answer(); });
    }
    SocketAddress address() const { return {QHostAddress(QHostAddress::LocalHost), socket_.localPort()}; }
    // Counts every datagram received, including ones too short to answer and ones met with
    // silence.
    int queries = 0;

private:
    void answer() {
        while (socket_.hasPendingDatagrams()) {
            QByteArray query(static_cast<qsizetype>(socket_.pendingDatagramSize()), '\0');
            QHostAddress from;
            quint16 port = 0;
            socket_.readDatagram(query.data(), query.size(), &from, &port);
            ++queries;
            // A datagram shorter than the 12-byte DNS header is counted but not answered.
            if (reply_ == Reply::silence || query.size() < 12) continue;
            QByteArray reply = query;
            // Echoes the query back with the response bit set in byte 2. The low bits of byte 3
            // carry the rcode, which is 3 unless the reply is noError; canaryReply's table names 3
            // as NXDOMAIN.
            reply[2] = static_cast<char>(reply[2] | 0x80);
            reply[3] = static_cast<char>(reply_ == Reply::noError ? 0x80 : 0x83);
            // XOR with 0x5a flips bits in the ID's low byte, so the reply no longer matches the
            // query's ID.
            if (reply_ == Reply::otherId) reply[1] = static_cast<char>(reply[1] ^ 0x5a);
            socket_.writeDatagram(reply, from, port);
        }
    }

    QUdpSocket socket_;
    Reply reply_;
};

// A loopback port nothing listens on.
SocketAddress closedPort() {
    // The socket closes as the function returns, so the port it was given has no listener
    // afterwards.
    QUdpSocket socket;
    socket.bind(QHostAddress::LocalHost, 0);
    return {QHostAddress(QHostAddress::LocalHost), socket.localPort()};
}

}  // namespace

Q_DECLARE_METATYPE(FakeDnsServer::Reply)

// The state shown in the tray: the text rules, the probes against stand-in servers, and the source that
// runs them off the GUI thread.
class ProtectionStateTest : public QObject {
    Q_OBJECT

private:
    // One temporary directory shared by every test function, and writeFile overwrites files of the
    // same name in it.
    QTemporaryDir dir_;

    // Returns the written file's path, or an empty string if opening fails or fewer bytes are
    // written. With executable set, only the owner gets read, write and execute.
    QString writeFile(const QString& name, const QByteArray& bytes, bool executable = false) {
        QFile file(dir_.filePath(name));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            return {};
        file.close();
        if (executable) file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return file.fileName();
    }

    // The given address is the first listen entry and [::1]:53 the second. firstListenAddress
    // takes only the first, so probes aim at the given address.
    QString statusFileListening(const SocketAddress& address) {
        return writeFile(
            QStringLiteral("status.json"),
            QStringLiteral("{\"version\": 1, \"pid\": 1, \"listen\": [\"%1:%2\", \"[::1]:53\"], "
                           "\"canary\": \"use-application-dns.net\", \"entries\": 3, \"lists\": []}")
                .arg(address.address.toString())
                .arg(address.port)
                .toUtf8());
    }

    // A shell script that hands output to printf inside single quotes, then exits with status.
    // Escapes such as \n in output become newlines through printf, and output must not contain a
    // single quote.
    QString systemctlSaying(const QByteArray& output, int status = 0) {
        return writeFile(QStringLiteral("systemctl"),
                         "#!/bin/sh\nprintf '" + output + "'\nexit " + QByteArray::number(status) + "\n",
                         true);
    }

private slots:
    // Only a numeric address with a port from 1 to 65535 parses. IPv6 needs brackets, so "::1:53"
    // is refused rather than split, and host names are refused as well.
    void socketAddress_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<SocketAddress>>("address");
        QTest::newRow("IPv4") << "127.0.0.1:53"
                              << std::optional<SocketAddress>(
                                     {QHostAddress(QStringLiteral("127.0.0.1")), 53});
        QTest::newRow("IPv6 in brackets")
            << "[::1]:5353" << std::optional<SocketAddress>({QHostAddress(QStringLiteral("::1")), 5353});
        QTest::newRow("IPv6 without brackets") << "::1:53" << std::optional<SocketAddress>();
        QTest::newRow("no port") << "127.0.0.1" << std::optional<SocketAddress>();
        QTest::newRow("port zero") << "127.0.0.1:0" << std::optional<SocketAddress>();
        QTest::newRow("port too large") << "127.0.0.1:65536" << std::optional<SocketAddress>();
        QTest::newRow("host name") << "localhost:53" << std::optional<SocketAddress>();
    }

    void socketAddress() {
        QFETCH(QString, text);
        QFETCH(std::optional<SocketAddress>, address);
        QCOMPARE(parseSocketAddress(text), address);
    }

    // Only the first listen entry is taken. An empty list, text that is not JSON or a non-string
    // entry gives no address.
    void statusFileListen_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<std::optional<SocketAddress>>("address");
        QTest::newRow("first of two")
            << QByteArray(R"({"version":1,"listen":["127.0.0.2:5300","[::1]:53"]})")
            << std::optional<SocketAddress>({QHostAddress(QStringLiteral("127.0.0.2")), 5300});
        QTest::newRow("empty list") << QByteArray(R"({"version":1,"listen":[]})")
                                    << std::optional<SocketAddress>();
        QTest::newRow("not JSON") << QByteArray("listen=127.0.0.1:53") << std::optional<SocketAddress>();
        QTest::newRow("number instead of text")
            << QByteArray(R"({"listen":[53]})") << std::optional<SocketAddress>();
    }

    void statusFileListen() {
        QFETCH(QByteArray, json);
        QFETCH(std::optional<SocketAddress>, address);
        QCOMPARE(firstListenAddress(json), address);
    }

    // Key order does not matter, and an empty UnitFileState is kept as an empty string rather than
    // rejected. Empty output gives no state.
    void unitState_data() {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<std::optional<UnitState>>("state");
        QTest::newRow("running") << QByteArray("UnitFileState=enabled\nActiveState=active\n")
                                 << std::optional<UnitState>({"enabled", "active"});
        QTest::newRow("other order") << QByteArray("ActiveState=failed\nUnitFileState=enabled\n")
                                     << std::optional<UnitState>({"enabled", "failed"});
        QTest::newRow("not installed") << QByteArray("UnitFileState=\nActiveState=inactive\n")
                                       << std::optional<UnitState>({"", "inactive"});
        QTest::newRow("nothing") << QByteArray("") << std::optional<UnitState>();
    }

    void unitState() {
        QFETCH(QByteArray, output);
        QFETCH(std::optional<UnitState>, state);
        QCOMPARE(parseUnitState(output), state);
    }

    // A refusal needs all three of the response bit, the matching ID and rcode 3; each other row
    // breaks exactly one of them.
    void canaryReply_data() {
        QTest::addColumn<int>("rcode");
        QTest::addColumn<bool>("response");
        QTest::addColumn<int>("idDelta");
        QTest::addColumn<bool>("refusal");
        QTest::newRow("NXDOMAIN") << 3 << true << 0 << true;
        QTest::newRow("NOERROR") << 0 << true << 0 << false;
        QTest::newRow("SERVFAIL") << 2 << true << 0 << false;
        QTest::newRow("other id") << 3 << true << 1 << false;
        QTest::newRow("a query, not a reply") << 3 << false << 0 << false;
    }

    void canaryReply() {
        QFETCH(int, rcode);
        QFETCH(bool, response);
        QFETCH(int, idDelta);
        QFETCH(bool, refusal);
        const quint16 id = 0xbeef;
        QByteArray reply = canaryQuery(id);
        QCOMPARE(reply.size(), 12 + 25 + 4);  // header, the name's wire form, type and class
        // Adding idDelta to byte 1 changes the ID's low byte, so with delta 1, 0xbeef becomes
        // 0xbef0.
        reply[1] = static_cast<char>(reply[1] + idDelta);
        if (response) reply[2] = static_cast<char>(reply[2] | 0x80);
        // Overwrites all of byte 3, so here the rcode is the whole byte.
        reply[3] = static_cast<char>(rcode);
        QCOMPARE(isCanaryRefusal(reply, id), refusal);
        // Eleven bytes is one short of the header, so even an otherwise valid refusal is rejected.
        QVERIFY(!isCanaryRefusal(reply.left(11), id));
    }

    // Per the expected values, whenever the proxy check fails the redirect result is unknown. A
    // proxy that answers noError or with another ID fails just like a silent one.
    void probes_data() {
        QTest::addColumn<FakeDnsServer::Reply>("proxyReply");
        QTest::addColumn<bool>("redirectAnswers");
        QTest::addColumn<Check>("proxy");
        QTest::addColumn<Check>("redirect");
        QTest::newRow("both answer") << FakeDnsServer::Reply::refusal << true << Check::passed
                                     << Check::passed;
        QTest::newRow("redirect missing")
            << FakeDnsServer::Reply::refusal << false << Check::passed << Check::failed;
        QTest::newRow("proxy silent")
            << FakeDnsServer::Reply::silence << true << Check::failed << Check::unknown;
        QTest::newRow("something else answers")
            << FakeDnsServer::Reply::noError << true << Check::failed << Check::unknown;
        QTest::newRow("reply to another query")
            << FakeDnsServer::Reply::otherId << true << Check::failed << Check::unknown;
    }

    void probes() {
        QFETCH(FakeDnsServer::Reply, proxyReply);
        QFETCH(bool, redirectAnswers);
        QFETCH(Check, proxy);
        QFETCH(Check, redirect);
        FakeDnsServer proxyServer(proxyReply);
        FakeDnsServer redirectServer(FakeDnsServer::Reply::refusal);

        ProbeSettings settings;
        settings.statusFile = statusFileListening(proxyServer.address());
        // With systemctl replaced by the script, every row reports the unit as enabled and active.
        settings.systemctl = systemctlSaying("UnitFileState=enabled\\nActiveState=active\\n");
        settings.unit = QStringLiteral("com.tarnwick.hushgate.proxy.service");
        // The status file names the proxy server, so defaultListen points at a closed port where a
        // wrong fallback would find no answer.
        settings.defaultListen = closedPort();
        settings.redirectProbe = redirectAnswers ? redirectServer.address() : closedPort();
        // 300 ms bounds each wait for a reply, which keeps the silent and closed-port rows short.
        settings.timeout = 300ms;

        LinuxProtectionStateSource source(settings);
        QSignalSpy changed(&source, &ProtectionStateSource::stateChanged);
        source.refresh();
        source.refresh();  // while one runs, no second one starts
        // Exactly one stateChanged within 5 s. The check on proxyServer.queries then confirms that
        // the second refresh sent no query of its own.
        QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 1, 5000);
        QCOMPARE(source.state().proxyAnswering, proxy);
        QCOMPARE(source.state().redirectLoaded, redirect);
        QCOMPARE(source.state().unit, std::optional<UnitState>({"enabled", "active"}));
        QCOMPARE(proxyServer.queries, 1);

        // The same answers again: nothing to announce.
        source.refresh();
        // 800 ms leaves room for the repeated probe to finish, and since its outcome matches,
        // stateChanged must stay at one.
        QTest::qWait(800);
        QCOMPARE(changed.size(), 1);
    }

    // With no status file, the probe falls back to defaultListen, which here points at a refusing
    // server. The script prints nothing and exits with 1, so no unit state is known.
    void missingStatusFileProbesTheDefaultAddress() {
        FakeDnsServer proxyServer(FakeDnsServer::Reply::refusal);
        ProbeSettings settings;
        settings.statusFile = dir_.filePath(QStringLiteral("no-such-status.json"));
        settings.systemctl = systemctlSaying("", 1);
        settings.defaultListen = proxyServer.address();
        settings.redirectProbe = closedPort();
        settings.timeout = 300ms;
        // The stand-in answers from this thread's event loop, so the probe runs on another.
        QFuture<ProtectionState> probe = QtConcurrent::run([settings] { return probeProtection(settings); });
        // Polls while running this thread's event loop, which is what lets proxyServer answer the
        // probe on the other thread.
        QTRY_VERIFY_WITH_TIMEOUT(probe.isFinished(), 5000);
        const ProtectionState state = probe.result();
        QCOMPARE(state.proxyAnswering, Check::passed);
        QCOMPARE(state.redirectLoaded, Check::failed);
        QCOMPARE(state.unit, std::optional<UnitState>());  // systemctl failed: nothing known
    }

    // Environment variables move the runtime directory and the systemctl path only when
    // hushgate::paths::testSeams is set. Both variables are unset before plain is read and before
    // any check, so plain shows the installed defaults and a failure cannot leak them into later
    // tests.
    void installedSettingsHonourTheSeamsOnlyInTestBuilds() {
        qputenv("HUSHGATE_RUNTIME_DIR", QFile::encodeName(dir_.path()));
        qputenv("HUSHGATE_SYSTEMCTL", "/bin/false");
        const ProbeSettings settings = ProbeSettings::installed();
        qunsetenv("HUSHGATE_RUNTIME_DIR");
        qunsetenv("HUSHGATE_SYSTEMCTL");
        const ProbeSettings plain = ProbeSettings::installed();
        QCOMPARE(plain.statusFile, QStringLiteral("/run/hushgate/status.json"));
        QCOMPARE(plain.systemctl, QStringLiteral("/usr/bin/systemctl"));
        QCOMPARE(plain.redirectProbe, SocketAddress({QHostAddress(QStringLiteral("127.0.0.153")), 53}));
        QCOMPARE(plain.defaultListen, SocketAddress({QHostAddress(QStringLiteral("127.0.0.1")), 53}));
        if (hushgate::paths::testSeams) {
            QCOMPARE(settings.statusFile, dir_.filePath(QStringLiteral("status.json")));
            QCOMPARE(settings.systemctl, QStringLiteral("/bin/false"));
        } else {
            QCOMPARE(settings.statusFile, plain.statusFile);
            QCOMPARE(settings.systemctl, plain.systemctl);
        }
    }
};

HUSHGATE_UI_TEST_MAIN(ProtectionStateTest)
#include "tst_ProtectionState.moc"
