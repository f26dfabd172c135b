#pragma once

#include <QWidget>

class BlockedDomainDelegate;
class BlockedDomainQuery;
class QListView;
class ThemedLabel;

// "Custom Blocked Sites": the records it is given, in their order, or a note when there are none.
// Rows are painted by a delegate only when they scroll into view; the list grows with its rows up to
// 200 pixels and scrolls beyond that. The list takes the keyboard focus: the arrow, page and Home/End
// keys move through the rows and scroll.
class BlockedListView : public QWidget {
    Q_OBJECT
public:
    static constexpr int maximumListHeight = 200;

    explicit BlockedListView(BlockedDomainQuery& domains, QWidget* parent = nullptr);

    QListView* list() const { return list_; }
    ThemedLabel* emptyNote() const { return emptyNote_; }

private:
    void refresh();
    void styleScrollBar();

    BlockedDomainQuery& domains_;
    BlockedDomainDelegate* delegate_;
    ThemedLabel* emptyNote_;
    QListView* list_;
};
