/*
 * Turns the program's arguments into one CommandLine and builds the texts for help and version.
 * Parsing goes over the arguments up to three times: for help, for version, then for unknown
 * options and links, so "-v --help" gives help. An unreadable link leaves the action at run and
 * puts the reason in linkProblem, while an unknown option or a second link makes the action an
 * error.
 */
#include "core/util/command_line.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace olv {

namespace {

// The command line's texts are translated under one context of their own.
struct LineText {
    Q_DECLARE_TR_FUNCTIONS(CommandLine)
};

bool isHelp(const QString &a)
{
    return a == QLatin1String("--help") || a == QLatin1String("-h") || a == QLatin1String("-?");
}

bool isVersion(const QString &a) { return a == QLatin1String("--version") || a == QLatin1String("-v"); }

} // namespace

CommandLine parseCommandLine(const QStringList &arguments)
{
    CommandLine line;
    const QStringList args = arguments.mid(1);
    // Before "--", --help and --version answer whatever else is there.
    for (const QString &a : args) {
        if (a == QLatin1String("--")) break;
        if (isHelp(a)) {
            line.action = CommandLine::Action::help;
            return line;
        }
    }
    for (const QString &a : args) {
        if (a == QLatin1String("--")) break;
        if (isVersion(a)) {
            line.action = CommandLine::Action::version;
            return line;
        }
    }
    bool optionsEnded = false;
    QStringList links;
    for (const QString &a : args) {
        // Only the first "--" is dropped. After it each argument counts as a link, even one with a
        // dash: "-- -h" hands "-h" to parseSftpLink, which refuses it, and the program still runs.
        if (!optionsEnded && a == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        // A lone "-" is not treated as an option; it goes on to the links.
        if (!optionsEnded && a.startsWith(QLatin1Char('-')) && a != QLatin1String("-")) {
            line.action = CommandLine::Action::error;
            line.error = LineText::tr("Unknown option: %1").arg(a);
            return line;
        }
        links << a;
    }
    if (links.size() > 1) {
        line.action = CommandLine::Action::error;
        // The links are filled in last, so an escape such as "%20" in them is not taken for a
        // place marker.
        line.error = LineText::tr("One link at a time, not %1: %2").arg(links.size()).arg(links.join(QLatin1Char(' ')));
        return line;
    }
    if (links.size() == 1) {
        QString problem;
        line.link = parseSftpLink(links.first(), &problem);
        if (!line.link) line.linkProblem = problem;
    }
    return line;
}

QString commandLineHelp(const QString &program)
{
    // Only the file name is shown, so "/usr/bin/tool" reads "tool" in the usage line; an empty
    // name gets the fixed one below.
    const QString name = QFileInfo(program).fileName();
    return LineText::tr("Usage: %1 [options] [sftp://[user@]host[:port][/path]]\n"
              "\n"
              "SFTP Olvaran, a file manager for SSH servers.\n"
              "\n"
              "With an sftp:// link it opens that folder: on the saved connection\n"
              "with the same host, port and user it connects at once; otherwise the\n"
              "connection dialog opens with the link's server filled in.\n"
              "\n"
              "Options:\n"
              "  -h, --help     Show this help and exit.\n"
              "  -v, --version  Show the version and exit.\n")
        .arg(name.isEmpty() ? QStringLiteral("SFTP_Olvaran") : name);
}

QString versionText(const QString &version, const QString &buildNumber)
{
    return LineText::tr("SFTP Olvaran %1 (build %2)\n").arg(version, buildNumber);
}

} // namespace olv
