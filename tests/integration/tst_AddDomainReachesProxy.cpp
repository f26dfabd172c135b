// A domain added in the tray window is blocked by a running proxy at once: the form appends it to the
// blocklist file and posts the reload, and the proxy's next answer for it is 0.0.0.0.
#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <cstdint>
#include <optional>
#include <string>

#include "AddDomainView.h"
#include "AppDelegate.h"
#include "DNSProfileService.h"
#include "DataStoreManager.h"
#include "DnsClient.h"
#include "FakeResolver.h"
#include "ProxyProcess.h"
#include "TestFiles.h"
#include "UiTestSupport.h"

using namespace hushgate::test;

namespace {

constexpr std::uint16_t typeA = 1;

// The first answer's address of an A reply, or nothing when the reply has no answer.
std::optional<std::string> firstAddress(const Bytes& reply) {
    if (reply.size() < 16 || (reply[6] == 0 && reply[7] == 0)) return std::nullopt;
    const std::size_t size = reply.size();
    return std::to_string(reply[size - 4]) + '.' + std::to_string(reply[size - 3]) + '.' +
           std::to_string(reply[size - 2]) + '.' + std::to_string(reply[size - 1]);
}

}  // namespace

class AddDomainReachesProxy : public QObject {
    Q_OBJECT
private slots:
    void addedDomainIsBlockedAtOnce() {
        UiServices services;
        services.dns().writeBlocklist({QStringLiteral("listed.test")});

        FakeResolver upstream;
        const std::uint16_t port = freeLoopbackPort();
        ProxyProcess proxy({"--listen", "127.0.0.1:" + std::to_string(port), "--upstream",
                            "127.0.0.1:" + std::to_string(upstream.port()), "--blocklist",
                            services.blocklistPath().toStdString(), "--notify-socket",
                            (services.folder() + "/notify.sock").toStdString(), "--threads", "1"});
        QVERIFY(proxy.waitForReady());
        const LoopbackAddress server{"127.0.0.1", port};
        const auto addressOf = [&](const std::string& name) -> std::optional<std::string> {
            const std::optional<Bytes> reply = exchangeUdp(server, makeQuery(0x4242, name, typeA));
            return reply ? firstAddress(*reply) : std::nullopt;
        };
        QCOMPARE(addressOf("listed.test"), std::optional<std::string>("0.0.0.0"));
        QCOMPARE(addressOf("www.shop.test"), std::optional<std::string>("192.0.2.1"));

        AddDomainView view(services.store().mainContext(), services.hosts(), services.dns());
        QTest::keyClicks(view.field(), QStringLiteral("  HTTPS://WWW.Shop.Test/cart"));
        QTest::keyClick(view.field(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(view.showSuccess(), 10000);

        // The post and the reload run while this test waits; the next answers follow the new list.
        QTRY_COMPARE_WITH_TIMEOUT(addressOf("www.shop.test"), std::optional<std::string>("0.0.0.0"), 5000);
        QCOMPARE(addressOf("shop.test"), std::optional<std::string>("0.0.0.0"));
        QCOMPARE(addressOf("listed.test"), std::optional<std::string>("0.0.0.0"));
        QCOMPARE(addressOf("other.test"), std::optional<std::string>("192.0.2.1"));
    }
};

HUSHGATE_UI_TEST_MAIN(AddDomainReachesProxy)
#include "tst_AddDomainReachesProxy.moc"
