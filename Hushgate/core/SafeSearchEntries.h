#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Host names of search and video services pointed at the addresses where they answer in restricted mode.
// Every table is built once, on first use, and is read-only afterwards.
namespace SafeSearchEntries {

struct HostsEntry {
    QString ipv4;
    std::optional<QString> ipv6;  // absent: no IPv6 line is written
    QString domain;

    friend bool operator==(const HostsEntry&, const HostsEntry&) = default;
};

// The 192 bare domains of Google search, in table order.
const QStringList& googleSearchDomains();

const QList<HostsEntry>& googleEntries();   // each domain, then its "www." form
const QList<HostsEntry>& youtubeEntries();  // same addresses as Google search
const QList<HostsEntry>& bingEntries();
const QList<HostsEntry>& duckDuckGoEntries();  // no IPv6
const QList<HostsEntry>& allEntries();         // the four above, in that order

}  // namespace SafeSearchEntries
