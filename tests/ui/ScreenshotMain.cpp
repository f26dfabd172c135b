// Renders the window in the states reviewers look at, offscreen, into PNG files, and writes README.md
// beside them with one line per picture:
//   hushgate-screenshots OUTPUT_FOLDER [main|scaled]
// "main" (the default) is the set at the scale the environment gives; "scaled" is the one picture meant
// to be taken with QT_SCALE_FACTOR=2. Every service works in a temporary folder; the elevation program is
// a stand-in that refuses, so nothing asks for a password and the hosts error state is real.

#include "AddDomainView.h"
#include "BlockedDomain.h"
#include "DataStoreManager.h"
#include "HostsFileService.h"
#include "HushgateApp.h"
#include "MenuBarContentView.h"
#include "StatusHeaderView.h"
#include "TrayIconArt.h"
#include "UiTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QSettings>
#include <QTest>
#include <QTextStream>

#include <cstdio>
#include <functional>

namespace {

// Long enough for a 0.2-second fade to finish, short of the success line's half second.
constexpr int kSettleMilliseconds = 300;

// Collects the pictures in one output folder. keep saves each PNG and queues its caption, and
// writeReadme writes the queued captions after the shots, so README lists only pictures that were
// saved.
class Album {
public:
    explicit Album(QString folder) : folder_(std::move(folder)) {}

    // Saves `picture` as NAME.png and remembers its caption for README.md.
    bool keep(const QString& name, const QPixmap& picture, const QString& caption) {
        const QString path = QDir(folder_).filePath(name + QStringLiteral(".png"));
        // A null pixmap, from a grab that produced nothing, is reported like a failed save, and no
        // caption is kept for it.
        if (picture.isNull() || !picture.save(path)) {
            std::fprintf(stderr, "hushgate-screenshots: cannot write %s\n", qPrintable(path));
            return false;
        }
        // Each caption becomes a Markdown list item naming its file, e.g. - `1-empty.png`: an
        // empty store...
        lines_ << QStringLiteral("- `%1.png`: %2").arg(name, caption);
        return true;
    }

    // Adds this run's lines to README.md (a second run, at another scale, adds its own).
    bool writeReadme() const {
        QFile readme(QDir(folder_).filePath(QStringLiteral("README.md")));
        // Existence is checked before open, because open creates the file; only a new file gets
        // the heading, so a second run adds its lines under the first run's heading.
        const bool fresh = !readme.exists();
        if (!readme.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) return false;
        QTextStream out(&readme);
        if (fresh) {
            out << "# Hushgate tray window: screenshots\n\n"
                   "Made offscreen by `scripts/screenshot` with throw-away services. One line per "
                   "picture.\n\n";
        }
        for (const QString& line : lines_) out << line << '\n';
        // Reports failure if any write to the stream failed.
        return out.status() == QTextStream::Ok;
    }

private:
    QString folder_;
    QStringList lines_;
};

// Takes one picture. prepare fills fresh services before the window is built, so the view shows
// their records from its first paint; act then drives the visible window, and after the settle
// wait the grab goes to the album. Each call builds its own UiServices, so no shot sees another's
// records or refused saves.
bool shoot(Album& album, const QString& name, const QString& caption,
           const std::function<void(UiServices&)>& prepare,
           const std::function<void(MenuBarContentView&)>& act = {}) {
    UiServices services;
    prepare(services);
    MenuBarContentView view(services.store().mainContext(), services.hosts(), services.dns());
    view.show();
    // A window that is never exposed fails this shot, and nothing is saved.
    if (!QTest::qWaitForWindowExposed(&view)) return false;
    if (act) act(view);
    // Waits even without an act, so fades started by showing the window have finished.
    QTest::qWait(kSettleMilliseconds);
    return album.keep(name, view.grab(), caption);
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

// Types into the add field and presses Return, as a user does to submit a domain.
void type(MenuBarContentView& view, const QString& text) {
    QLineEdit* field = view.addDomainView()->field();
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
}

// An elevation program that behaves like a dismissed password dialog.
QString writeRefusingElevation(const QString& folder) {
    // The script goes into the isolated environment's folder, not the output folder.
    const QString path = QDir(folder).filePath(QStringLiteral("refuse-elevation"));
    QFile script(path);
    if (script.open(QIODevice::WriteOnly)) {
        // The script prints a dismissal message on standard error and exits with 126, so the
        // elevation step fails with that text.
        script.write(
            "#!/bin/sh\necho 'Error executing command as another user: Request dismissed' >&2\nexit 126\n");
        script.close();
        // Owner-only permissions that include execute, so it can run as a program.
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    return path;
}

void tenRecords(UiServices& services) {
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
    // One timestamp for all, and each record a minute older than the one before: index 0 is now
    // and index 9 nine minutes ago, so newest-first order matches the order of names.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (qsizetype i = 0; i < names.size(); ++i) {
        // Only index 4, games.example.test, is marked preloaded, which gives the single built-in
        // badge.
        services.addStored(names[i], now.addSecs(-60 * i), i == 4);
    }
}

// The service is enabled but failed and the proxy does not answer; redirectLoaded keeps its
// default.
ProtectionState proxyDown() {
    ProtectionState state;
    state.proxyAnswering = ProtectionState::Check::failed;
    state.unit = ProxyUnitState{QStringLiteral("enabled"), QStringLiteral("failed")};
    return state;
}

// The proxy answers and the unit is active, but the redirect check failed.
ProtectionState redirectMissing() {
    ProtectionState state;
    state.proxyAnswering = ProtectionState::Check::passed;
    state.redirectLoaded = ProtectionState::Check::failed;
    state.unit = ProxyUnitState{QStringLiteral("enabled"), QStringLiteral("active")};
    return state;
}

// The tray icons as a panel shows them: normal and warning, on a dark and on a light panel.
QPixmap panels(qreal ratio) {
    // Each 32-pixel strip holds a label on the left and two 22-pixel icons on the right, normal
    // then warning.
    const int edge = 22;
    const QSize size(220, 2 * 32);
    // Backing pixels are scaled by the ratio while painting stays in logical units, so at ratio 2
    // the 220 by 64 picture is 440 by 128 pixels.
    QPixmap picture(size * ratio);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    for (const bool dark : {true, false}) {
        const QRect strip(0, dark ? 0 : 32, size.width(), 32);
        painter.fillRect(strip, dark ? QColor(24, 24, 26) : QColor(236, 236, 238));
        painter.setPen(dark ? QColor(242, 242, 242) : QColor(46, 46, 46));
        painter.drawText(strip.adjusted(10, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
                         dark ? QStringLiteral("Dark panel") : QStringLiteral("Light panel"));
        // x starts two icon slots (22 + 12 each) from the right edge: 220 - 68 = 152, then 186 for
        // the warning icon.
        int x = size.width() - 2 * (edge + 12);
        for (const bool warning : {false, true}) {
            const QPixmap icon = TrayIconArt::icon(dark, warning).pixmap(QSize(edge, edge), ratio);
            // (32 - 22) / 2 = 5 centres the icon vertically in its strip.
            painter.drawPixmap(QPoint(x, strip.top() + (32 - edge) / 2), icon);
            x += edge + 12;
        }
    }
    return picture;
}

bool mainSet(Album& album, const QString& refuse) {
    // Each result is and-ed in, so a failed shot does not stop the rest but makes the run fail.
    bool ok = true;
    ok &= shoot(album, QStringLiteral("1-empty"),
                QStringLiteral("an empty store: header, form, the empty note, quit"), [](UiServices&) {});
    ok &= shoot(album, QStringLiteral("2-ten-records"),
                QStringLiteral("ten records newest first, one built-in badge, a long name cut short"),
                tenRecords);
    ok &= shoot(
        album, QStringLiteral("3-already-blocked"),
        QStringLiteral("a pasted address of a stored domain: \"This domain is already blocked.\""),
        [](UiServices& services) { services.addStored(QStringLiteral("shop.test")); },
        [](MenuBarContentView& view) { type(view, QStringLiteral("https://www.Shop.test/cart")); });
    ok &= shoot(
        album, QStringLiteral("4-success"),
        QStringLiteral("a new domain added: the success line, the field emptied"),
        [](UiServices& services) { services.addStored(QStringLiteral("shop.test")); },
        [](MenuBarContentView& view) { type(view, QStringLiteral("games.example.test")); });
    ok &= shoot(
        album, QStringLiteral("5-hosts-error"),
        QStringLiteral("an add while the hosts update was refused: the hosts error instead of success"),
        [&refuse](UiServices& services) {
            // Overrides the value UiServices has just set; the next shot's UiServices sets it
            // back, so only this shot uses the refusing program.
            qputenv("HUSHGATE_ELEVATE", QFile::encodeName(refuse));
            bool done = false;
            // The refused update is made to happen and awaited, for up to ten seconds, before the
            // window is built; a hang is only logged and the shot is still taken.
            services.hosts().applyBlockedDomains({QStringLiteral("shop.test")}, [&done] { done = true; });
            if (!QTest::qWaitFor([&done] { return done; }, 10000))
                std::fprintf(stderr, "hosts update hangs\n");
        },
        [](MenuBarContentView& view) { type(view, QStringLiteral("games.example.test")); });
    ok &= shoot(
        album, QStringLiteral("6-save-failed"),
        QStringLiteral("a store that refuses the write: \"Failed to save domain: ...\", the text kept"),
        [](UiServices& services) { services.refuseSaves(QStringLiteral("database or disk is full")); },
        [](MenuBarContentView& view) { type(view, QStringLiteral("games.example.test")); });
    ok &= shoot(album, QStringLiteral("7-warning-proxy"),
                QStringLiteral(
                    "warning state: the filtering service failed; orange title and shield, the warning line"),
                tenRecords,
                [](MenuBarContentView& view) { view.statusHeader()->setProtectionState(proxyDown()); });
    ok &= shoot(
        album, QStringLiteral("8-warning-redirect"),
        QStringLiteral("warning state: the proxy answers but its redirect is not loaded"), [](UiServices&) {},
        [](MenuBarContentView& view) { view.statusHeader()->setProtectionState(redirectMissing()); });

    {
        // The tray's context menu, as the running application builds it.
        UiServices services;
        // A full application over fresh services and a fake protection source builds the same menu
        // the tray uses; its window is hidden so the menu is the only thing shown.
        HushgateApp app(services.delegate(), services.store(), std::make_unique<FakeProtectionStateSource>());
        app.window().hide();
        QMenu& menu = app.trayMenu();
        // The menu has to pop up to be exposed and grabbed; it is hidden again before its services
        // go out of scope.
        menu.popup(QPoint(0, 0));
        if (QTest::qWaitForWindowExposed(&menu)) {
            QTest::qWait(kSettleMilliseconds);
            ok &= album.keep(
                QStringLiteral("9-tray-menu"), menu.grab(),
                QStringLiteral("the tray icon's context menu: Open Hushgate, a separator, Quit Hushgate"));
        } else {
            ok = false;
        }
        menu.hide();
    }

    // The current palette is saved so the panels picture and the shots after the dark ones go back
    // to it.
    const QPalette light = QApplication::palette();
    // Set application-wide, so the views created in the next shots pick it up.
    QApplication::setPalette(darkPalette());
    ok &= shoot(album, QStringLiteral("10-dark-ten-records"),
                QStringLiteral("ten records under a dark palette"), tenRecords);
    ok &= shoot(
        album, QStringLiteral("11-dark-already-blocked"),
        QStringLiteral("the rejection line under a dark palette"),
        [](UiServices& services) { services.addStored(QStringLiteral("shop.test")); },
        [](MenuBarContentView& view) { type(view, QStringLiteral("shop.test")); });
    ok &= shoot(
        album, QStringLiteral("12-dark-warning"), QStringLiteral("the warning state under a dark palette"),
        [](UiServices&) {},
        [](MenuBarContentView& view) { view.statusHeader()->setProtectionState(proxyDown()); });
    QApplication::setPalette(light);

    // The panels picture is drawn, not grabbed from a window, so it needs no services or settle
    // wait; it uses the application's pixel ratio.
    ok &= album.keep(
        QStringLiteral("13-panels"), panels(qApp->devicePixelRatio()),
        QStringLiteral("tray icons on a dark and a light panel: the shield, then its warning variant"));

    const QFont font = QApplication::font();
    QFont large = font;
    // 1.8 times the current point size, e.g. 10 pt becomes 18 pt.
    large.setPointSizeF(font.pointSizeF() * 1.8);
    QApplication::setFont(large);
    ok &= shoot(album, QStringLiteral("14-large-font"),
                QStringLiteral("a large system font (1.8 times): texts wrap inside the fixed width"),
                tenRecords,
                [](MenuBarContentView& view) { view.statusHeader()->setProtectionState(redirectMissing()); });
    // The font is restored so the application ends in the state it started with.
    QApplication::setFont(font);
    return ok;
}

// A single picture; the 200 % scale comes from QT_SCALE_FACTOR in the environment, not from this
// code.
bool scaledSet(Album& album) {
    return shoot(
        album, QStringLiteral("15-scale-200"),
        QStringLiteral("the window at 200 % scale (QT_SCALE_FACTOR=2): ten records and the warning line"),
        tenRecords, [](MenuBarContentView& view) { view.statusHeader()->setProtectionState(proxyDown()); });
}

}  // namespace

int main(int argc, char** argv) {
    // The set name is read only when a third argument is given; with just the folder it is main.
    const QString set = argc == 3 ? QString::fromLatin1(argv[2]) : QStringLiteral("main");
    // A wrong argument count or an unknown set name exits with 2 before anything is created.
    if ((argc != 2 && argc != 3) || (set != QLatin1String("main") && set != QLatin1String("scaled"))) {
        std::fprintf(stderr, "usage: hushgate-screenshots OUTPUT_FOLDER [main|scaled]\n");
        return 2;
    }
    const QString folder = QFile::decodeName(argv[1]);
    // The isolated environment comes before QApplication, so the redirected folders and the
    // offscreen platform are in place when Qt starts.
    IsolatedEnvironment environment;
    QCoreApplication::setOrganizationName(QStringLiteral("tarnwick"));
    QCoreApplication::setApplicationName(QStringLiteral("Hushgate"));
    QApplication application(argc, argv);
    // Keeps the application running when a shot's window closes between shots.
    QApplication::setQuitOnLastWindowClosed(false);
    // The folder is created with its parents; failure exits with 1 before any shot is taken.
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "hushgate-screenshots: cannot create %s\n", qPrintable(folder));
        return 1;
    }
    Album album(folder);
    // The refusing program is written only for the main set, the one that uses it.
    const bool ok = set == QLatin1String("main") ? mainSet(album, writeRefusingElevation(environment.path()))
                                                 : scaledSet(album);
    // README is written even when some shots failed, listing only those saved; failing to write it
    // returns 1.
    if (!album.writeReadme()) {
        std::fprintf(stderr, "hushgate-screenshots: cannot write README.md\n");
        return 1;
    }
    // Prints the absolute folder so a calling script can find the pictures.
    QTextStream(stdout) << QDir(folder).absolutePath() << '\n';
    return ok ? 0 : 1;
}
