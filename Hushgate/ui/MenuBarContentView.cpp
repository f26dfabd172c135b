/*
 * Builds the window's content as one column with no spacing: header, add-domain form and blocked
 * list, split by dividers, with the quit button alone in a bottom row pushed to the right. The
 * button's clicks surface as quitRequested. While the widget is a top-level window it resizes
 * itself to its content's height at the fixed width whenever its layout asks. As a popup it draws
 * its own one-pixel edge.
 */
#include "MenuBarContentView.h"

#include "AddDomainView.h"
#include "BlockedListView.h"
#include "Divider.h"
#include "StatusHeaderView.h"
#include "SymbolButton.h"
#include "Theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

MenuBarContentView::MenuBarContentView(ModelContext& context, HostsFileService& hostsService,
                                       DNSProfileService& dnsService, QWidget* parent)
    : QWidget(parent),
      blockedDomains_(context, SortDescriptor::newestFirst()),
      statusHeader_(new StatusHeaderView(this)),
      addDomainView_(new AddDomainView(context, hostsService, dnsService, this)),
      blockedListView_(new BlockedListView(blockedDomains_, this)),
      quitButton_(new SymbolButton(QStringLiteral("power"), Theme::TextStyle::Caption, Theme::Tint::Primary,
                                   SymbolButton::Style::Flat, this)) {
    setFixedWidth(fixedWidth);
    setWindowTitle(QStringLiteral("Hushgate"));

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addWidget(statusHeader_);
    stack->addWidget(new Divider(this));
    stack->addWidget(addDomainView_);
    stack->addWidget(new Divider(this));
    stack->addWidget(blockedListView_);
    stack->addWidget(new Divider(this));

    // The flat button's highlight takes part of the 16/10 insets, so the symbol itself keeps them.
    const int highlight = SymbolButton::flatInset;
    auto* quitRow = new QHBoxLayout;
    // With flatInset at 5 these margins come to 11/5/11/5 pixels, so the symbol itself still ends
    // up 16 and 10 pixels from the edges.
    quitRow->setContentsMargins(16 - highlight, 10 - highlight, 16 - highlight, 10 - highlight);
    quitRow->addStretch();
    quitRow->addWidget(quitButton_);
    stack->addLayout(quitRow);

    quitButton_->setToolTip(QStringLiteral("Quit Hushgate"));
    quitButton_->setAccessibleName(QStringLiteral("Quit Hushgate"));
    connect(quitButton_, &SymbolButton::clicked, this, &MenuBarContentView::quitRequested);
}

bool MenuBarContentView::event(QEvent* event) {
    // The base handling runs first and its result is returned unchanged; the resize only adds to
    // it.
    const bool handled = QWidget::event(event);
    // As a window it takes its height from the content, shrinking again when a line goes away.
    if (event->type() == QEvent::LayoutRequest && isWindow()) fitToContent();
    return handled;
}

void MenuBarContentView::fitToContent() {
    // Height-for-width is preferred, since word-wrapped labels need a height that depends on the
    // fixed width rather than on the plain size hint.
    resize(fixedWidth, hasHeightForWidth() ? heightForWidth(fixedWidth) : sizeHint().height());
}

void MenuBarContentView::paintEvent(QPaintEvent*) {
    // A frameless popup needs an edge to stand out from what lies under it.
    if (windowType() != Qt::Popup) return;
    QPainter painter(this);
    painter.setPen(Theme::separatorColor(palette()));
    // The rectangle is shrunk by one pixel on the right and bottom so the one-pixel outline stays
    // inside the widget.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}
