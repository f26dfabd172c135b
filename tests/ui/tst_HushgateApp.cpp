/*
 * Tests the application shell, built from a UiServices and a FakeProtectionStateSource, together
 * with the pure rules the shell uses: popupPosition places the popup, trayClickAction decides what
 * a tray click does, and TrayIconArt::panelIsDark chooses the icon's colours. makeApp builds the
 * app, replaces the tray check with a fixed answer and hides the window, so each test starts with
 * the window closed and chooses whether a tray exists. The other tests open the window with and
 * without a tray, drive the tray click and the context menu, and check that hiding clears the
 * form's messages. They also publish protection states and check the header's title, the warning
 * line, the tooltip and the screen-reader announcement.
 */
#include <hushgate/HushgatePaths.h>

#include "Accessibility.h"
#include "AddDomainView.h"
#include "AppDelegate.h"
#include "HushgateApp.h"
#include "MenuBarContentView.h"
#include "PopupPlacement.h"
#include "StatusHeaderView.h"
#include "ThemedLabel.h"
#include "TrayClickRule.h"
#include "TrayIconArt.h"
#include "UiTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>

#include <memory>

// Registered so that QTest data columns and QFETCH can carry these types.
Q_DECLARE_METATYPE(TrayClickAction)
Q_DECLARE_METATYPE(std::optional<qint64>)
Q_DECLARE_METATYPE(ProtectionState)

namespace {

using Check = ProtectionState::Check;

// Builds a state from its two checks and, when given, the unit's state; leaving unit out keeps it
// empty.
ProtectionState stateOf(Check proxy, Check redirect, std::optional<ProxyUnitState> unit = std::nullopt) {
    ProtectionState state;
    state.proxyAnswering = proxy;
    state.redirectLoaded = redirect;
    state.unit = std::move(unit);
    return state;
}

}  // namespace

// The application shell: where the window goes, how it opens with and without a tray, the tray's menu
// and icon, and what it says about protection.
class HushgateAppTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<UiServices> services_;
    // Refers to the fake that app_ owns, so it is usable only while app_ lives.
    FakeProtectionStateSource* protection_ = nullptr;
    std::unique_ptr<HushgateApp> app_;

    void makeApp(bool trayAvailable) {
        auto protection = std::make_unique<FakeProtectionStateSource>();
        // The pointer is kept before ownership moves into the app, so tests can publish states and
        // read the refresh count.
        protection_ = protection.get();
        app_ =
            std::make_unique<HushgateApp>(services_->delegate(), services_->store(), std::move(protection));
        // Replaces the real tray check. The app asks again at each opening, as
        // popupOrWindowDecidedAtEachOpening shows.
        app_->setTrayAvailability([trayAvailable] { return trayAvailable; });
        // The window may be shown on construction; hiding it gives every test a closed window to
        // start from.
        if (app_->window().isVisible()) app_->window().hide();
    }

private slots:
    // The app itself is built per test, by makeApp or locally, because tests need different tray
    // answers or protection sources.
    void init() { services_ = std::make_unique<UiServices>(); }

    void cleanup() {
        // The app goes first, because it was built from the services' delegate and store.
        app_.reset();
        services_.reset();
    }

    void popupPlacement_data() {
        QTest::addColumn<QRect>("anchor");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("expected");
        // For the centred row: with QRect's inclusive right edge, the icon's middle is (900 + 921)
        // / 2 = 910, and 910 − 340 / 2 = 740. The y of 30 is the top of the area below the panel.
        const QSize window(340, 400);
        // Screen 1920 x 1080 with a 30-pixel panel at the top (or at the bottom).
        QTest::newRow("centred under the icon and the panel")
            << QRect(900, 4, 22, 22) << window << QPoint(740, 30);
        // Centring would push the right edge past 1920, so x is held at 1920 − 340 = 1580; on the
        // left, x is held at 0.
        QTest::newRow("right edge keeps it on screen")
            << QRect(1890, 4, 22, 22) << window << QPoint(1580, 30);
        QTest::newRow("left edge keeps it on screen") << QRect(2, 4, 22, 22) << window << QPoint(0, 30);
        // With the panel at the bottom, the window ends at the bottom of the free area: 1050 − 400
        // = 650.
        QTest::newRow("panel at the bottom: above the icon")
            << QRect(1800, 1054, 22, 22) << window << QPoint(1580, 650);
        // A height of 2000 can't fit in 1050, so the top is kept at 30 rather than moving up off
        // the screen.
        QTest::newRow("taller than the screen: top stays visible")
            << QRect(900, 4, 22, 22) << QSize(340, 2000) << QPoint(740, 30);
    }

    void popupPlacement() {
        QFETCH(QRect, anchor);
        QFETCH(QSize, size);
        QFETCH(QPoint, expected);
        // A top below half of 1080 means the panel is at the bottom, and the free area then runs
        // from 0 to 1050; otherwise it runs from 30 to 1080.
        const bool panelAtBottom = anchor.top() > 540;
        const QRect available = panelAtBottom ? QRect(0, 0, 1920, 1050) : QRect(0, 30, 1920, 1050);
        QCOMPARE(popupPosition(anchor, size, available), expected);
    }

    void trayClickRule_data() {
        QTest::addColumn<bool>("visible");
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("popup");
        QTest::addColumn<std::optional<qint64>>("sinceHidden");
        QTest::addColumn<TrayClickAction>("action");
        // No value here means the window has not been hidden.
        const std::optional<qint64> never;
        QTest::newRow("active window: hide") << true << true << false << never << TrayClickAction::hide;
        QTest::newRow("active popup: hide") << true << true << true << never << TrayClickAction::hide;
        QTest::newRow("window under others: raise")
            << true << false << false << never << TrayClickAction::raise;
        QTest::newRow("popup not active: raise") << true << false << true << never << TrayClickAction::raise;
        QTest::newRow("closed window: open") << false << false << false << never << TrayClickAction::open;
        QTest::newRow("window closed just now: open")
            << false << false << false << std::optional<qint64>(10) << TrayClickAction::open;
        // A popup closed 10 ms before must not reopen on the same click. An ordinary window in the
        // row above has no such guard.
        QTest::newRow("popup closed by this click's press: stay closed")
            << false << false << true << std::optional<qint64>(10) << TrayClickAction::ignore;
        // At exactly reopenGuardMs the guard has run out, so the boundary value already opens.
        QTest::newRow("popup closed a while ago: open")
            << false << false << true << std::optional<qint64>(reopenGuardMs) << TrayClickAction::open;
    }

    void trayClickRule() {
        QFETCH(bool, visible);
        QFETCH(bool, active);
        QFETCH(bool, popup);
        QFETCH(std::optional<qint64>, sinceHidden);
        QFETCH(TrayClickAction, action);
        QCOMPARE(trayClickAction(visible, active, popup, sinceHidden), action);
    }

    void panelTheme_data() {
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<QColor>("window");
        QTest::addColumn<bool>("dark");
        const QColor light(239, 239, 239);
        const QColor dark(40, 40, 42);
        // GNOME rows give dark even with a light palette, so the desktop name decides there;
        // Plasma and an unknown desktop go by the window colour.
        QTest::newRow("GNOME: its top bar is dark in either style") << "GNOME" << light << true;
        QTest::newRow("Ubuntu's GNOME") << "ubuntu:GNOME" << light << true;
        QTest::newRow("Plasma, light scheme") << "KDE" << light << false;
        QTest::newRow("Plasma, dark scheme") << "KDE" << dark << true;
        QTest::newRow("unknown desktop follows the palette") << "" << dark << true;
    }

    void panelTheme() {
        QFETCH(QString, desktop);
        QFETCH(QColor, window);
        QFETCH(bool, dark);
        QPalette palette;
        palette.setColor(QPalette::Window, window);
        QCOMPARE(TrayIconArt::panelIsDark(desktop, palette), dark);
    }

    void trayIconFollowsPaletteChanges() {
        const QByteArray desktop = qgetenv("XDG_CURRENT_DESKTOP");
        // Plasma is used because its answer follows the palette; under GNOME the answer would not
        // change.
        qputenv("XDG_CURRENT_DESKTOP", "KDE");
        makeApp(true);
        const QPalette original = QApplication::palette();
        const QImage before = app_->trayIcon().icon().pixmap(22).toImage();
        QPalette dark = original;
        dark.setColor(QPalette::Window, QColor(30, 30, 30));
        QApplication::setPalette(dark);
        const QImage after = app_->trayIcon().icon().pixmap(22).toImage();
        // The palette and the desktop variable are put back before the check, so a failure doesn't
        // leave them changed.
        QApplication::setPalette(original);
        qputenv("XDG_CURRENT_DESKTOP", desktop);
        // Checks only that the picture changed, not which colours it uses.
        QVERIFY(after != before);
    }

    void noTrayOpensOrdinaryWindowAndLaunchesOnceLoopRuns() {
        // Asserted first, because the rest relies on the real tray check answering no.
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
        HushgateApp app(services_->delegate(), services_->store(),
                        std::make_unique<FakeProtectionStateSource>());
        // The launch sequence waits for the event loop.
        QVERIFY(!services_->blocklistBytes());

        MenuBarContentView& window = app.window();
        QVERIFY(!app.usesPopup());
        QVERIFY(window.isVisible());
        QCOMPARE(window.windowType(), Qt::Window);
        QCOMPARE(window.windowTitle(), QStringLiteral("Hushgate"));
        QCOMPARE(window.width(), MenuBarContentView::fixedWidth);
        QVERIFY(!window.windowIcon().isNull());
        QCOMPARE(app.trayIcon().toolTip(), QStringLiteral("Hushgate"));

        // The launch writes the built-in list (the store is empty) to the blocklist file.
        QTRY_VERIFY_WITH_TIMEOUT(services_->blocklistBytes().has_value(), 10000);
        QVERIFY(!services_->blocklistBytes()->isEmpty());

        // Closing the window leaves a way back: a later launch brings it forward.
        window.close();
        app.bringForward(QByteArray());
        QVERIFY(window.isVisible());
    }

    void popupOrWindowDecidedAtEachOpening() {
        bool tray = false;
        makeApp(false);
        // Captures tray by reference, so changing it between openings changes the next answer.
        app_->setTrayAvailability([&tray] { return tray; });
        // Opens the window, reads the type the app chose, then hides it so the next opening starts
        // from closed.
        const auto openAndType = [this] {
            app_->openWindow();
            const Qt::WindowType type = app_->window().windowType();
            app_->window().hide();
            return type;
        };
        QCOMPARE(openAndType(), Qt::Window);
        tray = true;  // a panel came up after the program started
        QCOMPARE(openAndType(), Qt::Popup);
        QVERIFY(app_->usesPopup());
        tray = false;  // and went away again
        QCOMPARE(openAndType(), Qt::Window);
        QVERIFY(!app_->usesPopup());
    }

    void trayClickRaisesOrHides() {
        makeApp(false);
        app_->openWindow();
        MenuBarContentView& window = app_->window();
        // Activation arrives asynchronously, so the test waits for it before each step whose
        // outcome depends on it.
        QVERIFY(QTest::qWaitForWindowActive(&window));

        // Buried under another window: the click brings it up instead of hiding it.
        QWidget other;
        other.setWindowTitle(QStringLiteral("another program"));
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        QVERIFY(!window.isActiveWindow());
        // Emitting activated with Trigger is how the app receives a left click on the icon.
        emit app_->trayIcon().activated(QSystemTrayIcon::Trigger);
        QVERIFY(window.isVisible());
        QVERIFY(QTest::qWaitForWindowActive(&window));

        // Active: the click hides it; the next one opens it again.
        emit app_->trayIcon().activated(QSystemTrayIcon::Trigger);
        QVERIFY(!window.isVisible());
        // An ordinary window has no reopen guard, so a click right after hiding opens it again.
        emit app_->trayIcon().activated(QSystemTrayIcon::Trigger);
        QVERIFY(window.isVisible());
    }

    void contextMenuOpensAndQuits() {
        makeApp(true);
        QMenu& menu = app_->trayMenu();
        // The menu the app builds is the same object attached to the icon.
        QCOMPARE(app_->trayIcon().contextMenu(), &menu);
        const QList<QAction*> actions = menu.actions();
        QCOMPARE(actions.size(), 3);
        QCOMPARE(actions[0]->text(), QStringLiteral("Open Hushgate"));
        QVERIFY(actions[1]->isSeparator());
        QCOMPARE(actions[2]->text(), QStringLiteral("Quit Hushgate"));

        QVERIFY(!app_->window().isVisible());
        // Read before opening, so the check below counts only the refreshes caused by this
        // opening.
        const int refreshes = protection_->refreshes;
        actions[0]->trigger();
        QVERIFY(app_->window().isVisible());
        // Opening the window checks protection again.
        QVERIFY(protection_->refreshes > refreshes);

        // The spy is attached before Quit so that it catches the signal as it is emitted.
        QSignalSpy terminating(app_.get(), &HushgateApp::terminating);
        actions[2]->trigger();
        QCOMPARE(terminating.size(), 1);
    }

    void hidingTheWindowClearsTheFormsMessages() {
        services_->addStored(QStringLiteral("shop.test"));
        makeApp(false);
        app_->openWindow();
        AddDomainView* form = app_->window().addDomainView();
        form->field()->setText(QStringLiteral("shop.test"));
        // Calls addDomain directly; shop.test is already stored, so this shows the error line.
        form->addDomain();
        QVERIFY(form->errorMessage());
        app_->window().hide();
        // Hiding the whole window reaches the form and clears its message; reopening doesn't bring
        // the message back, and the text stays.
        QVERIFY(!form->errorMessage());
        app_->openWindow();
        QVERIFY(!form->errorMessage());
        QCOMPARE(form->field()->text(), QStringLiteral("shop.test"));
    }

    void warningFromThePublishedStatus() {
        if (!hushgate::paths::testSeams) QSKIP("needs the test seams");
        // The proxy's status file names a loopback port nobody answers on, and the unit is turned off.
        QUdpSocket closed;
        // Port 0 lets the system pick a free loopback port; closing the socket at once leaves a
        // port with nothing listening on it.
        QVERIFY(closed.bind(QHostAddress::LocalHost, 0));
        const quint16 port = closed.localPort();
        closed.close();
        const QString runtime = services_->folder() + QStringLiteral("/run");
        QVERIFY(QDir().mkpath(runtime));
        QFile status(runtime + QStringLiteral("/status.json"));
        QVERIFY(status.open(QIODevice::WriteOnly));
        // The status file names that unused port as the address the proxy listens on.
        status.write(QStringLiteral("{\"version\": 1, \"listen\": [\"127.0.0.1:%1\"]}").arg(port).toUtf8());
        status.close();
        QFile systemctl(services_->folder() + QStringLiteral("/systemctl"));
        QVERIFY(systemctl.open(QIODevice::WriteOnly));
        // The script reports the unit as disabled and inactive, the state that produces the
        // turned-off warning.
        systemctl.write("#!/bin/sh\nprintf 'UnitFileState=disabled\\nActiveState=inactive\\n'\n");
        systemctl.close();
        // Owner execute permission lets the script be run as the systemctl program.
        systemctl.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Both overrides point the app at files in this test's folder.
        qputenv("HUSHGATE_RUNTIME_DIR", QFile::encodeName(runtime));
        qputenv("HUSHGATE_SYSTEMCTL", QFile::encodeName(systemctl.fileName()));

        // Built without a fake, so the app's own protection source checks the port and runs the
        // script.
        HushgateApp app(services_->delegate(), services_->store());
        // Cleared right after construction so that no later test sees them.
        qunsetenv("HUSHGATE_RUNTIME_DIR");
        qunsetenv("HUSHGATE_SYSTEMCTL");
        const QString expected =
            QStringLiteral("The filtering service is turned off, so sites are not being blocked.");
        // The checks finish later, so QTRY keeps the loop running until the warning appears.
        QTRY_COMPARE_WITH_TIMEOUT(app.window().statusHeader()->warningLine()->text(), expected, 10000);
        QVERIFY(app.showsWarning());
        QCOMPARE(app.trayIcon().toolTip(), QStringLiteral("Hushgate: ") + expected);
    }

    void warningState_data() {
        QTest::addColumn<ProtectionState>("state");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("warning");  // empty: no warning line
        // An enabled, active unit, so that only the two checks decide the message.
        const ProxyUnitState running{QStringLiteral("enabled"), QStringLiteral("active")};
        QTest::newRow("in force") << stateOf(Check::passed, Check::passed, running) << "Protected"
                                  << "";
        // A state with nothing checked yet counts as protected and shows no warning.
        QTest::newRow("not checked yet") << ProtectionState{} << "Protected"
                                         << "";
        // With the unit running, a failing proxy gives the plain not-answering text; a failed or
        // disabled unit replaces it with a more exact text, as the next two rows show.
        QTest::newRow("proxy not answering")
            << stateOf(Check::failed, Check::unknown, running) << "Not fully protected"
            << "The filtering service is not answering, so sites are not being blocked.";
        QTest::newRow("proxy failed")
            << stateOf(Check::failed, Check::unknown,
                       ProxyUnitState{QStringLiteral("enabled"), QStringLiteral("failed")})
            << "Not fully protected"
            << "The filtering service stopped with an error, so sites are not being blocked.";
        QTest::newRow("proxy turned off")
            << stateOf(Check::failed, Check::unknown,
                       ProxyUnitState{QStringLiteral("disabled"), QStringLiteral("inactive")})
            << "Not fully protected"
            << "The filtering service is turned off, so sites are not being blocked.";
        // A failed redirect while the proxy answers has its own text.
        QTest::newRow("redirect not loaded")
            << stateOf(Check::passed, Check::failed, running) << "Not fully protected"
            << "The filter's redirect is not loaded, so programs with their own DNS settings can get around "
               "it.";
    }

    void warningState() {
        QFETCH(ProtectionState, state);
        QFETCH(QString, title);
        QFETCH(QString, warning);
        makeApp(false);
        app_->openWindow();
        // Start from the opposite, so that every change shows.
        protection_->publish(warning.isEmpty() ? stateOf(Check::failed, Check::unknown)
                                               : stateOf(Check::passed, Check::passed));
        // Collects only the warning label's Name changes, and only during the second publish.
        QStringList announced;
        Accessibility::setSink([&announced](QAccessibleEvent& event) {
            if (event.type() == QAccessible::NameChanged &&
                event.object()->objectName() == "protectionWarning") {
                announced << event.accessibleInterface()->text(QAccessible::Name);
            }
        });
        protection_->publish(state);
        Accessibility::setSink({});

        StatusHeaderView* header = app_->window().statusHeader();
        QCOMPARE(header->title()->text(), title);
        QCOMPARE(header->warningLine()->isVisible(), !warning.isEmpty());
        QCOMPARE(header->warningLine()->text(), warning);
        QCOMPARE(app_->showsWarning(), !warning.isEmpty());
        // A new warning is told to screen readers.
        QCOMPARE(announced, warning.isEmpty() ? QStringList() : QStringList{warning});
        if (warning.isEmpty()) {
            // Every warning text contains 'not', so with no warning the tooltip must hold none of
            // them.
            QVERIFY(!app_->trayIcon().toolTip().contains(QStringLiteral("not")));
        } else {
            QCOMPARE(app_->trayIcon().toolTip(), QStringLiteral("Hushgate: ") + warning);
        }
    }
};

// Runs the tests under an isolated environment, with a QApplication that does not quit when its
// last window closes.
HUSHGATE_UI_TEST_MAIN(HushgateAppTest)
#include "tst_HushgateApp.moc"
