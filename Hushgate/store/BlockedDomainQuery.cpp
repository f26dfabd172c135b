/*
 * A list model that mirrors what one ModelContext's fetch returns and fetches again on every
 * changed signal. refresh compares the new list with the one shown. When the only change is a
 * block of rows added in one place, it announces an insertion; anything else resets the model. The
 * context is held through a QPointer, so once it is destroyed refresh does nothing.
 */
#include "BlockedDomainQuery.h"

BlockedDomainQuery::BlockedDomainQuery(ModelContext& context, std::optional<SortDescriptor> sort,
                                       QObject* parent)
    : QAbstractListModel(parent), context_(&context) {
    if (sort) {
        descriptor_.sortBy.append(*sort);
    }
    connect(&context, &ModelContext::changed, this, &BlockedDomainQuery::refresh);
    // Fills the model at once, so it holds the records before any view attaches.
    refresh();
}

void BlockedDomainQuery::refresh() {
    if (!context_) {
        return;
    }
    std::optional<QList<BlockedDomain>> fetched = context_->fetch(descriptor_);
    if (!fetched) {
        return;  // a failed read keeps what is shown
    }
    QList<BlockedDomain>& next = *fetched;
    if (next == records_) {
        return;
    }
    // Records only accumulate, so a change is nearly always one block of new rows: announce just that,
    // which keeps a view's scroll position and selection.
    const qsizetype oldSize = records_.size();
    const qsizetype newSize = next.size();
    qsizetype prefix = 0;
    // Example: old [A,B,C] and new [A,X,Y,B,C] give prefix 1.
    while (prefix < oldSize && prefix < newSize && records_[prefix].id == next[prefix].id) {
        ++prefix;
    }
    qsizetype suffix = 0;
    // The bound keeps the suffix from overlapping the prefix; in the example suffix is 2 (C, then
    // B).
    while (suffix < oldSize - prefix && suffix < newSize - prefix &&
           records_[oldSize - 1 - suffix].id == next[newSize - 1 - suffix].id) {
        ++suffix;
    }
    // In the example 1 + 2 equals the old size 3, so rows 1 to 1+5-3-1 = 2 are announced as
    // inserted.
    if (newSize > oldSize && prefix + suffix == oldSize) {
        beginInsertRows({}, static_cast<int>(prefix), static_cast<int>(prefix + newSize - oldSize - 1));
        records_ = std::move(next);
        endInsertRows();
        return;
    }
    // Removals, reordering, or records with the same ids but changed fields all end up here.
    beginResetModel();
    records_ = std::move(next);
    endResetModel();
}

int BlockedDomainQuery::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(records_.size());
}

QVariant BlockedDomainQuery::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= records_.size()) {
        return {};
    }
    const BlockedDomain& record = records_[index.row()];
    switch (role) {
        case Qt::DisplayRole:
        case DomainRole:
            return record.domain;
        case IdRole:
            return record.id;
        case DateAddedRole:
            return record.dateAdded;
        case IsPreloadedRole:
            return record.isPreloaded;
        default:
            return {};
    }
}

// Overriding replaces Qt's default names, so QML sees these four and not "display".
QHash<int, QByteArray> BlockedDomainQuery::roleNames() const {
    return {{IdRole, "id"},
            {DomainRole, "domain"},
            {DateAddedRole, "dateAdded"},
            {IsPreloadedRole, "isPreloaded"}};
}
