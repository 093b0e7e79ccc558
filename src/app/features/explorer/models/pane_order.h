#pragma once

#include "core/storage/json.h"

#include <QCollatorSortKey>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace olv {

// How a pane orders and narrows its rows: the column it sorts by (folders
// always come first), the direction, the filter text and whether names that
// begin with "." are shown. The panes keep one for each kind of pane.
struct PaneOrder {
    enum class Column { name, size, modified, permissions };
    Column column = Column::name;
    bool descending = false;

    bool operator==(const PaneOrder &o) const { return column == o.column && descending == o.descending; }

    // The stored text of a column ("name", "size", "modified", "permissions").
    static QString columnName(Column column);
    static std::optional<Column> columnFromName(const QString &name);

    // The form kept in the settings file: {"column": "size", "descending": true}.
    Json toSetting() const;
    // The order kept under key in settings; what is missing or unknown stays
    // as in a default order.
    static PaneOrder fromSetting(const Json &settings, const char *key);
};

// The per-entry keys a pane works out once per listing, so that sorting and
// filtering never compare names through the collator again: the name's
// collation key (natural order: "report_2" before "report_10", case
// ignored) and its case-folded text for the filter.
struct PaneRowKey {
    QCollatorSortKey name;
    QString folded;
    bool isDirectory = false;
    bool hidden = false;
};

// Builds the keys of a listing's names, in listing order.
std::vector<PaneRowKey> paneRowKeys(qsizetype count, const std::function<QString(qsizetype)> &nameAt,
                                    const std::function<bool(qsizetype)> &isDirectoryAt);

// The listing's indices to show, in the order to show them. compare orders
// two entries by the chosen column (size, modified, permissions), negative
// when the first comes first; names break ties and order the name column.
std::vector<int> arrangeRows(const std::vector<PaneRowKey> &keys, const PaneOrder &order, const QString &filter,
                             bool showHidden, const std::function<int(int, int)> &compareColumn);

} // namespace olv
