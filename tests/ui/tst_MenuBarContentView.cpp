/*
 * Drives a shown MenuBarContentView built on fresh UiServices and checks it through its child
 * widgets. The checks cover the blocked list's newest-first order, its empty note and height cap,
 * the fixed window width under long domains and larger fonts, keyboard focus and scrolling of the
 * list, and the quit signal. Each test stores its records through UiServices::addStored before
 * calling makeView, since the view is built from the store as it stands then. init and cleanup
 * give every test row its own services and view.
 */
#include "AddDomainView.h"
#include "BlockedDomainQuery.h"
#include "BlockedListView.h"
#include "DataStoreManager.h"
#include "MenuBarContentView.h"
#include "SymbolButton.h"
#include "ThemedLabel.h"
#include "UiTestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <memory>

// The whole window content: its list, its width and its quit button.
class MenuBarContentViewTest : public QObject {
    Q_OBJECT

private:
    // Recreated in init for every test function and data row, so stored records never carry over
    // from one row to the next.
    std::unique_ptr<UiServices> services_;
    // Reset before services_ in cleanup, because the view was built from the store context, hosts
    // and dns that services_ owns.
    std::unique_ptr<MenuBarContentView> view_;

    // Builds the view from the current services and waits until it is exposed. Callers store their
    // records first, so the list shows them from the start.
    void makeView() {
        view_ = std::make_unique<MenuBarContentView>(services_->store().mainContext(), services_->hosts(),
                                                     services_->dns());
        view_->show();
        QVERIFY(QTest::qWaitForWindowExposed(view_.get()));
    }

    // Reads the domains in row order straight from the list's model through
    // BlockedDomainQuery::DomainRole. The comparison therefore checks what the model presents, not
    // what the widget paints.
    QStringList shownDomains() const {
        QStringList domains;
        const QAbstractItemModel* model = view_->blockedListView()->list()->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            domains.append(model->index(row, 0).data(BlockedDomainQuery::DomainRole).toString());
        }
        return domains;
    }

private slots:
    void init() { services_ = std::make_unique<UiServices>(); }

    void cleanup() {
        view_.reset();
        services_.reset();
    }

    // Each row pairs stored domains with ages in seconds before now, and the expected list is
    // newest first whatever the storing order. For "stored out of order", b is 20 s old, c is 10 s
    // and a is 30 s, so the list shows c, b, a.
    void listNewestFirst_data() {
        QTest::addColumn<QStringList>("domains");  // in the order they are stored
        QTest::addColumn<QList<int>>("ageSeconds");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("empty") << QStringList() << QList<int>() << QStringList();
        QTest::newRow("one") << QStringList{"a.test"} << QList<int>{5} << QStringList{"a.test"};
        QTest::newRow("stored oldest first")
            << QStringList{"a.test", "b.test", "c.test"} << QList<int>{30, 20, 10}
            << QStringList{"c.test", "b.test", "a.test"};
        QTest::newRow("stored out of order")
            << QStringList{"b.test", "c.test", "a.test"} << QList<int>{20, 10, 30}
            << QStringList{"c.test", "b.test", "a.test"};
        // Ages 0 and -1 date early.test one millisecond after late.test, so a one-millisecond gap
        // must decide the order. The later-dated early.test comes first.
        QTest::newRow("a millisecond apart") << QStringList{"late.test", "early.test"} << QList<int>{0, -1}
                                             << QStringList{"early.test", "late.test"};
    }

    void listNewestFirst() {
        QFETCH(QStringList, domains);
        QFETCH(QList<int>, ageSeconds);
        QFETCH(QStringList, shown);
        // One reference time for all records keeps their relative ages exact, however long the
        // storing takes.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (qsizetype i = 0; i < domains.size(); ++i) {
            // -1 stands for "one millisecond later than now".
            const QDateTime date = ageSeconds[i] < 0 ? now.addMSecs(1) : now.addSecs(-ageSeconds[i]);
            services_->addStored(domains[i], date);
        }
        makeView();
        QCOMPARE(shownDomains(), shown);
        BlockedListView* list = view_->blockedListView();
        // Only the note shows when nothing is stored, and only the list shows otherwise. The
        // note's text is checked even while it is hidden.
        QCOMPARE(list->emptyNote()->isVisible(), shown.isEmpty());
        QCOMPARE(list->list()->isVisible(), !shown.isEmpty());
        QCOMPARE(list->emptyNote()->text(), QStringLiteral("No Custom domains added yet"));
    }

    // Pressing Return in the add field must put the new domain above an older one. QTRY_COMPARE
    // keeps polling, since the list may update after the key event returns.
    void addedDomainShowsAtTop() {
        services_->addStored(QStringLiteral("old.test"), QDateTime::currentDateTimeUtc().addSecs(-60));
        makeView();
        AddDomainView* form = view_->addDomainView();
        form->field()->setText(QStringLiteral("new.test"));
        QTest::keyClick(form->field(), Qt::Key_Return);
        QTRY_COMPARE(shownDomains(), (QStringList{"new.test", "old.test"}));
    }

    void listHeightFollowsRows_data() {
        QTest::addColumn<int>("records");
        QTest::addColumn<bool>("capped");
        QTest::newRow("one row") << 1 << false;
        QTest::newRow("three rows") << 3 << false;
        QTest::newRow("sixty rows") << 60 << true;
    }

    void listHeightFollowsRows() {
        QFETCH(int, records);
        QFETCH(bool, capped);
        for (int i = 0; i < records; ++i) services_->addStored(QStringLiteral("site%1.test").arg(i));
        makeView();
        QListView* list = view_->blockedListView()->list();
        // Height of all rows: the last row's bottom plus one, because QRect::bottom is inclusive,
        // minus the first row's top. With one record this is one row's height.
        const int rowsHeight = list->visualRect(list->model()->index(records - 1, 0)).bottom() + 1 -
                               list->visualRect(list->model()->index(0, 0)).top();
        // Sixty rows exceed the cap, so the list stays at maximumListHeight. A scroll bar maximum
        // above zero shows that rows are hidden below.
        if (capped) {
            QCOMPARE(list->height(), BlockedListView::maximumListHeight);
            QVERIFY(list->verticalScrollBar()->maximum() > 0);
        } else {
            // Below the cap the list is exactly as tall as its rows.
            QCOMPARE(list->height(), rowsHeight);
        }
    }

    void widthStaysWithLongDomain() {
        const QString longName =
            QStringLiteral("very-long-subdomain-name-").repeated(12) + QStringLiteral("shop.test");
        services_->addStored(longName);
        // Stores a second record with the extra flag set to true. Neither record may widen the
        // view or the list beyond fixedWidth.
        services_->addStored(QStringLiteral("short.test"), QDateTime::currentDateTimeUtc(), true);
        makeView();
        QCOMPARE(view_->width(), MenuBarContentView::fixedWidth);
        QCOMPARE(view_->blockedListView()->width(), MenuBarContentView::fixedWidth);
        // Typing a long name does not widen the window either.
        QTest::keyClicks(view_->addDomainView()->field(), longName);
        // qWait(0) lets layout work queued by the typing run before the width is read.
        QTest::qWait(0);
        QCOMPARE(view_->width(), MenuBarContentView::fixedWidth);
    }

    void listTakesKeyboardFocusAndScrolls() {
        for (int i = 0; i < 60; ++i) services_->addStored(QStringLiteral("site%1.test").arg(i));
        makeView();
        QListView* list = view_->blockedListView()->list();
        // Tests the Tab bit alone, so StrongFocus, which includes it, also passes.
        QVERIFY(list->focusPolicy() & Qt::TabFocus);
        QCOMPARE(list->accessibleName(), QStringLiteral("Custom Blocked Sites"));
        // Tab from the add button (the field and the button come first) reaches the list.
        view_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(view_.get()));
        view_->addDomainView()->field()->setFocus();
        // At most four Tab presses, each sent to whichever widget holds focus at that moment. The
        // loop stops as soon as the list has focus, so the check does not hang on the exact number
        // of widgets in between.
        for (int i = 0; i < 4 && !list->hasFocus(); ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY(list->hasFocus());

        QScrollBar* bar = list->verticalScrollBar();
        QCOMPARE(bar->value(), 0);
        QTest::keyClick(list, Qt::Key_End);
        QCOMPARE(bar->value(), bar->maximum());
        QTest::keyClick(list, Qt::Key_Home);
        QCOMPARE(bar->value(), 0);
        // The first page key goes to the foot of the visible rows, the second one scrolls.
        QTest::keyClick(list, Qt::Key_PageDown);
        QTest::keyClick(list, Qt::Key_PageDown);
        QVERIFY(bar->value() > 0);
        const int afterPage = bar->value();
        // Twenty Down presses from the foot of the page move the current row past the visible
        // rows, so the list must scroll further.
        for (int i = 0; i < 20; ++i) QTest::keyClick(list, Qt::Key_Down);
        QVERIFY(bar->value() > afterPage);
    }

    // Doubles the application font and checks that the heading, a list row and the quit button all
    // grow while the width stays fixed. The original font is restored before any check, so a
    // failed check cannot leave the doubled font for later tests.
    void textFollowsFontChanges() {
        const QFont original = QApplication::font();
        services_->addStored(QStringLiteral("shop.test"));
        makeView();
        auto* heading = view_->findChild<ThemedLabel*>();
        QVERIFY(heading);
        const qreal before = heading->font().pointSizeF();
        const int rowBefore = view_->blockedListView()
                                  ->list()
                                  ->visualRect(view_->blockedListView()->list()->model()->index(0, 0))
                                  .height();
        const int quitBefore = view_->quitButton()->sizeHint().width();

        QFont larger = original;
        larger.setPointSizeF(original.pointSizeF() * 2);
        QApplication::setFont(larger);
        // Font changes reach widgets through posted events, and processEvents runs them before the
        // new sizes are read.
        QCoreApplication::processEvents();
        const qreal after = heading->font().pointSizeF();
        const int rowAfter = view_->blockedListView()
                                 ->list()
                                 ->visualRect(view_->blockedListView()->list()->model()->index(0, 0))
                                 .height();
        const int quitAfter = view_->quitButton()->sizeHint().width();
        QApplication::setFont(original);

        // Asks for more than 1.5 times the old size rather than exactly double, and prints both
        // sizes on failure.
        QVERIFY2(after > before * 1.5, qPrintable(QStringLiteral("%1 -> %2").arg(before).arg(after)));
        QVERIFY(rowAfter > rowBefore);
        QVERIFY(quitAfter > quitBefore);
        QCOMPARE(view_->width(), MenuBarContentView::fixedWidth);
    }

    void everyTextFitsWithALargeFont_data() {
        QTest::addColumn<qreal>("fontScale");
        QTest::newRow("platform font") << 1.0;
        QTest::newRow("large font") << 1.6;
        QTest::newRow("very large font") << 2.0;
    }

    // Sets the scaled font before the view is built, then adds shop.test a second time so the
    // error line shows. It checks that every visible label lies inside the window and has room for
    // its text.
    void everyTextFitsWithALargeFont() {
        QFETCH(qreal, fontScale);
        const QFont original = QApplication::font();
        QFont font = original;
        font.setPointSizeF(original.pointSizeF() * fontScale);
        QApplication::setFont(font);
        services_->addStored(QStringLiteral("shop.test"));
        makeView();
        view_->addDomainView()->field()->setText(QStringLiteral("shop.test"));
        view_->addDomainView()->addDomain();  // shows the error line
        // Lets queued work run for 300 ms before fitToContent sizes the view to its content.
        QTest::qWait(300);
        view_->fitToContent();
        QCoreApplication::processEvents();
        // Restored before any check so a failing QVERIFY2 cannot leave the scaled font behind. The
        // layout made under the larger font stays in place.
        QApplication::setFont(original);

        QCOMPARE(view_->width(), MenuBarContentView::fixedWidth);
        for (QLabel* label : view_->findChildren<QLabel*>()) {
            if (!label->isVisible()) continue;
            const QString what = label->text();
            const QRect inWindow(label->mapTo(view_.get(), QPoint(0, 0)), label->size());
            QVERIFY2(view_->rect().contains(inWindow), qPrintable(what));
            // A wrapping label must be tall enough for its text at its current width, and any
            // other label wide enough for its one-line size hint.
            if (label->wordWrap()) {
                QVERIFY2(label->heightForWidth(label->width()) <= label->height(), qPrintable(what));
            } else {
                QVERIFY2(label->sizeHint().width() <= label->width(), qPrintable(what));
            }
        }
    }

    void quitButtonAsksToQuit() {
        makeView();
        // One click on the quit button must emit quitRequested exactly once.
        QSignalSpy quit(view_.get(), &MenuBarContentView::quitRequested);
        QTest::mouseClick(view_->quitButton(), Qt::LeftButton);
        QCOMPARE(quit.size(), 1);
    }
};

HUSHGATE_UI_TEST_MAIN(MenuBarContentViewTest)
#include "tst_MenuBarContentView.moc"
