#include "AppDelegate.h"
#include "HushgateApp.h"
#include "MenuBarContentView.h"
#include "PopupPlacement.h"
#include "UiTestSupport.h"

#include <QApplication>
#include <QTest>

// The application shell: where the window goes and how it opens without a tray.
class HushgateAppTest : public QObject {
    Q_OBJECT

private slots:
    void popupPlacement_data() {
        QTest::addColumn<QRect>("anchor");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("expected");
        const QSize window(340, 400);
        // Screen 1920 x 1080 with a 30-pixel panel at the top (or at the bottom).
        QTest::newRow("centred under the icon and the panel")
            << QRect(900, 4, 22, 22) << window << QPoint(740, 30);
        QTest::newRow("right edge keeps it on screen")
            << QRect(1890, 4, 22, 22) << window << QPoint(1580, 30);
        QTest::newRow("left edge keeps it on screen") << QRect(2, 4, 22, 22) << window << QPoint(0, 30);
        QTest::newRow("panel at the bottom: above the icon")
            << QRect(1800, 1054, 22, 22) << window << QPoint(1580, 650);
        QTest::newRow("taller than the screen: top stays visible")
            << QRect(900, 4, 22, 22) << QSize(340, 2000) << QPoint(740, 30);
    }

    void popupPlacement() {
        QFETCH(QRect, anchor);
        QFETCH(QSize, size);
        QFETCH(QPoint, expected);
        const bool panelAtBottom = anchor.top() > 540;
        const QRect available = panelAtBottom ? QRect(0, 0, 1920, 1050) : QRect(0, 30, 1920, 1050);
        QCOMPARE(popupPosition(anchor, size, available), expected);
    }

    void noTrayOpensOrdinaryWindowAndLaunchesOnceLoopRuns() {
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
        UiServices services;
        HushgateApp app(services.delegate(), services.store());
        // The launch sequence waits for the event loop.
        QVERIFY(!services.blocklistBytes());

        MenuBarContentView& window = app.window();
        QVERIFY(!app.usesPopup());
        QVERIFY(window.isVisible());
        QCOMPARE(window.windowType(), Qt::Window);
        QCOMPARE(window.windowTitle(), QStringLiteral("Hushgate"));
        QCOMPARE(window.width(), MenuBarContentView::fixedWidth);
        QCOMPARE(app.trayIcon().toolTip(), QStringLiteral("Hushgate"));

        // The launch writes the built-in list (the store is empty) to the blocklist file.
        QTRY_VERIFY_WITH_TIMEOUT(services.blocklistBytes().has_value(), 10000);
        QVERIFY(!services.blocklistBytes()->isEmpty());

        // Closing the window leaves everything in place for the next opening.
        window.close();
        app.openWindow();
        QVERIFY(window.isVisible());
    }
};

HUSHGATE_UI_TEST_MAIN(HushgateAppTest)
#include "tst_HushgateApp.moc"
