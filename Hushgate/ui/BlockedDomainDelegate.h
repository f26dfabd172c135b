#pragma once

#include <QStyledItemDelegate>

// Paints one row of the blocked list: red x-mark shield, the domain on one line in monospace (cut short
// when too long), and a "Built-in" capsule for preloaded records; a row with a capsule is as tall as the
// capsule needs. Rows are 4 pixels apart.
class BlockedDomainDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int rowSpacing = 4;

    explicit BlockedDomainDelegate(QObject* parent = nullptr);

    // Takes the theme's fonts again (after the platform's font changed).
    void updateMetrics();

    // Height of the record's row without the spacing under it.
    int rowHeight(const QModelIndex& index) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

private:
    struct Layout {
        QRect icon;
        QRect text;
        QRect badge;  // empty without a badge
        QString elidedDomain;
    };
    Layout layout(const QRect& row, const QModelIndex& index) const;

    QFont domainFont_;
    QFont badgeFont_;
    int iconEdge_;
    int plainRowHeight_;
    int badgeRowHeight_;
};
