#include "core/errors.h"

#include "platform/platform_error.h"

#include <QCoreApplication>
#include <QRegularExpression>

namespace {

// Texts built here reach a person in error messages.
struct HostKeyUnknownErrorText {
    Q_DECLARE_TR_FUNCTIONS(HostKeyUnknownError)
};

} // namespace

namespace olv {

HostKeyUnknownError::HostKeyUnknownError(Details details)
    : GeneralException(HostKeyUnknownErrorText::tr("The host key of %1:%2 is not on record. The server presents the %3 key %4: "
                                                   "check it with the server's administrator before trusting it.")
                           .arg(details.host)
                           .arg(details.port)
                           .arg(details.keyType, details.fingerprint)),
      m_details(std::move(details))
{
}

QString errorText(const std::exception &error)
{
    if (auto *app = dynamic_cast<const AppError *>(&error)) return app->text();
    if (auto *platform = dynamic_cast<const platform::PlatformError *>(&error))
        return platform->message();
    return QStringLiteral("Exception: ") + QString::fromUtf8(error.what());
}

QString errorText(std::exception_ptr error)
{
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return errorText(e);
    } catch (...) {
        return QStringLiteral("Exception: unknown error");
    }
}

QString shownErrorText(const QString &text)
{
    // At the start or after a "what failed: " lead-in, as errorText and the
    // controllers' messages put them; the same words inside a server's or a
    // file's own text stay.
    static const QRegularExpression kind(QStringLiteral("(^|: )(?:Exception|Bad state): "));
    QString shown = text;
    while (true) {
        const QString next = QString(shown).replace(kind, QStringLiteral("\\1"));
        if (next == shown) return shown;
        shown = next;
    }
}

} // namespace olv
