#pragma once

// The language of the screens, and the catalogs that turn the source texts
// into it.

#include <QString>
#include <functional>

class QCoreApplication;

namespace olv::i18n {

// The languages with a catalog of their own; every other one reads English.
inline constexpr const char *kEnglish = "en";
inline constexpr const char *kIndonesian = "id";

// The language to show, read as gettext reads the environment: the locale
// of messages is LC_ALL, else LC_MESSAGES, else LANG; when it is C or POSIX
// (or unset) the screens read English and LANGUAGE is ignored. Otherwise
// LANGUAGE's list ("id:en") comes first, its first language with a catalog
// wins, then the locale's own language. "id" for Indonesian, "en" for any
// other language.
QString chooseLanguage(const std::function<QString(const char *)> &environment);

// The same over the process's own environment.
QString chooseLanguage();

// The resource path of the program's catalog for a language.
QString catalogPath(const QString &language);

// Loads the catalogs of the language into the application: the program's
// own and Qt's (qtbase) when the system has one. Returns the language, or
// English when its catalog cannot be read.
QString installCatalogs(QCoreApplication *app, const QString &language);

} // namespace olv::i18n
