// The screens in one language at a time: which catalog the environment
// chooses (as gettext reads LANGUAGE, LC_ALL, LC_MESSAGES and LANG), and the
// shipped catalogs against the texts of the code as they are now: every
// text of a tr() call is translated in each catalog, with its placeholders
// and accelerators, and the embedded catalogs answer for all of them.
//
// The other tests read the source texts: no test harness loads a catalog.
#include "core/util/ui_language.h"
#include "features/common/widgets/about_dialog.h"
#include "features/common/widgets/backup_restore_dialog.h"
#include "features/connection/connection_dialog.h"
#include "support/explorer_rig.h"
#include "ui/theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTranslator>
#include <QXmlStreamReader>

using namespace olv;

namespace {

// One message of a catalog file, or one text that lupdate found in the code. Both sides use the
// same type, so catalogIsComplete can compare them by context and source.
struct Message {
    QString context;
    QString source;
    bool numerus = false;
    // True when the translation element has no type attribute. A type such as "unfinished" or
    // "vanished" leaves it false, even if the element holds some text.
    bool finished = false;
    QStringList translations; // one, or one per plural form
};

// The messages of a .ts file, in file order.
QList<Message> readTs(const QString &path, QString *error)
{
    // error is written on failure and left alone otherwise, so callers pass in an empty string and
    // test it afterwards. A parse error still returns the messages read up to that point.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return {};
    }
    QList<Message> out;
    QXmlStreamReader xml(&file);
    QString context;
    Message current;
    while (!xml.atEnd()) {
        xml.readNext();
        // Text, comments and end tags are passed over; the branches below act on start tags.
        if (!xml.isStartElement()) continue;
        const auto name = xml.name();
        if (name == QLatin1String("context")) {
            // A context's name is a child element of its own, so the old name is dropped here and
            // the new one is set when that child comes.
            context.clear();
        } else if (name == QLatin1String("name")) {
            context = xml.readElementText();
        } else if (name == QLatin1String("message")) {
            // A fresh Message per element, so translations of the previous message cannot leak
            // into this one.
            current = Message{context, {}, xml.attributes().value(QLatin1String("numerus")) == QLatin1String("yes"), false, {}};
        } else if (name == QLatin1String("source")) {
            current.source = xml.readElementText();
        } else if (name == QLatin1String("translation")) {
            // The attributes belong to the current start tag and have to be read before
            // readElementText moves the reader on.
            const QString type = xml.attributes().value(QLatin1String("type")).toString();
            current.finished = type.isEmpty();
            // A plural translation holds one child element per form. readNextStartElement returns
            // false at the end tag of the translation, which ends the loop; reading the element as
            // plain text would fail on the children.
            if (current.numerus) {
                while (xml.readNextStartElement()) current.translations << xml.readElementText();
            } else {
                current.translations << xml.readElementText();
            }
            // The message is stored once its translation is read, which relies on the source
            // element standing before it. A message without a translation element is not listed.
            out << current;
        }
    }
    // atEnd() is also true after a parse error, so the loop stops for both reasons and this tells
    // them apart.
    if (xml.hasError()) *error = QStringLiteral("%1: %2").arg(path, xml.errorString());
    return out;
}

// Identifies a text by context as well as source, since the same words may be translated
// differently in two classes: "olv::ConnectionDialog | Test Connection".
QString key(const QString &context, const QString &source) { return context + QLatin1String(" | ") + source; }

QString sourceDir() { return QStringLiteral(OLV_TEST_SOURCE_DIR); }

// The placeholders (%1, %n, %L2) of a text, as a sorted list.
QStringList placeholders(const QString &text)
{
    // The whole match is kept, so %1 and %L1 count as different placeholders.
    static const QRegularExpression re(QStringLiteral("%L?(\\d+|n)"));
    QStringList found;
    for (auto it = re.globalMatch(text); it.hasNext();) found << it.next().captured(0);
    // Sorting lets a translation change the word order: "%2 in %1" and "%1: %2" both give [%1,
    // %2]. Repeats stay in the list, so using %1 twice differs from using it once.
    found.sort();
    return found;
}

// Accelerator marks: single "&" ("&&" is a literal ampersand).
int accelerators(const QString &text)
{
    QString rest = text;
    // Literal pairs go first, or they would count as marks: "Save && &Quit" becomes "Save  &Quit"
    // and gives 1, not 3.
    rest.remove(QLatin1String("&&"));
    return int(rest.count(QLatin1Char('&')));
}

// Texts on screen that do not fit where they are: a one-line label or a
// button narrower than its text, a wrapped label shorter than its lines.
QStringList cutTexts(QWidget *root)
{
    // Returns one readable line per text that is cut, so an empty list means that everything
    // measured fits.
    QStringList cut;
    for (QLabel *label : root->findChildren<QLabel *>()) {
        // isVisibleTo skips widgets hidden inside root, such as other pages, whose geometry may
        // never have been laid out. Rich text is left out because the font metrics below would
        // measure its tags as words.
        if (!label->isVisibleTo(root) || label->text().isEmpty() || Qt::mightBeRichText(label->text())) continue;
        const int width = label->contentsRect().width();
        if (label->wordWrap()) {
            // A wrapped label can grow only downwards, so the height its lines need at the present
            // width is compared with the height it has. The one pixel of slack here and below
            // absorbs rounding.
            if (label->heightForWidth(width) > label->contentsRect().height() + 1)
                cut << QStringLiteral("%1 \"%2\" (lines cut)").arg(label->objectName(), label->text());
        } else {
            // A label without word wrap still breaks at explicit newlines, so the longest single
            // line decides: with a width of 100, a line of 101 passes and one of 102 is reported.
            int widest = 0;
            for (const QString &line : label->text().split(QLatin1Char('\n')))
                widest = std::max(widest, label->fontMetrics().horizontalAdvance(line));
            if (widest > width + 1) cut << QStringLiteral("%1 \"%2\" (too wide)").arg(label->objectName(), label->text());
        }
    }
    for (QAbstractButton *button : root->findChildren<QAbstractButton *>()) {
        if (!button->isVisibleTo(root) || button->text().isEmpty()) continue;
        // An icon-only button's text is for screen readers.
        if (auto *tool = qobject_cast<QToolButton *>(button); tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly)
            continue;
        // The size hint covers icon and padding besides the text, so it is compared with the full
        // width of the button.
        if (button->sizeHint().width() > button->width() + 1)
            cut << QStringLiteral("%1 \"%2\" (button too narrow)").arg(button->objectName(), button->text());
    }
    return cut;
}

QString screenshotDir()
{
    // Relative to the test binary, not to the working directory, so the pictures land in the same
    // place however the test is started. mkpath also succeeds when the folder exists.
    const QString dir = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../screenshots"));
    QDir().mkpath(dir);
    return dir;
}

} // namespace

// Qt Test calls initTestCase first, which fills both members; the slots after it read them and do
// not change them. A slot with a _data partner runs once per row of that table.
class TranslationsTest : public QObject {
    Q_OBJECT

private:
    // The texts of the code now: lupdate over the sources, as
    // scripts/update-translations runs it.
    QList<Message> m_code;
    // What lupdate wrote to its standard error, kept for everyTextHasItsRunTimeContext.
    QString m_lupdateWarnings;

private Q_SLOTS:
    void initTestCase()
    {
        // The folder and the generated file vanish when this function returns, so the messages are
        // read into m_code before that.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString ts = dir.filePath(QStringLiteral("code.ts"));
        QProcess lupdate;
        // The src paths in the arguments are relative and resolve against the source tree.
        lupdate.setWorkingDirectory(sourceDir());
        lupdate.start(QStringLiteral(OLV_TEST_LUPDATE),
                      {QStringLiteral("-locations"), QStringLiteral("none"), QStringLiteral("-no-obsolete"),
                       QStringLiteral("-no-ui-lines"), QStringLiteral("-I"), QStringLiteral("src/app"),
                       QStringLiteral("-I"), QStringLiteral("src"), QStringLiteral("-recursive"),
                       QStringLiteral("src/app"), QStringLiteral("-ts"), ts});
        // False when lupdate could not be started as well as when it takes longer than two
        // minutes.
        QVERIFY2(lupdate.waitForFinished(120000), qPrintable(lupdate.errorString()));
        QCOMPARE(lupdate.exitCode(), 0);
        m_lupdateWarnings = QString::fromLocal8Bit(lupdate.readAllStandardError());
        QString error;
        m_code = readTs(ts, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // With a nearly empty list catalogIsComplete would have nothing to compare and would pass,
        // so a run that found too little stops here.
        QVERIFY2(m_code.size() > 100, "lupdate found almost no texts in the sources");
    }

    // A tr() in a class without its own translation context (no Q_OBJECT,
    // no Q_DECLARE_TR_FUNCTIONS) is looked up at run time under its base
    // class's name, not where lupdate files it: such a text never shows
    // translated.
    void everyTextHasItsRunTimeContext()
    {
        QStringList wrong;
        // Other warnings are let through; these three phrases mark a text filed under a context
        // that lupdate had to guess.
        for (const QString &line : m_lupdateWarnings.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            if (line.contains(QLatin1String("lacks Q_OBJECT")) || line.contains(QLatin1String("unknown namespace"))
                || line.contains(QLatin1String("undeclared qualified")))
                wrong << line;
        QVERIFY2(wrong.isEmpty(),
                 qPrintable(QStringLiteral("tr() texts whose context lupdate cannot tell (add Q_OBJECT or "
                                           "Q_DECLARE_TR_FUNCTIONS to the class):\n  ")
                            + wrong.join(QLatin1String("\n  "))));
    }

    void catalogIsComplete_data()
    {
        QTest::addColumn<QString>("language");
        // Every catalog under translations/.
        const QStringList files = QDir(sourceDir() + QStringLiteral("/translations"))
                                      .entryList({QStringLiteral("olvaran_*.ts")}, QDir::Files, QDir::Name);
        // Both shipped languages have to be found, so that a wrong directory or a renamed file
        // does not quietly shrink the table.
        QVERIFY(files.contains(QStringLiteral("olvaran_en.ts")) && files.contains(QStringLiteral("olvaran_id.ts")));
        for (const QString &file : files) {
            // Cuts off the 8 characters of "olvaran_" and the 3 of ".ts": "olvaran_en.ts" has 13
            // characters, so mid(8, 2) gives "en".
            const QString language = file.mid(8, file.size() - 11);
            QTest::newRow(qPrintable(language)) << language;
        }
    }

    // Every text of the code is in the catalog, translated, keeps its
    // placeholders and accelerators, and the embedded catalog built from it
    // answers with that translation.
    void catalogIsComplete()
    {
        QFETCH(QString, language);
        const QString tsPath = sourceDir() + QStringLiteral("/translations/olvaran_%1.ts").arg(language);
        QString error;
        const QList<Message> shipped = readTs(tsPath, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QHash<QString, Message> byKey;
        for (const Message &m : shipped) byKey.insert(key(m.context, m.source), m);

        // Asked directly and never installed, so the application's own texts stay as they are.
        QTranslator catalog;
        QVERIFY2(catalog.load(i18n::catalogPath(language)), qPrintable(i18n::catalogPath(language)));

        // Problems are collected first and reported afterwards, so one run names every text of a
        // kind instead of stopping at the first.
        QStringList missing, unfinished, broken, notEmbedded;
        // Goes from the code to the catalog: a catalog entry that the code no longer uses is not
        // reported.
        for (const Message &code : m_code) {
            const QString k = key(code.context, code.source);
            // The two-argument arg() fills both places in one pass. Chained calls would also
            // replace a %1 that belongs to the quoted source text.
            const QString shown = QStringLiteral("[%1] \"%2\"").arg(code.context, code.source);
            const auto found = byKey.constFind(k);
            if (found == byKey.constEnd()) {
                missing << shown;
                continue;
            }
            const Message &m = *found;
            // One empty plural form is enough to count as untranslated.
            if (!m.finished || m.translations.isEmpty()
                || std::any_of(m.translations.begin(), m.translations.end(),
                               [](const QString &t) { return t.isEmpty(); })) {
                unfinished << shown;
                continue;
            }
            for (const QString &t : m.translations) {
                // A plural form may leave %n out ("one file"), nothing else.
                QStringList want = placeholders(code.source), got = placeholders(t);
                // "%n files in %1" and "one file in %1" both reduce to [%1] and match. The number
                // is dropped from both sides, as other forms do keep it.
                if (code.numerus) {
                    want.removeAll(QStringLiteral("%n"));
                    got.removeAll(QStringLiteral("%n"));
                }
                // arg() binds to the literal before the +, so placeholders inside shown are left
                // alone.
                if (want != got || accelerators(t) != accelerators(code.source))
                    broken << shown + QStringLiteral(" -> \"%1\"").arg(t);
            }
            const QByteArray context = code.context.toUtf8(), source = code.source.toUtf8();
            // A plural text needs a number to select a form, and 2 serves as a sample. An empty
            // answer means that the embedded catalog has no entry for the text.
            const QString answer = code.numerus ? catalog.translate(context, source, nullptr, 2)
                                                : catalog.translate(context, source);
            if (answer.isEmpty()) notEmbedded << shown;
        }
        const auto list = [](const QStringList &l) { return QStringLiteral("\n  ") + l.join(QLatin1String("\n  ")); };
        // QVERIFY2 leaves the function on failure, so the lists are reported in this order, and a
        // later one appears once those before it are empty.
        QVERIFY2(missing.isEmpty(),
                 qPrintable(QStringLiteral("%1 lacks these texts of the code (run scripts/update-translations, then "
                                           "translate them):%2")
                                .arg(tsPath, list(missing))));
        QVERIFY2(unfinished.isEmpty(),
                 qPrintable(QStringLiteral("%1 leaves these texts untranslated:%2").arg(tsPath, list(unfinished))));
        QVERIFY2(broken.isEmpty(),
                 qPrintable(QStringLiteral("%1: translations that lose or add placeholders or accelerators:%2")
                                .arg(tsPath, list(broken))));
        QVERIFY2(notEmbedded.isEmpty(),
                 qPrintable(QStringLiteral("the embedded catalog %1 does not answer for:%2")
                                .arg(i18n::catalogPath(language), list(notEmbedded))));
    }

    void languageChoice_data()
    {
        QTest::addColumn<QString>("environment"); // NAME=value pairs, space-separated
        QTest::addColumn<QString>("language");
        QTest::newRow("id_ID.UTF-8") << "LANG=id_ID.UTF-8" << "id";
        QTest::newRow("en_US.UTF-8") << "LANG=en_US.UTF-8" << "en";
        QTest::newRow("de_DE: no catalog, English") << "LANG=de_DE.UTF-8" << "en";
        QTest::newRow("C") << "LANG=C" << "en";
        QTest::newRow("C.UTF-8") << "LANG=C.UTF-8" << "en";
        // An empty string yields no pairs, so every variable reads as unset.
        QTest::newRow("nothing set") << "" << "en";
        QTest::newRow("LANGUAGE=id over en_US") << "LANG=en_US.UTF-8 LANGUAGE=id" << "id";
        QTest::newRow("LANGUAGE=id:en") << "LANG=en_US.UTF-8 LANGUAGE=id:en" << "id";
        QTest::newRow("LANGUAGE=en:id over id_ID") << "LANG=id_ID.UTF-8 LANGUAGE=en:id" << "en";
        // fr is passed over and the next entry, id_ID, falls back to its language part, id; LANG
        // is not reached.
        QTest::newRow("LANGUAGE skips languages without a catalog") << "LANG=de_DE.UTF-8 LANGUAGE=fr:id_ID" << "id";
        QTest::newRow("LANGUAGE ignored under C") << "LANG=C LANGUAGE=id" << "en";
        // LC_ALL decides the locale before LANG is looked at, and a POSIX locale switches LANGUAGE
        // off as well.
        QTest::newRow("LANGUAGE ignored under POSIX") << "LC_ALL=POSIX LANG=id_ID.UTF-8 LANGUAGE=id" << "en";
        QTest::newRow("LC_ALL over LANG") << "LC_ALL=id_ID.UTF-8 LANG=en_US.UTF-8" << "id";
        QTest::newRow("LC_ALL=C over LANG") << "LC_ALL=C LANG=id_ID.UTF-8" << "en";
        QTest::newRow("LC_MESSAGES over LANG") << "LC_MESSAGES=id_ID.UTF-8 LANG=en_US.UTF-8" << "id";
        QTest::newRow("LC_ALL over LC_MESSAGES") << "LC_ALL=en_GB.UTF-8 LC_MESSAGES=id_ID.UTF-8" << "en";
        QTest::newRow("bare id") << "LANG=id" << "id";
        QTest::newRow("modifier") << "LANG=id_ID@latin" << "id";
    }

    void languageChoice()
    {
        QFETCH(QString, environment);
        QFETCH(QString, language);
        // The variables live in this table and reach chooseLanguage through the lookup function,
        // so the environment of the test process is neither changed nor consulted by the lookup.
        QHash<QString, QString> env;
        for (const QString &pair : environment.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            env.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
        // A name that is not in the table gives a null string, which stands for an unset variable.
        QCOMPARE(i18n::chooseLanguage([&](const char *name) { return env.value(QString::fromLatin1(name)); }),
                 language);
    }

    // Installed, a catalog turns the screens' texts into its language: the
    // Indonesian source texts into English, the English ones into
    // Indonesian.
    // The connection, backup and About dialogs in each language and look:
    // every text fits (translations run longer than their source), and a
    // picture of each goes to the build's screenshots folder.
    void dialogsFitTheirTexts_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("dark");
        // Two languages in two looks make four rows, named like "en light" and "id dark".
        for (const char *language : {"en", "id"})
            for (const bool dark : {false, true})
                QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(QLatin1String(language),
                                                                     dark ? QLatin1String("dark") : QLatin1String("light"))))
                    << QString::fromLatin1(language) << dark;
    }

    void dialogsFitTheirTexts()
    {
        QFETCH(QString, language);
        QFETCH(bool, dark);
        // The call reports the language it settled on, so a fallback to another one fails the row
        // before a dialog is built.
        QCOMPARE(i18n::installCatalogs(qApp, language), language);
        // Runs on every way out, including a failed check, so the next test starts without
        // translators. Declared before the rig and the window, it runs after they are destroyed.
        // Deleting a QTranslator also removes it from the application.
        const auto dropCatalogs = qScopeGuard(
            [] { qDeleteAll(qApp->findChildren<QTranslator *>(QString(), Qt::FindDirectChildrenOnly)); });
        ui::applyLook(dark);
        const QString suffix = QStringLiteral("%1_%2").arg(language, dark ? QStringLiteral("dark") : QStringLiteral("light"));
        const QString dir = screenshotDir();
        // Outlives the dialogs below, which are given its scope.
        test::ExplorerRig rig;
        QWidget window;
        window.resize(1000, 760);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // A failed QVERIFY returns from this lambda alone, so the remaining dialogs are still
        // checked and pictured. shown is the widget whose texts are measured, picture the one that
        // is grabbed.
        const auto check = [&](QWidget *shown, QWidget *picture, const QString &name) {
            QVERIFY2(shown, qPrintable(name));
            QStringList cut;
            // Polls for up to 20 seconds, as layouts settle in the event loop. cut keeps the
            // result of the last look for the failure message.
            const bool fits = QTest::qWaitFor([&] { return (cut = cutTexts(shown)).isEmpty(); }, 20000);
            // Saved before the verdict, so a dialog with cut texts leaves a picture too, for
            // example connection_en_dark.png.
            QVERIFY(picture->grab().save(QDir(dir).filePath(QStringLiteral("%1_%2.png").arg(name, suffix))));
            QVERIFY2(fits, qPrintable(name + QStringLiteral(": texts cut:\n  ") + cut.join(QLatin1String("\n  "))));
        };

        {
            ConnectionDialog dialog(rig.scope);
            // The qualified name calls the plain QWidget function whatever ConnectionDialog itself
            // declares as show.
            dialog.QWidget::show();
            check(&dialog, dialog.card(), QStringLiteral("connection"));
        }
        {
            BackupRestoreDialog::show(&window, rig.scope, false);
            // The dialog is looked up among the children of the window; if there is none, the null
            // pointer is caught at the start of check.
            auto *backup = window.findChild<BackupRestoreDialog *>();
            check(backup, &window, QStringLiteral("backup"));
            // Removed before the About dialog opens on the same window, so it cannot appear in
            // that picture.
            delete backup;
        }
        {
            SftpAboutDialog::show(&window, rig.scope);
            auto *about = window.findChild<SftpAboutDialog *>();
            check(about, &window, QStringLiteral("about"));
            delete about;
        }
    }

    void installedCatalogTranslates_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("context");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("shown");
        // The source texts mix both languages, so each catalog is tried with a source in its own
        // language and one that is not purely so. A text already in the right language comes back
        // unchanged.
        QTest::newRow("en: Indonesian source") << "en" << "olv::BackupRestoreDialog" << "Batal / Cancel" << "Cancel";
        QTest::newRow("en: English source") << "en" << "olv::ConnectionDialog" << "Test Connection"
                                            << "Test Connection";
        QTest::newRow("id: English source") << "id" << "olv::ConnectionDialog" << "Test Connection" << "Uji Koneksi";
        QTest::newRow("id: Indonesian source") << "id" << "olv::BackupRestoreDialog" << "Simpan File"
                                               << "Simpan File";
    }

    // Translates through the application, as the screens do, where catalogIsComplete asks a
    // translator of its own.
    void installedCatalogTranslates()
    {
        QFETCH(QString, language);
        QFETCH(QString, context);
        QFETCH(QString, source);
        QFETCH(QString, shown);
        QCOMPARE(i18n::installCatalogs(qApp, language), language);
        const QString got = QCoreApplication::translate(context.toUtf8(), source.toUtf8());
        // The catalogs go again: the texts read as the source for what follows.
        qDeleteAll(qApp->findChildren<QTranslator *>(QString(), Qt::FindDirectChildrenOnly));
        // Compared after the translators are gone, because a failing QCOMPARE returns at once and
        // would leave them installed for later tests.
        QCOMPARE(got, shown);
        // Without a translator translate() hands back the source, which shows that the removal
        // worked.
        QCOMPARE(QCoreApplication::translate(context.toUtf8(), source.toUtf8()), source);
    }
};

// Supplies main() with the application object that the widgets need and that the installed
// translators are children of.
QTEST_MAIN(TranslationsTest)
#include "tst_translations.moc"
