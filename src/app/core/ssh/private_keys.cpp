/*
 * Turns private key files into libssh key handles in two steps that callers join: readPrivateKey
 * yields a file's text or nothing, and parsePrivateKeys turns text into keys or throws.
 * parsePrivateKeysOffThread runs that same parser on a worker and throws its errors anew in the
 * awaiting coroutine. No state is shared between calls.
 */
#include "core/ssh/private_keys.h"

#include "core/errors.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QtConcurrent>

#include <libssh/libssh.h>

#include <memory>

namespace {

// Texts built here reach a person in error messages.
struct PrivateKeysText {
    Q_DECLARE_TR_FUNCTIONS(PrivateKeys)
};

} // namespace

namespace olv::ssh_keys {

std::vector<KeyHandle> parsePrivateKeys(const QString &text, const std::optional<QString> &passphrase)
{
    // The back reference ties END to the label of its BEGIN, and the lazy match stops at the first
    // fitting END, so two keys in one text give two matches.
    static const QRegularExpression block(QStringLiteral("-----BEGIN ([^-\\r\\n]+)-----.*?-----END \\1-----"),
                                          QRegularExpression::DotMatchesEverythingOption);
    const QByteArray pass = passphrase ? passphrase->toUtf8() : QByteArray("");
    std::vector<KeyHandle> keys;
    auto it = block.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        const QString label = m.captured(1).trimmed();
        // One block with another label refuses the whole text, also when keys before it were read.
        if (label != QLatin1String("OPENSSH PRIVATE KEY") && label != QLatin1String("RSA PRIVATE KEY"))
            throw GeneralException(PrivateKeysText::tr("Unsupported key type: ") + label);
        const QByteArray pem = m.captured(0).toUtf8();
        ssh_key key = nullptr;
        // Always a passphrase (empty when none): with NULL an encrypted PEM key
        // makes OpenSSL prompt on the terminal.
        const int rc = ssh_pki_import_privkey_base64(pem.constData(), pass.constData(), nullptr, nullptr, &key);
        // Owned before the result is checked, so that a throw does not leak the key.
        KeyHandle owned(key);
        if (rc != SSH_OK || !owned) {
            throw SshError(passphrase ? PrivateKeysText::tr("Could not read the private key: wrong passphrase or damaged key")
                                      : PrivateKeysText::tr("Could not read the private key: it is damaged or needs a passphrase"));
        }
        keys.push_back(std::move(owned));
    }
    if (keys.empty()) throw GeneralException(PrivateKeysText::tr("No private key found in the key file"));
    return keys;
}

QCoro::Task<std::vector<KeyHandle>> parsePrivateKeysOffThread(QString text, std::optional<QString> passphrase)
{
    // What the worker found; the error keeps its kind (ours or libssh's).
    struct Parsed {
        std::vector<KeyHandle> keys;
        QString error;
        bool general = false;
    };
    // The lambda holds its own copies and so does not depend on the coroutine's frame. The shared
    // pointer lets the keys be moved out after the wait.
    QFuture<std::shared_ptr<Parsed>> work = QtConcurrent::run([text, passphrase]() {
        auto parsed = std::make_shared<Parsed>();
        try {
            parsed->keys = parsePrivateKeys(text, passphrase);
        } catch (const GeneralException &e) {
            parsed->error = e.message();
            parsed->general = true;
        } catch (const std::exception &e) {
            parsed->error = errorText(e);
        }
        return parsed;
    });
    const std::shared_ptr<Parsed> parsed = co_await work;
    if (!parsed->error.isEmpty()) {
        if (parsed->general) throw GeneralException(parsed->error);
        throw SshError(parsed->error);
    }
    co_return std::move(parsed->keys);
}

KeyFileBytes readKeyFile(const QString &path, qint64 maxBytes)
{
    KeyFileBytes out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        out.error = file.errorString();
        return out;
    }
    out.bytes = file.read(maxBytes);
    // A read can fail part way: the bytes are dropped so that half a key is not returned beside an
    // error.
    if (file.error() != QFileDevice::NoError) {
        out.error = file.errorString();
        out.bytes.clear();
    }
    return out;
}

QCoro::Task<std::optional<QString>> readPrivateKey(ServerConnection connection)
{
    // Key files are small; reading one does not stall the loop noticeably.
    const std::optional<QString> path = connection.privateKeyPath;
    if (!path) co_return std::nullopt;
    const QFileInfo info(*path);
    if (!info.exists() || !info.isFile()) co_return std::nullopt;
    const KeyFileBytes file = readKeyFile(*path, 16 * 1024 * 1024);
    if (!file.error.isEmpty()) co_return std::nullopt;
    // Stateless makes a character cut off at the end an error; otherwise the decoder would keep
    // its bytes for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoding happens on conversion to QString, so hasError() means something only after this
    // line.
    QString text = decoder.decode(file.bytes);
    if (decoder.hasError()) co_return std::nullopt;
    co_return text;
}

} // namespace olv::ssh_keys
