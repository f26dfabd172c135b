/*
 * Shows the query's records as a list or, when there are none, the empty note instead. The list is
 * kept exactly as tall as its rows, up to maximumListHeight. refresh() recomputes visibility and
 * height. It runs on construction, on every model reset, row insert, row removal and layout
 * change, and after a font change once the delegate has new metrics.
 */
#include "BlockedListView.h"

#include "BlockedDomainDelegate.h"
#include "BlockedDomainQuery.h"
#include "FontChangeNotifier.h"
#include "ThemedLabel.h"

#include <QListView>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

BlockedListView::BlockedListView(BlockedDomainQuery& domains, QWidget* parent)
    : QWidget(parent),
      domains_(domains),
      delegate_(new BlockedDomainDelegate(this)),
      emptyNote_(new ThemedLabel(QStringLiteral("No Custom domains added yet"), Theme::TextStyle::Caption,
                                 Theme::Tint::Tertiary, this)),
      list_(new QListView(this)) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 8);
    stack->setSpacing(4);

    auto* heading = new ThemedLabel(QStringLiteral("Custom Blocked Sites"), Theme::TextStyle::Caption,
                                    Theme::Tint::Secondary, this);
    heading->setContentsMargins(16, 8, 16, 0);
    heading->setWordWrap(true);
    stack->addWidget(heading);

    emptyNote_->setContentsMargins(16, 8, 16, 8);
    emptyNote_->setWordWrap(true);
    stack->addWidget(emptyNote_);

    list_->setModel(&domains_);
    list_->setItemDelegate(delegate_);
    list_->setFrameShape(QFrame::NoFrame);
    // With no selection, the delegate's focus ring alone marks the row the keyboard is on.
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setFocusPolicy(Qt::StrongFocus);
    list_->setAccessibleName(QStringLiteral("Custom Blocked Sites"));
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setResizeMode(QListView::Adjust);
    list_->viewport()->setAutoFillBackground(false);
    list_->setAttribute(Qt::WA_TranslucentBackground);
    // The vertical policy is fixed, so the height comes only from setFixedHeight() in refresh().
    list_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    styleScrollBar();
    stack->addWidget(list_);

    connect(&FontChangeNotifier::instance(), &FontChangeNotifier::fontChanged, this, [this] {
        // Metrics are renewed first, so the relayout and the height that refresh() computes both
        // use the new row heights.
        delegate_->updateMetrics();
        list_->doItemsLayout();
        refresh();
    });
    connect(&domains_, &QAbstractItemModel::modelReset, this, &BlockedListView::refresh);
    connect(&domains_, &QAbstractItemModel::rowsInserted, this, &BlockedListView::refresh);
    connect(&domains_, &QAbstractItemModel::rowsRemoved, this, &BlockedListView::refresh);
    connect(&domains_, &QAbstractItemModel::layoutChanged, this, &BlockedListView::refresh);
    refresh();
}

void BlockedListView::styleScrollBar() {
    // A slim bar in the secondary tone, without arrows, in the manner of overlay scroll bars.
    const QColor handle = Theme::color(Theme::Tint::Tertiary, palette());
    // The handle colour is read from the palette once, here, and its RGBA values are filled into
    // the style sheet by arg().
    list_->verticalScrollBar()->setStyleSheet(
        QStringLiteral("QScrollBar:vertical { background: transparent; width: 10px; margin: 2px 2px 2px 0; }"
                       "QScrollBar::handle:vertical { background: rgba(%1, %2, %3, %4); border-radius: 4px; "
                       "min-height: 24px; }"
                       "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                       "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
            .arg(handle.red())
            .arg(handle.green())
            .arg(handle.blue())
            .arg(handle.alpha()));
}

void BlockedListView::refresh() {
    const int rows = domains_.rowCount();
    emptyNote_->setVisible(rows == 0);
    list_->setVisible(rows > 0);
    if (rows == 0) return;
    // Starts one gap below zero because the last row has no gap under it. Three plain rows of 20
    // give -4 + 3×24 = 68, the same total that the delegate's sizeHint() produces.
    int content = -BlockedDomainDelegate::rowSpacing;
    // The loop stops once the running height reaches the cap, so a long list is not walked to its
    // end.
    for (int row = 0; row < rows && content < maximumListHeight; ++row) {
        content += delegate_->rowHeight(domains_.index(row)) + BlockedDomainDelegate::rowSpacing;
    }
    // Past 200 pixels the height stays at the cap and the list scrolls.
    list_->setFixedHeight(std::min(maximumListHeight, content));
}
