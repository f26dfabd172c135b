/*
 * Drives the add-domain form through its widgets against a fresh UiServices for each test, and
 * checks both what the form shows and what it leaves behind: the blocklist file's bytes and the
 * domains in the store. Each test types into the field and clicks add or presses Return, then
 * delivers posted meta-call events so that a queued add has finished before anything is checked.
 * Data-driven tests cover which text enables the button, how pasted text is normalized and which
 * duplicates are refused. Other tests cover save and hosts failures, how long messages stay up on
 * hide and on timeout, and screen-reader announcements caught through Accessibility::setSink into
 * a file-level list.
 */
#include "Accessibility.h"
#include "AddDomainView.h"
#include "BuiltInBlocklist.h"
#include "DataStoreManager.h"
#include "HostsFileService.h"
#include "ModelContext.h"
#include "SymbolButton.h"
#include "UiTestSupport.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <algorithm>
#include <memory>

namespace {

// What screen readers were told: each accessibility event's kind, the object's name and its text.
struct Announcement {
    // One record for each event passed to the sink: kind and objectName tell which label spoke,
    // and name holds the text a screen reader would hear.
    QAccessible::Event kind;
    QString objectName;
    QString name;
    QString description;
};
// Shared by every test in the program, so messagesAreAnnounced clears it before each add;
// otherwise events from earlier steps could satisfy a check.
QList<Announcement> announcements;

// Sink for Accessibility::setSink. Events with no accessible interface or no source object are
// dropped, because neither the text nor the object name could be read from them.
void recordAnnouncement(QAccessibleEvent& event) {
    QAccessibleInterface* iface = event.accessibleInterface();
    if (!iface || !event.object()) return;
    announcements.append({event.type(), event.object()->objectName(), iface->text(QAccessible::Name),
                          iface->text(QAccessible::Description)});
}

// True when any recorded event of this kind came from the object with this name and carried text
// as its accessible Name; the description is recorded but never matched here.
bool announced(QAccessible::Event kind, const QString& objectName, const QString& text) {
    return std::any_of(announcements.cbegin(), announcements.cend(), [&](const Announcement& a) {
        return a.kind == kind && a.objectName == objectName && a.name == text;
    });
}

}  // namespace

// The add-domain form against real services in temporary folders.
class AddDomainViewTest : public QObject {
    Q_OBJECT

private:
    // Rebuilt for every test in init. view_ must be reset first in cleanup, because the view was
    // built on the context and services that services_ owns.
    std::unique_ptr<UiServices> services_;
    std::unique_ptr<AddDomainView> view_;

    // Shown so that visibility checks, and the clearing that happens on hide, act on a real
    // window.
    void makeView() {
        view_ = std::make_unique<AddDomainView>(services_->store().mainContext(), services_->hosts(),
                                                services_->dns());
        view_->show();
    }

    // Clicks add and runs the queued add task, if one was queued.
    void add(const QString& text) {
        view_->field()->setText(text);
        QTest::mouseClick(view_->addButton(), Qt::LeftButton);
        // Queued invocations arrive as posted MetaCall events. Delivering them here runs the add
        // that the click queued, so the file, the store and the message lines are final when add
        // returns; without this step the checks would see the state from before the add.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    }

private slots:
    void init() {
        // A new temporary folder for each test: there is no blocklist file and the store is empty
        // at the start.
        services_ = std::make_unique<UiServices>();
        makeView();
    }

    void cleanup() {
        view_.reset();
        services_.reset();
    }

    void enablingRule_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("enabled");
        // The rows show the rule. These disable the button: blank text in any whitespace, a single
        // label (also once a leading www is set aside), a bare scheme, a port, an underscore, or a
        // space after the scheme. These enable it: a dotted name pasted in any case with scheme,
        // path and surrounding spaces, accented letters, and IPv4 numbers.
        QTest::newRow("empty") << "" << false;
        QTest::newRow("spaces only") << "   " << false;
        QTest::newRow("line breaks and no-break space") << "\n\t\u00a0" << false;
        QTest::newRow("single word") << "localhost" << false;
        QTest::newRow("single word with www") << "www.shop" << false;
        QTest::newRow("prefix only") << "https://" << false;
        QTest::newRow("port") << "shop.test:8080" << false;
        QTest::newRow("underscore") << "shop_name.test" << false;
        QTest::newRow("space behind scheme") << "https:// shop.test" << false;
        QTest::newRow("plain name") << "shop.test" << true;
        QTest::newRow("pasted address") << "  HTTPS://WWW.Shop.Test/path/page " << true;
        QTest::newRow("accented letters") << "bücher.test" << true;
        QTest::newRow("address numbers") << "10.0.0.1" << true;
    }

    void enablingRule() {
        QFETCH(QString, text);
        QFETCH(bool, enabled);
        view_->field()->setText(text);
        QCOMPARE(view_->isValidInput(), enabled);
        QCOMPARE(view_->addButton()->isEnabled(), enabled);
        // The tint follows the same rule as the enabled state: Blue when the text is valid,
        // Secondary otherwise.
        QCOMPARE(view_->addButton()->tint(), enabled ? Theme::Tint::Blue : Theme::Tint::Secondary);
        if (!enabled) {
            // Return does nothing either: no message, no file, no record.
            QTest::keyClick(view_->field(), Qt::Key_Return);
            // Delivered as in add, so any queued add would already have run before the checks
            // below.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
            QVERIFY(!view_->errorMessage());
            QVERIFY(!services_->blocklistBytes());
            QVERIFY(services_->storedDomains().isEmpty());
            // The invalid text is left in the field as typed.
            QCOMPARE(view_->field()->text(), text);
        }
    }

    void returnAddsValidText() {
        view_->field()->setText(QStringLiteral("shop.test"));
        QTest::keyClick(view_->field(), Qt::Key_Return);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        // Return on valid text takes the same path as the button and stores the name.
        QCOMPARE(services_->storedDomains(), QStringList{QStringLiteral("shop.test")});
    }

    void checksAndEffects_data() {
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<QByteArray>("blocklistBefore");  // null: no file
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message");  // empty: success
        QTest::addColumn<QByteArray>("blocklistAfter");
        QTest::addColumn<QStringList>("storedAfter");

        // The first built-in entry stands for any built-in name. The rows that use it would test
        // nothing if the list were empty, hence the guard.
        const QString builtIn = builtInBlocklist().value(0);
        QVERIFY2(!builtIn.isEmpty(), "the built-in list is empty");
        const QString blocked = QStringLiteral("This domain is already blocked.");
        const QString inBuiltIn = QStringLiteral("This domain is already in the built-in blocklist.");
        const QStringList none;

        // Trimmed, lower-cased and stripped of scheme, www and path, the text becomes shop.test.
        // The file is created holding just that line, with no trailing newline.
        QTest::newRow("new name creates the file")
            << none << QByteArray() << " HTTPS://WWW.Shop.Test/path "
            << "" << QByteArray("shop.test") << QStringList{"shop.test"};
        // Appending joins with one newline after the existing last line and adds none at the end.
        // The file's a.test line has no record and is left untouched.
        QTest::newRow("new name is appended")
            << QStringList{"old.test"} << QByteArray("a.test\nold.test") << "shop.test"
            << "" << QByteArray("a.test\nold.test\nshop.test") << QStringList{"old.test", "shop.test"};
        QTest::newRow("stored name") << QStringList{"shop.test"} << QByteArray("shop.test")
                                     << " WWW.Shop.Test/path" << blocked << QByteArray("shop.test")
                                     << QStringList{"shop.test"};
        // The stored name spells ü as u plus a combining diaeresis, and the typed one uses the
        // single precomposed character; they still count as the same name.
        QTest::newRow("stored name, other normalization form")
            << QStringList{QStringLiteral("bu\u0308cher.test")} << QByteArray()
            << QStringLiteral("b\u00fccher.test") << blocked << QByteArray()
            << QStringList{QStringLiteral("bu\u0308cher.test")};
        QTest::newRow("built-in name")
            << none << QByteArray() << builtIn << inBuiltIn << QByteArray() << none;
        // Matching ignores case, and when a name is both stored and built in, the stored-domain
        // message is the one shown.
        QTest::newRow("stored and built-in: stored wins")
            << QStringList{builtIn} << QByteArray() << builtIn.toUpper() << blocked << QByteArray()
            << QStringList{builtIn};
        QTest::newRow("www twice: www.shop.test sent, shop.test stored")
            << none << QByteArray() << "www.www.shop.test"
            << "" << QByteArray("www.shop.test") << QStringList{"shop.test"};
        QTest::newRow("www twice again: not a duplicate")
            << QStringList{"shop.test"} << QByteArray("www.shop.test") << "www.www.shop.test"
            << "" << QByteArray("www.shop.test\nwww.shop.test") << QStringList{"shop.test", "shop.test"};
    }

    void checksAndEffects() {
        QFETCH(QStringList, stored);
        QFETCH(QByteArray, blocklistBefore);
        QFETCH(QString, typed);
        QFETCH(QString, message);
        QFETCH(QByteArray, blocklistAfter);
        QFETCH(QStringList, storedAfter);

        for (const QString& domain : stored) services_->addStored(domain);
        // A null QByteArray in the data means no file at all, as opposed to an empty array, which
        // would create an empty file.
        if (!blocklistBefore.isNull()) services_->writeBlocklist(blocklistBefore);

        // The record must arrive after the line is in the blocklist file.
        std::optional<QByteArray> blocklistAtInsert;
        // Captures the file at the moment the main context reports a change. The connection is
        // bound to the view, so it ends with the view. The value stays empty if nothing is stored,
        // and it is checked only on success.
        connect(&services_->store().mainContext(), &ModelContext::changed, view_.get(),
                [&] { blocklistAtInsert = services_->blocklistBytes(); });

        add(typed);

        // Together the two checks tell a missing file from an empty one; value_or alone gives an
        // empty array in both cases.
        QCOMPARE(services_->blocklistBytes().value_or(QByteArray()), blocklistAfter);
        QCOMPARE(services_->blocklistBytes().has_value(), !blocklistAfter.isNull());
        QCOMPARE(services_->storedDomains(), storedAfter);
        if (message.isEmpty()) {
            QVERIFY(!view_->errorMessage());
            QVERIFY(view_->showSuccess());
            QCOMPARE(view_->field()->text(), QString());
            QCOMPARE(blocklistAtInsert, std::optional<QByteArray>(blocklistAfter));
        } else {
            QCOMPARE(view_->errorMessage(), std::optional<QString>(message));
            QVERIFY(!view_->showSuccess());
            // A rejected add keeps the text exactly as typed, untrimmed, so it can be corrected.
            QCOMPARE(view_->field()->text(), typed);
        }
    }

    void errorLineStaysWhileTyping() {
        services_->addStored(QStringLiteral("shop.test"));
        add(QStringLiteral("shop.test"));
        QVERIFY(view_->errorMessage());
        // Neither typing nor emptying the field removes the error line.
        QTest::keyClicks(view_->field(), QStringLiteral("x"));
        view_->field()->setText(QString());
        QVERIFY(view_->errorMessage());
        // An add of empty text changes nothing; the next real attempt clears the line.
        view_->addDomain();
        QVERIFY(view_->errorMessage());
        // A real attempt replaces the old error, here with success.
        add(QStringLiteral("other.test"));
        QVERIFY(!view_->errorMessage());
        QVERIFY(view_->showSuccess());
    }

    void successLineGoesAfterHalfASecond() {
        add(QStringLiteral("shop.test"));
        QVERIFY(view_->showSuccess());
        auto* line = view_->findChild<QLabel*>(QStringLiteral("successLine"));
        QVERIFY(line);
        QVERIFY(line->isVisible());
        QCOMPARE(line->text(), QStringLiteral("Domain blocked successfully!"));
        // The line is meant to go after half a second. The ten-second limit only bounds the wait,
        // and QTRY keeps the event loop turning so the timer can fire; both the flag and the label
        // must clear.
        QTRY_VERIFY_WITH_TIMEOUT(!view_->showSuccess(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!line->isVisible(), 10000);
    }

    void hostsErrorShownAfterAdd() {
        // Returns the message the hosts service now holds; the form is expected to show it word
        // for word.
        const QString hostsError = services_->failHostsUpdate();
        add(QStringLiteral("shop.test"));
        QCOMPARE(view_->errorMessage(), std::optional<QString>(hostsError));
        QVERIFY(!view_->showSuccess());
        // The hosts failure is reported after the file and the store have both been updated: the
        // text stays in the field, yet the line and the record are in place.
        QCOMPARE(view_->field()->text(), QStringLiteral("shop.test"));
        QCOMPARE(services_->blocklistBytes(), std::optional<QByteArray>("shop.test"));
        QCOMPARE(services_->storedDomains(), QStringList{QStringLiteral("shop.test")});
        // The same text again is now a duplicate.
        add(QStringLiteral("shop.test"));
        QCOMPARE(view_->errorMessage(),
                 std::optional<QString>(QStringLiteral("This domain is already blocked.")));
    }

    void failedSaveCanBeTriedAgain_data() {
        QTest::addColumn<bool>("storeRecovers");
        QTest::newRow("store works again: saved once") << true;
        QTest::newRow("store still refuses: the same failure, not a duplicate") << false;
    }

    void failedSaveCanBeTriedAgain() {
        QFETCH(bool, storeRecovers);
        // From here every save fails with this reason; the blocklist line is still written, as
        // failedSaveIsNotSuccess shows.
        services_->refuseSaves(QStringLiteral("disk is full"));
        add(QStringLiteral("shop.test"));
        QVERIFY(view_->errorMessage()->startsWith(QStringLiteral("Failed to save domain: ")));
        // Nothing unsaved lingers in the form's view of the store.
        QVERIFY(!services_->store().mainContext().hasChanges());

        if (storeRecovers) services_->allowSaves();
        // Retrying the same text: once the store works again it is saved exactly once, since the
        // failed insert left no record. If the store still refuses, the save error comes back
        // rather than the duplicate message.
        add(QStringLiteral("shop.test"));
        if (storeRecovers) {
            QVERIFY(!view_->errorMessage());
            QVERIFY(view_->showSuccess());
            QCOMPARE(services_->storedDomains(), QStringList{QStringLiteral("shop.test")});
        } else {
            QVERIFY(view_->errorMessage()->startsWith(QStringLiteral("Failed to save domain: ")));
            QCOMPARE(services_->storedDomains(), QStringList());
        }
        // In both cases the context is left with no pending changes.
        QVERIFY(!services_->store().mainContext().hasChanges());
    }

    void hidingClearsMessagesAndKeepsText_data() {
        QTest::addColumn<bool>("success");
        QTest::newRow("error line") << false;
        QTest::newRow("success line") << true;
    }

    void hidingClearsMessagesAndKeepsText() {
        QFETCH(bool, success);
        // The stored name makes shop.test a duplicate, which shows the error line; new.test shows
        // the success line.
        services_->addStored(QStringLiteral("shop.test"));
        add(success ? QStringLiteral("new.test") : QStringLiteral("shop.test"));
        QCOMPARE(view_->showSuccess(), success);
        QCOMPARE(view_->errorMessage().has_value(), !success);
        // Half-typed text is set after the message appears, to show that hiding drops the messages
        // but keeps the field's text.
        view_->field()->setText(QStringLiteral("half.typ"));

        view_->hide();
        QVERIFY(!view_->errorMessage());
        QVERIFY(!view_->showSuccess());
        view_->show();
        QCOMPARE(view_->field()->text(), QStringLiteral("half.typ"));
        // Both labels stay hidden once the window is back, whichever message was up before.
        for (const char* line : {"errorLine", "successLine"}) {
            QVERIFY2(!view_->findChild<QLabel*>(QLatin1String(line))->isVisible(), line);
        }
    }

    void fieldHasAccessibleName() {
        // Checked on the widget and also through its accessible interface, which is what a screen
        // reader queries.
        QCOMPARE(view_->field()->accessibleName(), QStringLiteral("Domain to block"));
        QAccessibleInterface* field = QAccessible::queryAccessibleInterface(view_->field());
        QVERIFY(field);
        QCOMPARE(field->text(QAccessible::Name), QStringLiteral("Domain to block"));
    }

    void messagesAreAnnounced_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("message");
        QTest::newRow("rejection") << "shop.test"
                                   << "errorLine"
                                   << "This domain is already blocked.";
        QTest::newRow("success") << "new.test"
                                 << "successLine"
                                 << "Domain blocked successfully!";
    }

    void messagesAreAnnounced() {
        QFETCH(QString, typed);
        QFETCH(QString, line);
        QFETCH(QString, message);
        services_->addStored(QStringLiteral("shop.test"));
        // Cleared and hooked up only now, so events from setting up the stored record are not
        // recorded.
        announcements.clear();
        Accessibility::setSink(recordAnnouncement);
        add(typed);
        // The line's Name change is what carries the message to a screen reader.
        QVERIFY(announced(QAccessible::NameChanged, line, message));
        QAccessibleInterface* lineInterface =
            QAccessible::queryAccessibleInterface(view_->findChild<QLabel*>(line));
        QCOMPARE(lineInterface->role(), QAccessible::AlertMessage);
        QCOMPARE(lineInterface->text(QAccessible::Name), message);
        // The field, which keeps the focus, carries the message as its description.
        QCOMPARE(view_->field()->accessibleDescription(), message);

        if (line == QLatin1String("errorLine")) {
            // The same message again while the line is on screen: the alert is shown once more.
            announcements.clear();
            add(typed);
            // A Name change and a show event are both expected, even though the text matches what
            // the line already held.
            QVERIFY(announced(QAccessible::NameChanged, line, message));
            QVERIFY(announced(QAccessible::ObjectShow, line, message));
        }
        // The sink is removed so later tests don't record into the shared list.
        Accessibility::setSink({});
    }

    void failedSaveIsNotSuccess() {
        services_->refuseSaves(QStringLiteral("disk is full"));
        add(QStringLiteral("shop.test"));
        QVERIFY(!view_->showSuccess());
        QVERIFY(view_->errorMessage());
        // The message is printed if the prefix check fails.
        QVERIFY2(view_->errorMessage()->startsWith(QStringLiteral("Failed to save domain: ")),
                 qPrintable(*view_->errorMessage()));
        // The store's own reason is carried through into the message.
        QVERIFY(view_->errorMessage()->contains(QStringLiteral("disk is full")));
        QCOMPARE(view_->field()->text(), QStringLiteral("shop.test"));
        // The line is in the blocklist file; the store holds nothing.
        QCOMPARE(services_->blocklistBytes(), std::optional<QByteArray>("shop.test"));
        QCOMPARE(services_->storedDomains(), QStringList());
    }
};

// Runs the tests under an isolated environment, with a QApplication that does not quit when its
// last window closes.
HUSHGATE_UI_TEST_MAIN(AddDomainViewTest)
#include "tst_AddDomainView.moc"
