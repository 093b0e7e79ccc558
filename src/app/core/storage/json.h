#pragma once

#include <QString>
#include <nlohmann/json.hpp>

namespace olv {

// Ordered JSON: keys stay in the order they were written.
using Json = nlohmann::ordered_json;

inline std::string toStd(const QString &s) { return s.toStdString(); }
inline QString fromStd(const std::string &s) { return QString::fromStdString(s); }

} // namespace olv
