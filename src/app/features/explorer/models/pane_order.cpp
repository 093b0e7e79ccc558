/*
 * Decides which listing entries a pane shows and in what order. paneRowKeys prepares one key per
 * entry when a listing arrives, and arrangeRows filters and sorts indexes into those keys, leaving
 * the entries where they are. The chosen column and direction are also converted to and from the
 * settings here.
 */
#include "features/explorer/models/pane_order.h"

#include <QCollator>
#include <QLocale>

#include <algorithm>

namespace olv {

QString PaneOrder::columnName(Column column)
{
    switch (column) {
    case Column::name: return QStringLiteral("name");
    case Column::size: return QStringLiteral("size");
    case Column::modified: return QStringLiteral("modified");
    case Column::permissions: return QStringLiteral("permissions");
    }
    return QStringLiteral("name");
}

// Searches through columnName, so the two directions can't drift apart; a new column must be added
// to this list as well.
std::optional<PaneOrder::Column> PaneOrder::columnFromName(const QString &name)
{
    for (Column c : {Column::name, Column::size, Column::modified, Column::permissions})
        if (columnName(c) == name) return c;
    return std::nullopt;
}

Json PaneOrder::toSetting() const
{
    Json sort = Json::object();
    sort["column"] = columnName(column).toStdString();
    sort["descending"] = descending;
    return sort;
}

// Each part is checked by itself, so a missing or wrongly typed value leaves that field at its
// default and the other one is still read.
PaneOrder PaneOrder::fromSetting(const Json &settings, const char *key)
{
    PaneOrder order;
    if (!settings.is_object()) return order;
    const auto sort = settings.find(key);
    if (sort == settings.end() || !sort->is_object()) return order;
    const auto name = sort->find("column");
    if (name != sort->end() && name->is_string())
        order.column = columnFromName(QString::fromStdString(name->get<std::string>())).value_or(Column::name);
    const auto desc = sort->find("descending");
    if (desc != sort->end() && desc->is_boolean()) order.descending = desc->get<bool>();
    return order;
}

std::vector<PaneRowKey> paneRowKeys(qsizetype count, const std::function<QString(qsizetype)> &nameAt,
                                    const std::function<bool(qsizetype)> &isDirectoryAt)
{
    // Natural order as desktop file managers sort: digits as numbers, case
    // ignored. The "C" locale's collator compares bytes only (no numbers, no
    // case folding): it is replaced by US English.
    QLocale locale;
    if (locale.language() == QLocale::C) locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator{locale};
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::vector<PaneRowKey> keys;
    keys.reserve(size_t(count));
    for (qsizetype i = 0; i < count; ++i) {
        const QString name = nameAt(i);
        // The collation key serves sorting, while the case-folded name serves the filter and
        // breaks ties. The key order must match the listing, since arrangeRows returns positions
        // in this vector.
        keys.push_back(PaneRowKey{collator.sortKey(name), name.toCaseFolded(), isDirectoryAt(i),
                                  name.startsWith(QLatin1Char('.'))});
    }
    return keys;
}

std::vector<int> arrangeRows(const std::vector<PaneRowKey> &keys, const PaneOrder &order, const QString &filter,
                             bool showHidden, const std::function<int(int, int)> &compareColumn)
{
    // Folded the same way as the names, so "READ" finds "readme.txt" anywhere in the name. An
    // empty filter keeps every name.
    const QString needle = filter.toCaseFolded();
    std::vector<int> rows;
    rows.reserve(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        const PaneRowKey &k = keys[i];
        if (!showHidden && k.hidden) continue;
        if (!needle.isEmpty() && !k.folded.contains(needle)) continue;
        rows.push_back(int(i));
    }
    const bool byName = order.column == PaneOrder::Column::name;
    std::stable_sort(rows.begin(), rows.end(), [&](int a, int b) {
        const PaneRowKey &ka = keys[size_t(a)];
        const PaneRowKey &kb = keys[size_t(b)];
        // Folders first, in either direction.
        if (ka.isDirectory != kb.isDirectory) return ka.isDirectory;
        // Sorting by name, or without a comparator, starts at 0 and goes straight to the name
        // keys.
        int c = byName || !compareColumn ? 0 : compareColumn(a, b);
        if (c == 0) c = ka.name.compare(kb.name);
        // Separates names the collator treats as equal. If these tie too, as "A" and "a" do, the
        // stable sort keeps the listing order.
        if (c == 0) c = ka.folded.compare(kb.folded);
        // The direction also turns the tie-break: two files of equal size named "a" and "b" come
        // out as "b", "a" when descending. Both tests are strict, as the sort requires, so equal
        // rows never precede each other.
        return order.descending ? c > 0 : c < 0;
    });
    return rows;
}

} // namespace olv
