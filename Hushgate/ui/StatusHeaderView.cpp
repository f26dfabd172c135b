#include "StatusHeaderView.h"

#include "SymbolView.h"
#include "Theme.h"

#include "ThemedLabel.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

StatusHeaderView::StatusHeaderView(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(12);

    row->addWidget(new SymbolView(QStringLiteral("staroflife.shield.fill"), 32, Theme::Tint::Green, this), 0,
                   Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(
        new ThemedLabel(QStringLiteral("Protected"), Theme::headline(), Theme::Tint::Green, this));
    texts->addWidget(new ThemedLabel(QStringLiteral("All adult sites are blocked"), Theme::caption(),
                                     Theme::Tint::Secondary, this));

    auto* safeSearch = new QHBoxLayout;
    safeSearch->setSpacing(2);
    const QFont caption = Theme::caption();
    safeSearch->addWidget(new SymbolView(QStringLiteral("lock.shield"), Theme::symbolSize(caption),
                                         Theme::Tint::Secondary, this),
                          0, Qt::AlignVCenter);
    safeSearch->addWidget(
        new ThemedLabel(QStringLiteral("SafeSearch Enabled"), caption, Theme::Tint::Secondary, this), 0,
        Qt::AlignVCenter);
    safeSearch->addStretch();
    texts->addLayout(safeSearch);

    row->addLayout(texts);
    row->addStretch();
}
