/*
 * Picks one of the catalog languages from the environment and installs the translators for it. The
 * rules take their variable lookup as a function, so they work on the process's environment or on
 * values a caller supplies. installCatalogs returns the language really shown, which is English
 * when the requested catalog cannot be read.
 */
#include "core/util/ui_language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QStringList>
#include <QTranslator>

namespace olv::i18n {

namespace {

// "id_ID.UTF-8@euro" -> "id"; "" for C and POSIX.
QString languageOf(QString locale)
{
    locale = locale.trimmed();
    // Each cut works on what the one before left, so the text before the earliest separator
    // remains. "C.UTF-8" has to be cut to "C" before the comparison below can recognise it.
    for (const QChar stop : {QLatin1Char('.'), QLatin1Char('@'), QLatin1Char('_'), QLatin1Char('-')}) {
        const qsizetype at = locale.indexOf(stop);
        if (at >= 0) locale.truncate(at);
    }
    if (locale == QLatin1String("C") || locale == QLatin1String("POSIX")) return {};
    return locale.toLower();
}

bool hasCatalog(const QString &language)
{
    return language == QLatin1String(kEnglish) || language == QLatin1String(kIndonesian);
}

} // namespace

QString chooseLanguage(const std::function<QString(const char *)> &environment)
{
    QString locale;
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        locale = environment(name);
        // A variable that is set but empty counts as unset, and the next one is asked.
        if (!locale.isEmpty()) break;
    }
    const QString own = languageOf(locale);
    // The C locale means untranslated messages, whatever LANGUAGE says.
    if (own.isEmpty()) return QLatin1String(kEnglish);
    const QStringList wanted = environment("LANGUAGE").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    // Entries without a catalog are passed over: "fr:id" gives "id", even when the locale itself
    // is French.
    for (const QString &entry : wanted) {
        const QString language = languageOf(entry);
        if (hasCatalog(language)) return language;
    }
    return hasCatalog(own) ? own : QLatin1String(kEnglish);
}

QString chooseLanguage()
{
    return chooseLanguage([](const char *name) { return qEnvironmentVariable(name); });
}

QString catalogPath(const QString &language)
{
    return QStringLiteral(":/i18n/olvaran_%1.qm").arg(language);
}

QString installCatalogs(QCoreApplication *app, const QString &language)
{
    if (!app) return QLatin1String(kEnglish);
    QString shown = language;
    auto *own = new QTranslator(app);
    if (!own->load(catalogPath(language))) {
        qWarning("Cannot read the %s catalog: the screens show English", qPrintable(language));
        shown = QLatin1String(kEnglish);
        // If English cannot be loaded either, no translator is installed and the source texts
        // appear as they are.
        if (!own->load(catalogPath(shown))) {
            delete own;
            return shown;
        }
    }
    QCoreApplication::installTranslator(own);
    // Qt's own texts (the buttons of standard dialogs, context menus of
    // text fields), where the system has them in this language.
    auto *qt = new QTranslator(app);
    // Uses the language really shown, not the one asked for, so that after a fallback Qt's buttons
    // are not in another language than the program's own texts.
    if (qt->load(QStringLiteral("qtbase_") + shown, QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qt);
    else
        delete qt;
    return shown;
}

} // namespace olv::i18n
