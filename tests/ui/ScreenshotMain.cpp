// Renders the window in the states reviewers look at, offscreen, into PNG files:
//   hushgate-screenshots OUTPUT_FOLDER
// Every service works in a temporary folder; the elevation program is a stand-in that refuses, so
// nothing asks for a password and the hosts error state is real.

#include "AddDomainView.h"
#include "BlockedDomain.h"
#include "DataStoreManager.h"
#include "HostsFileService.h"
#include "MenuBarContentView.h"
#include "UiTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPalette>
#include <QSettings>
#include <QTest>
#include <QTextStream>

#include <cstdio>
#include <functional>

namespace {

// Long enough for a 0.2-second fade to finish, short of the success line's half second.
constexpr int kSettleMilliseconds = 300;

bool shoot(const QString& folder, const QString& name, const std::function<void(UiServices&)>& prepare,
           const std::function<void(MenuBarContentView&)>& act = {}) {
    UiServices services;
    prepare(services);
    MenuBarContentView view(services.store().mainContext(), services.hosts(), services.dns());
    view.show();
    if (!QTest::qWaitForWindowExposed(&view)) return false;
    if (act) act(view);
    QTest::qWait(kSettleMilliseconds);
    const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
    if (!view.grab().save(path)) {
        std::fprintf(stderr, "hushgate-screenshots: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

// A dark desktop palette, as a dark theme would set it.
QPalette darkPalette() {
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(40, 40, 42));
    palette.setColor(QPalette::WindowText, QColor(235, 235, 235));
    palette.setColor(QPalette::Base, QColor(28, 28, 30));
    palette.setColor(QPalette::Text, QColor(235, 235, 235));
    palette.setColor(QPalette::Button, QColor(52, 52, 55));
    palette.setColor(QPalette::ButtonText, QColor(235, 235, 235));
    palette.setColor(QPalette::PlaceholderText, QColor(140, 140, 140));
    palette.setColor(QPalette::Highlight, QColor(10, 132, 255));
    return palette;
}

void type(MenuBarContentView& view, const QString& text) {
    QLineEdit* field = view.addDomainView()->field();
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
}

// An elevation program that behaves like a dismissed password dialog.
QString writeRefusingElevation(const QString& folder) {
    const QString path = QDir(folder).filePath(QStringLiteral("refuse-elevation"));
    QFile script(path);
    if (script.open(QIODevice::WriteOnly)) {
        script.write(
            "#!/bin/sh\necho 'Error executing command as another user: Request dismissed' >&2\nexit 126\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    return path;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: hushgate-screenshots OUTPUT_FOLDER\n");
        return 2;
    }
    const QString folder = QFile::decodeName(argv[1]);
    IsolatedEnvironment environment;
    QCoreApplication::setOrganizationName(QStringLiteral("tarnwick"));
    QCoreApplication::setApplicationName(QStringLiteral("Hushgate"));
    QApplication application(argc, argv);
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "hushgate-screenshots: cannot create %s\n", qPrintable(folder));
        return 1;
    }
    const QString refuse = writeRefusingElevation(environment.path());

    bool ok = true;
    ok &= shoot(folder, QStringLiteral("1-empty"), [](UiServices&) {});
    const auto tenRecords = [](UiServices& services) {
        const QStringList names{QStringLiteral("gambling-example.test"),
                                QStringLiteral("an-extraordinarily-long-subdomain-name-that-never-ends."
                                               "media-cdn.streaming-example.test"),
                                QStringLiteral("chat.example.test"),
                                QStringLiteral("bücher.test"),
                                QStringLiteral("games.example.test"),
                                QStringLiteral("video.example.test"),
                                QStringLiteral("forum.example.test"),
                                QStringLiteral("shop.test"),
                                QStringLiteral("news.example.test"),
                                QStringLiteral("social.example.test")};
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (qsizetype i = 0; i < names.size(); ++i) {
            services.addStored(names[i], now.addSecs(-60 * i), i == 4);
        }
    };
    ok &= shoot(folder, QStringLiteral("2-ten-records"), tenRecords);
    ok &= shoot(
        folder, QStringLiteral("3-already-blocked"),
        [](UiServices& services) { services.addStored(QStringLiteral("shop.test")); },
        [](MenuBarContentView& view) { type(view, QStringLiteral("https://www.Shop.test/cart")); });
    ok &= shoot(
        folder, QStringLiteral("4-success"),
        [](UiServices& services) { services.addStored(QStringLiteral("shop.test")); },
        [](MenuBarContentView& view) { type(view, QStringLiteral("games.example.test")); });
    ok &= shoot(
        folder, QStringLiteral("5-hosts-error"),
        [&refuse](UiServices& services) {
            qputenv("HUSHGATE_ELEVATE", QFile::encodeName(refuse));
            bool done = false;
            services.hosts().applyBlockedDomains({QStringLiteral("shop.test")}, [&done] { done = true; });
            if (!QTest::qWaitFor([&done] { return done; }, 10000))
                std::fprintf(stderr, "hosts update hangs\n");
        },
        [](MenuBarContentView& view) { type(view, QStringLiteral("games.example.test")); });

    ok &= shoot(
        folder, QStringLiteral("6-save-failed"),
        [](UiServices& services) { services.refuseSaves(QStringLiteral("database or disk is full")); },
        [](MenuBarContentView& view) { type(view, QStringLiteral("games.example.test")); });

    const QPalette light = QApplication::palette();
    QApplication::setPalette(darkPalette());
    ok &= shoot(folder, QStringLiteral("7-dark-ten-records"), tenRecords);
    ok &= shoot(
        folder, QStringLiteral("8-dark-already-blocked"),
        [](UiServices& services) { services.addStored(QStringLiteral("shop.test")); },
        [](MenuBarContentView& view) { type(view, QStringLiteral("shop.test")); });
    QApplication::setPalette(light);

    QTextStream(stdout) << QDir(folder).absolutePath() << '\n';
    return ok ? 0 : 1;
}
