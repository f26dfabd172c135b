/*
 * Tests SingleInstance. A first copy listens on a local socket name, and a later launch's handOff
 * sends a request with an optional activation token and returns whether a running copy received
 * it. The receiving copy emits activationRequested with that token. Names live under a temporary
 * directory, so the tests never reach another running copy. Later launches run on another thread
 * because the listening copy accepts connections only through this thread's event loop, which the
 * QTRY_ macros keep running.
 */
#include "SingleInstance.h"
#include "UiTestSupport.h"

#include <QApplication>
#include <QFile>
#include <QLocalServer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent/QtConcurrentRun>

#include <optional>

// Lets the requestText table carry an optional token column.
Q_DECLARE_METATYPE(std::optional<QByteArray>)

// One copy per session: a later launch hands its request to the running copy and goes.
class SingleInstanceTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;

    // An absolute path inside the temporary directory, used as the local server name.
    QString serverName(const char* name) const { return dir_.filePath(QLatin1String(name)); }

    // A later launch, from another thread as from another process: the running copy answers from this
    // thread's event loop.
    static QFuture<bool> launchAgain(const QString& name, const QByteArray& token) {
        return QtConcurrent::run([name, token] { return SingleInstance(name).handOff(token); });
    }

private slots:
    void secondLaunchReachesTheFirst_data() {
        QTest::addColumn<QByteArray>("token");
        QTest::newRow("from a terminal: no token") << QByteArray();
        QTest::newRow("from a launcher: its activation token")
            << QByteArray("gnome-shell/Hushgate/1234-0-host_TIME42");
    }

    void secondLaunchReachesTheFirst() {
        QFETCH(QByteArray, token);
        SingleInstance first(serverName("instance"));
        // With nobody listening, handOff returns false within the 200 ms given. Tests call it
        // before listen, as a launch that finds no running copy would.
        QVERIFY(!first.handOff({}, std::chrono::milliseconds(200)));  // nobody runs yet
        QVERIFY(first.listen());
        QSignalSpy requests(&first, &SingleInstance::activationRequested);

        QFuture<bool> second = launchAgain(first.serverName(), token);
        QTRY_COMPARE(requests.size(), 1);
        // The token arrives unchanged, including the empty one of a terminal launch.
        QCOMPARE(requests[0][0].toByteArray(), token);
        QTRY_VERIFY(second.isFinished());
        QVERIFY(second.result());
    }

    void socketLeftByACrashedCopyIsTakenOver() {
        const QString name = serverName("stale");
        {
            // A socket file that nothing listens on any more.
            QLocalServer crashed;
            crashed.setSocketOptions(QLocalServer::UserAccessOption);
            QVERIFY(crashed.listen(name));
            // Closing removes the file; put a plain one in its place as a crash would leave it.
        }
        // An ordinary empty file now sits at the socket path, and listen must replace it rather
        // than fail.
        QFile leftover(name);
        QVERIFY(leftover.open(QIODevice::WriteOnly));
        leftover.close();

        SingleInstance next(name);
        // A file with no listener behind it counts as nobody running.
        QVERIFY(!next.handOff({}, std::chrono::milliseconds(200)));
        QVERIFY(next.listen());
        QSignalSpy requests(&next, &SingleInstance::activationRequested);
        QFuture<bool> later = launchAgain(name, {});
        QTRY_COMPARE(requests.size(), 1);
        QTRY_VERIFY(later.isFinished());
        QVERIFY(later.result());
    }

    void defaultNameIsPrivateToUserAndSession() {
        const QString name = SingleInstance::defaultServerName();
        QVERIFY2(name.startsWith(QLatin1Char('/')), qPrintable(name));
        // The user id between dots in the name keeps the copies of different users apart.
        QVERIFY(name.contains(QStringLiteral(".%1.").arg(::getuid())));
        // Unix socket paths are limited to 107 bytes.
        QVERIFY(QFile::encodeName(name).size() < 108);
        // Different Wayland display names must give different server names, and a value containing
        // .. must not carry it into the path.
        qputenv("WAYLAND_DISPLAY", "wayland-1");
        const QString one = SingleInstance::defaultServerName();
        qputenv("WAYLAND_DISPLAY", "../wayland-2");
        const QString two = SingleInstance::defaultServerName();
        qunsetenv("WAYLAND_DISPLAY");
        QVERIFY(one != two);
        QVERIFY(!two.contains(QStringLiteral("..")));
    }

    // A request is the word show, optionally one space and a token, then a newline. A missing
    // newline, another word, a control character, two spaces or a 600-byte token is refused. A
    // refusal gives no value, while a plain show gives an empty token.
    void requestText_data() {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<std::optional<QByteArray>>("token");
        QTest::newRow("plain") << QByteArray("show\n") << std::optional<QByteArray>(QByteArray());
        QTest::newRow("with token") << QByteArray("show abc_1-2\n") << std::optional<QByteArray>("abc_1-2");
        QTest::newRow("no line end") << QByteArray("show") << std::optional<QByteArray>();
        QTest::newRow("other word") << QByteArray("quit\n") << std::optional<QByteArray>();
        QTest::newRow("control character in token")
            << QByteArray("show a\x01z\n") << std::optional<QByteArray>();
        QTest::newRow("two spaces") << QByteArray("show  a\n") << std::optional<QByteArray>();
        QTest::newRow("token too long")
            << QByteArray("show " + QByteArray(600, 'a') + "\n") << std::optional<QByteArray>();
    }

    void requestText() {
        QFETCH(QByteArray, message);
        QFETCH(std::optional<QByteArray>, token);
        QCOMPARE(SingleInstanceMessage::parseRequest(message), token);
        // For each accepted message, request rebuilds exactly the same bytes, so the two functions
        // round-trip.
        if (token) QCOMPARE(SingleInstanceMessage::request(*token), message);
    }
};

HUSHGATE_UI_TEST_MAIN(SingleInstanceTest)
#include "tst_SingleInstance.moc"
