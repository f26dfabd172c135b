#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QPointer>

#include <optional>

#include "BlockedDomain.h"
#include "FetchDescriptor.h"
#include "ModelContext.h"

// A live query: every record of one context, optionally sorted, re-read whenever that context
// changes (its own inserts, or a save through any context of the store).
class BlockedDomainQuery : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { IdRole = Qt::UserRole + 1, DomainRole, DateAddedRole, IsPreloadedRole };

    explicit BlockedDomainQuery(ModelContext& context, std::optional<SortDescriptor> sort = std::nullopt,
                                QObject* parent = nullptr);

    const QList<BlockedDomain>& records() const { return records_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

public slots:
    void refresh();

private:
    QPointer<ModelContext> context_;
    FetchDescriptor descriptor_;
    QList<BlockedDomain> records_;
};
