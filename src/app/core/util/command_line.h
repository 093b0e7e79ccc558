#pragma once

// The program's command line: an optional sftp:// link, --help, --version.

#include "core/util/sftp_link.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace olv {

struct CommandLine {
    enum class Action {
        run,     // start the program (with the link, if any)
        help,    // print the usage and end
        version, // print the version and end
        error,   // print error and end with a usage error
    };
    Action action = Action::run;
    std::optional<SftpLink> link;
    // A link argument that cannot be used: the program still starts and
    // says so in its window (a link clicked on a desktop has no terminal).
    QString linkProblem;
    // What is wrong with the command line (Action::error).
    QString error;
};

// Reads the arguments (the first one is the program). --help / -h and
// --version / -v win over everything else on the line, so they work
// whatever other options come with them. Other options are errors; so is a
// second link.
CommandLine parseCommandLine(const QStringList &arguments);

// The texts printed for --help and --version.
QString commandLineHelp(const QString &program);
QString versionText(const QString &version, const QString &buildNumber);

} // namespace olv
