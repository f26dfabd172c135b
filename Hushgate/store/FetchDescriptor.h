#pragma once

#include <QList>

#include <functional>

#include "BlockedDomain.h"

// What a fetch or a live query asks for: an optional filter and sort orders, applied in order.
struct SortDescriptor {
    enum class Key { dateAdded, domain };
    enum class Order { forward, reverse };
    Key key = Key::dateAdded;
    Order order = Order::forward;

    static SortDescriptor newestFirst() { return {Key::dateAdded, Order::reverse}; }
};

struct FetchDescriptor {
    std::function<bool(const BlockedDomain&)> predicate;  // empty: every record
    QList<SortDescriptor> sortBy;                         // empty: the store's own (insertion) order
};
