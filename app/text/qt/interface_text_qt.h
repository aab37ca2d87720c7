// The interface texts as QString for the Qt views; the same catalogs as tx(), txn() and txc().
#pragma once

#include <QString>

#include <initializer_list>
#include <string>
#include <vector>

#include "app/text/interface_text.h"

namespace orvel::text {

inline QString qtx(const char* english) { return QString::fromStdString(tx(english)); }
inline QString qtxn(const char* one, const char* many, long long count) {
    return QString::fromStdString(fill(txn(one, many, count), {std::to_string(count)}));
}
inline QString qtxc(const char* context, const char* english) { return QString::fromStdString(txc(context, english)); }
// A translated format with "{0}", "{1}" … filled in.
inline QString qtxf(const char* english, std::initializer_list<QString> values) {
    std::vector<std::string> filled;
    for (const auto& value : values) filled.push_back(value.toStdString());
    return QString::fromStdString(fill(tx(english), filled));
}

}  // namespace orvel::text
