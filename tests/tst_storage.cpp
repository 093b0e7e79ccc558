// Saved connections, bookmarks and settings on real files in a temporary
// application-support folder; secrets in the in-memory credential store.
#include "core/errors.h"
#include "core/models/bookmark.h"
#include "core/platform_access.h"
#include "core/services/storage_service.h"
#include "core/storage/record_json.h"
#include "support/await.h"
#include "support/fake_platform.h"

#include <QDirIterator>
#include <QRegularExpression>
#include <QTest>

#include <QCoroTimer>

using namespace olv;
using namespace std::chrono_literals;

namespace {

// JSON values compare by their compact text (which also shows key order).
QByteArray jsonText(const Json &json) { return QByteArray::fromStdString(json.dump()); }
// Lets QCOMPARE_JSON take a QList<Json> on either side: the list is packed into one JSON array and
// printed by the overload above, so a list and a Json array with the same elements give the same
// text. The order of elements counts.
QByteArray jsonText(const QList<Json> &list)
{
    // Starts from an explicit array, because a default Json is null and an empty list would then
    // print as null instead of [].
    Json array = Json::array();
    for (const auto &j : list) array.push_back(j);
    return jsonText(array);
}
// A macro and not a function, so that a failure is reported at the caller's line and QCOMPARE's
// early return leaves the test itself.
#define QCOMPARE_JSON(actual, expected) QCOMPARE(jsonText(actual), jsonText(expected))

// Sets the identity fields and the default display name only. The sign-in method, key path and
// secrets keep the defaults of ServerConnection, so a test that needs them adds them afterwards.
ServerConnection makeConnection(const QString &id, const QString &host, const QString &user, int port = 22)
{
    ServerConnection c;
    c.id = id;
    c.host = host;
    c.port = port;
    c.username = user;
    c.displayName = ServerConnection::defaultDisplayName(user, host);
    return c;
}

// Keeps the order of the list, so comparing its result checks the position of records as well as
// which ones are there.
QStringList idsOf(const QList<ServerConnection> &list)
{
    QStringList ids;
    for (const auto &c : list) ids << c.id;
    return ids;
}

// A credential store that answers after a short wait, as a real one does, so
// that storage operations interleave at their waits.
class SlowCredentialStore : public platform::CredentialStore {
public:
    QString registrarName() const override { return QStringLiteral("credential_store"); }
    QCoro::Task<std::optional<QString>> readSecret(const QString &key) override
    {
        // The coroutine frame holds the parameter as a reference only. The copy is made before the
        // first wait, since the caller's string may be gone when the coroutine resumes.
        const QString k = key;
        co_await QCoro::sleepFor(2ms);
        co_return co_await inner.readSecret(k);
    }
    QCoro::Task<void> writeSecret(const QString &key, const QString &secret) override
    {
        const QString k = key, s = secret;
        co_await QCoro::sleepFor(2ms);
        // The wait comes before the write, so for about 2 ms after a save has started its secret
        // is not yet stored and other operations get their turn.
        co_await inner.writeSecret(k, s);
    }
    QCoro::Task<void> deleteSecret(const QString &key) override
    {
        const QString k = key;
        co_await QCoro::sleepFor(2ms);
        co_await inner.deleteSecret(k);
    }
    // Holds the actual secrets. The wrapper adds nothing but the delay and keeps no state of its
    // own.
    test::MemoryCredentialStore inner;
};

} // namespace

// Qt Test runs each private slot as a test, with init() before it and cleanup() after it. A slot
// named like a test plus _data supplies that test's rows, and init() and cleanup() then run around
// each row.
class TestStorage : public QObject {
    Q_OBJECT

private:
    // Declared before storage, which is built from pointers to this object's folders and
    // credentials. Members are destroyed in reverse order, so the service goes first.
    std::unique_ptr<test::FakePlatform> platform;
    std::unique_ptr<StorageService> storage;

    QString supportDir() const { return platform->folders.applicationSupportDir(); }
    QString pathOf(const QString &name) const { return supportDir() + QLatin1Char('/') + name; }
    // Reads the bytes on disk without going through the service. A missing file and an empty one
    // both give an empty array, so a before-and-after comparison also works for a file that does
    // not exist yet.
    QByteArray readFile(const QString &name) const
    {
        QFile f(pathOf(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Plants content that the service did not write. A QVERIFY that fails in here marks the test
    // as failed but returns from this helper only; the calling test carries on.
    void writeFile(const QString &name, const QByteArray &bytes) const
    {
        QFile f(pathOf(name));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    QStringList damagedCopies(const QString &name) const
    {
        // The name works as a wildcard pattern: for bookmarks.json it matches entries such as
        // bookmarks.json.damaged-20260102_030405.
        return QDir(supportDir()).entryList({name + QStringLiteral(".damaged-*")}, QDir::Files);
    }
    // Every file below the application-support folder that contains needle.
    QStringList filesContaining(const QByteArray &needle) const
    {
        QStringList hits;
        // Hidden files and subfolders are searched too, so a secret left in a temporary or dot
        // file would also be found.
        QDirIterator it(supportDir(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            if (f.open(QIODevice::ReadOnly) && f.readAll().contains(needle)) hits << f.fileName();
        }
        return hits;
    }
    // Parses what is on disk and not what loadSettings() returns. A missing file gives empty text,
    // which is not JSON, so the parse throws.
    Json settingsFile() const { return Json::parse(readFile(QStringLiteral("app_settings.json")).toStdString()); }

private Q_SLOTS:
    // Builds a new platform and service for each test and each data row, so one row's files and
    // stored secrets do not reach the next.
    void init()
    {
        platform = std::make_unique<test::FakePlatform>();
        storage = std::make_unique<StorageService>(&platform->folders, &platform->credentials);
    }
    void cleanup()
    {
        // The global registry may still point into this platform, as savedFileFormatAndSecrets()
        // sets it, so it is cleared before the platform is destroyed. Doing it here also covers a
        // test that returned early on a failed check.
        setPlatformRegistry(nullptr);
        storage.reset();
        platform.reset();
    }

    void firstStartAndEmptyExport()
    {
        // Files that do not exist yet read as empty lists and an empty object, not as an error.
        QVERIFY(test::await(storage->loadConnections()).isEmpty());
        QVERIFY(test::await(storage->loadBookmarks()).isEmpty());
        QCOMPARE_JSON(test::await(storage->loadSettings()), Json::object());

        const Json backup = Json::parse(test::await(storage->exportData()).toStdString());
        QStringList keys;
        for (const auto &[key, value] : backup.items()) keys << QString::fromStdString(key);
        // The comparison is ordered, so it fixes the sequence of the sections in the backup as
        // well as their names.
        QCOMPARE(keys, QStringList({"connections", "settings", "bookmarks", "export_version", "timestamp"}));
        QCOMPARE_JSON(backup["connections"], Json::array());
        QCOMPARE_JSON(backup["settings"], Json::object());
        QCOMPARE_JSON(backup["bookmarks"], Json::array());
        // Compared as JSON text, so the number 2 passes and the string "2" would not.
        QCOMPARE_JSON(backup["export_version"], Json(2));
        // The stamp may carry milliseconds or microseconds, and no zone suffix. The first 23
        // characters, as in 2026-01-02T03:04:05.678, are the part up to the milliseconds, which is
        // all the format string below can parse.
        const QString stamp = QString::fromStdString(backup["timestamp"].get<std::string>());
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(\\d{3})?$"))
                     .match(stamp).hasMatch(),
                 qPrintable(stamp));
        // Local time, close to now.
        const auto when = QDateTime::fromString(stamp.left(23), QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
        // Without a zone the parsed value counts as local time. A stamp written in UTC would be
        // off by the zone's offset and fail wherever local time differs from UTC.
        QVERIFY(qAbs(when.secsTo(QDateTime::currentDateTime())) < 60);
        // Reading alone writes nothing.
        QCOMPARE(QDir(supportDir()).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList());
    }

    void savedFileFormatAndSecrets()
    {
        ServerConnection c = makeConnection(QStringLiteral("c1"), QStringLiteral("h1"), QStringLiteral("u1"), 2222);
        // Stored as a number: privateKey appears as "authMethod":1 in the expected file text
        // below.
        c.authMethod = SshAuthMethod::privateKey;
        // Each secret has a distinctive middle part for the file searches, and both end in
        // "secret", so the single search of the exported text covers the two together.
        c.password = QStringLiteral("pw-Zq81-secret");
        c.privateKeyPath = QStringLiteral("/keys/id_ed25519");
        c.passphrase = QStringLiteral("pp-Kx42-secret");
        test::await(storage->saveConnection(c));

        // Compact, keys in record order, secrets null.
        QCOMPARE(readFile(QStringLiteral("saved_connections.json")),
                 QByteArray(R"([{"id":"c1","host":"h1","port":2222,"username":"u1","displayName":"u1@h1",)"
                            R"("authMethod":1,"password":null,"privateKeyPath":"/keys/id_ed25519","passphrase":null}])"));
        // The store's entries are keyed by connection id, with separate keys for password and
        // passphrase. The JSON file has only null in their place.
        QCOMPARE(platform->credentials.secrets.value(StorageService::passwordKey("c1")), *c.password);
        QCOMPARE(platform->credentials.secrets.value(StorageService::passphraseKey("c1")), *c.passphrase);
        QCOMPARE(filesContaining("pw-Zq81"), QStringList());
        QCOMPARE(filesContaining("pp-Kx42"), QStringList());
        QVERIFY(!test::await(storage->exportData()).contains(QStringLiteral("secret")));

        // Another instance, found through the run's registry, reads the
        // secrets back from the store.
        setPlatformRegistry(&platform->registry);
        // The default constructor gets its folders and credential store from the registry, so
        // setPlatformRegistry() has to come first.
        StorageService other;
        const auto loaded = test::await(other.loadConnections());
        QCOMPARE(loaded.size(), 1);
        QCOMPARE(loaded[0], c);
        QCOMPARE(loaded[0].password, c.password);
        QCOMPARE(loaded[0].passphrase, c.passphrase);
        QCOMPARE(loaded[0].privateKeyPath, c.privateKeyPath);

        // Dropping the passphrase removes its entry.
        c.passphrase.reset();
        // saveConnection() takes the record as complete: a secret it does not carry is deleted
        // from the store. updateConnection() differs here and keeps a secret that was left out.
        // The password is still set on c, so its entry stays.
        test::await(other.saveConnection(c));
        QVERIFY(!platform->credentials.secrets.contains(StorageService::passphraseKey("c1")));
        QVERIFY(platform->credentials.secrets.contains(StorageService::passwordKey("c1")));
    }

    void unreachableStoreKeepsSecretsInMemoryOnly()
    {
        // The store is made unreachable before the save. The save must still succeed, with the
        // secret held in memory and written neither to the store nor to a file.
        platform->credentials.reachable = false;
        // A secret held in memory outlives the service that saved it and is found by id, so this
        // id must not be shared with another test.
        ServerConnection c = makeConnection(QStringLiteral("mem-1"), QStringLiteral("h"), QStringLiteral("u"));
        c.password = QStringLiteral("pw-Mm77-secret");
        test::await(storage->saveConnection(c));

        QCOMPARE(filesContaining("pw-Mm77"), QStringList());
        QVERIFY(platform->credentials.secrets.isEmpty());
        // Any instance finds it for the rest of the run.
        StorageService other(&platform->folders, &platform->credentials);
        // value(0) gives a default record when the list is empty, so a lost connection fails the
        // comparison instead of indexing out of range.
        QCOMPARE(test::await(other.loadConnections()).value(0).password, c.password);

        // Once written to a reachable store, the store holds it.
        platform->credentials.reachable = true;
        // The load fills in the password from memory, and saving the same list then writes it to
        // the store, which can be reached again.
        test::await(other.saveConnections(test::await(other.loadConnections())));
        QCOMPARE(platform->credentials.secrets.value(StorageService::passwordKey("mem-1")), *c.password);
        // Removing the connection forgets it everywhere.
        test::await(other.removeConnection(QStringLiteral("mem-1")));
        // The store is empty again, so removing a connection also deletes the password entry that
        // the save above had put there.
        QVERIFY(platform->credentials.secrets.isEmpty());
        QVERIFY(test::await(other.loadConnections()).isEmpty());
    }

    void plainTextSecretMigrates()
    {
        // A record with its password in plain text and no displayName. Loading must accept both:
        // it returns the password as it stands and fills in the name as user@host, here u@h.
        writeFile(QStringLiteral("saved_connections.json"),
                  R"([{"id":"old","host":"h","port":22,"username":"u","authMethod":0,"password":"pw-Old99-secret"}])");
        const auto loaded = test::await(storage->loadConnections());
        QCOMPARE(loaded.size(), 1);
        QCOMPARE(loaded[0].password, std::optional<QString>(QStringLiteral("pw-Old99-secret")));
        QCOMPARE(loaded[0].displayName, QStringLiteral("u@h"));

        // Saving an unrelated connection rewrites the whole file. After that the old record's
        // password must be in the store and no longer in any file.
        test::await(storage->saveConnection(makeConnection(QStringLiteral("new"), QStringLiteral("h2"), QStringLiteral("u"))));
        QCOMPARE(filesContaining("pw-Old99"), QStringList());
        QCOMPARE(platform->credentials.secrets.value(StorageService::passwordKey("old")),
                 QStringLiteral("pw-Old99-secret"));
        // The new record goes after the old one, so index 0 is still "old", and its password now
        // has to come from the store.
        QCOMPARE(test::await(storage->loadConnections()).value(0).password, loaded[0].password);
    }

    // A saved server is its host, port and user name: another port is
    // another server (two behind one address), the same three replace the
    // record where it stands.
    void saveReplacesSameServerInPlace()
    {
        // Each of the three records gets a password made from its id, such as pw-b, so the checks
        // below can tell whose entry was removed and whose was kept.
        for (const auto &c : {makeConnection("a", "host-a", "alice"), makeConnection("b", "host-b", "bob"),
                              makeConnection("c", "host-c", "carol")}) {
            ServerConnection withSecret = c;
            withSecret.password = QStringLiteral("pw-") + c.id;
            test::await(storage->saveConnection(withSecret));
        }
        // Same host and user on another port: saved beside it.
        test::await(storage->saveConnection(makeConnection("b-2200", "host-b", "bob", 2200)));
        // Same host, port and user, other id: replaces b where it stands.
        ServerConnection b2 = makeConnection("b2", "host-b", "bob");
        b2.displayName = QStringLiteral("Bob again");
        test::await(storage->saveConnection(b2));
        // Same host, other user: a new entry at the end.
        test::await(storage->saveConnection(makeConnection("d", "host-b", "dave")));

        auto list = test::await(storage->loadConnections());
        // Step by step: a, b, c are saved; b-2200 is appended; b2 takes b's place at index 1; d is
        // appended. This gives a, b2, c, b-2200, d.
        QCOMPARE(idsOf(list), QStringList({"a", "b2", "c", "b-2200", "d"}));
        QCOMPARE(list[1].port, 22);
        QCOMPARE(list[3].port, 2200);
        QCOMPARE(list[1].displayName, QStringLiteral("Bob again"));
        // The replaced record left the list, and its secret with it.
        QVERIFY(!platform->credentials.secrets.contains(StorageService::passwordKey("b")));
        // Replacing b deletes only b's entry; the secrets of other records stay.
        QVERIFY(platform->credentials.secrets.contains(StorageService::passwordKey("a")));

        // A record saved under an id that is taken by another server's
        // record takes the id over: ids stay unique.
        ServerConnection c2 = makeConnection("c", "host-c2", "carol");
        c2.password = QStringLiteral("pw-c2");
        test::await(storage->saveConnection(c2));
        list = test::await(storage->loadConnections());
        // host-c2 matches no saved server, so the record is appended, and the earlier record with
        // id c leaves its place at index 2. The list goes from a, b2, c, b-2200, d to a, b2,
        // b-2200, d, c.
        QCOMPARE(idsOf(list), QStringList({"a", "b2", "b-2200", "d", "c"}));
        QCOMPARE(list.last().host, QStringLiteral("host-c2"));

        // An unknown id leaves the content as it was.
        const QByteArray before = readFile(QStringLiteral("saved_connections.json"));
        // Must neither throw nor alter a byte of the file, so callers may remove an id without
        // checking first that it exists.
        test::await(storage->removeConnection(QStringLiteral("nope")));
        QCOMPARE(readFile(QStringLiteral("saved_connections.json")), before);

        test::await(storage->removeConnection(QStringLiteral("a")));
        QCOMPARE(idsOf(test::await(storage->loadConnections())), QStringList({"b2", "b-2200", "d", "c"}));
        QVERIFY(!platform->credentials.secrets.contains(StorageService::passwordKey("a")));
        // The entry for c belongs to the host-c2 record now. It must have survived both the
        // takeover of the id and the removal of a.
        QVERIFY(platform->credentials.secrets.contains(StorageService::passwordKey("c")));
    }

    // An edit replaces the record with its id where it stands; secrets the
    // edit leaves out stay as stored; an edit onto another saved server, or
    // of a record no longer saved, changes nothing.
    void updateReplacesByIdAndKeepsSecrets_data()
    {
        // Names the change that the test applies to record a; the test compares against these
        // words, so a new row needs a matching branch there.
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("refusal"); // part of the error; empty: saved
        QTest::newRow("host and port changed, secrets left out") << "move" << "";
        QTest::newRow("a new password") << "password" << "";
        QTest::newRow("a new passphrase") << "passphrase" << "";
        // The refusal names the server as user@host:port and then the display name of the record
        // that already holds it, which the test sets to B.
        QTest::newRow("onto another saved server") << "clash" << "me@host-b:22 is already saved as B";
        QTest::newRow("no longer saved") << "gone" << "is no longer saved";
    }
    void updateReplacesByIdAndKeepsSecrets()
    {
        QFETCH(QString, edit);
        QFETCH(QString, refusal);
        ServerConnection a = makeConnection("a", "host-a", "me");
        a.password = QStringLiteral("pw-a");
        a.passphrase = QStringLiteral("pp-a");
        ServerConnection b = makeConnection("b", "host-b", "me");
        b.displayName = QStringLiteral("B");
        test::await(storage->saveConnections({a, b, makeConnection("c", "host-c", "me")}));
        // Taken before the edit, so that a refused update can be shown to leave the file byte for
        // byte the same.
        const QByteArray before = readFile(QStringLiteral("saved_connections.json"));

        // Has a's id but neither secret. In the row that only moves the server, the stored pw-a
        // and pp-a therefore have to come through unchanged.
        ServerConnection edited = makeConnection("a", "host-a2", "me", 2222);
        edited.displayName = QStringLiteral("Edited");
        if (edit == QLatin1String("password")) edited.password = QStringLiteral("pw-new");
        if (edit == QLatin1String("passphrase")) edited.passphrase = QStringLiteral("pp-new");
        // The comma joins the two assignments under one if. With user "me", host-b and port 22 the
        // edit is the same server as b while still carrying a's id.
        if (edit == QLatin1String("clash")) edited.host = QStringLiteral("host-b"), edited.port = 22;
        if (edit == QLatin1String("gone")) edited.id = QStringLiteral("nobody");

        QString failure;
        try {
            test::await(storage->updateConnection(edited));
        } catch (const std::exception &e) {
            // The text is kept and checked after the reload, so refused and accepted edits share
            // the same path. An accepted edit leaves it empty.
            failure = errorText(e);
        }
        const auto list = test::await(storage->loadConnections());
        if (!refusal.isEmpty()) {
            QVERIFY2(failure.contains(refusal), qPrintable(failure));
            QCOMPARE(readFile(QStringLiteral("saved_connections.json")), before);
            // The refusal must not touch the stored secrets either; a is still first because the
            // list has not changed.
            QCOMPARE(list.first().password, a.password);
            return;
        }
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(idsOf(list), QStringList({"a", "b", "c"}));
        QCOMPARE(list.first().host, QStringLiteral("host-a2"));
        QCOMPARE(list.first().port, 2222);
        QCOMPARE(list.first().displayName, QStringLiteral("Edited"));
        // value_or() turns a missing secret into an empty string, so a lost one shows up as a
        // plain mismatch. The password row expects pw-new with pp-a, and the passphrase row
        // expects pw-a with pp-new.
        QCOMPARE(list.first().password.value_or(QString()),
                 edit == QLatin1String("password") ? QStringLiteral("pw-new") : QStringLiteral("pw-a"));
        QCOMPARE(list.first().passphrase.value_or(QString()),
                 edit == QLatin1String("passphrase") ? QStringLiteral("pp-new") : QStringLiteral("pp-a"));
        // The secrets stay in the store only.
        QCOMPARE(filesContaining("pw-"), QStringList());
    }

    void damagedFileReadsEmptyAndIsKept_data()
    {
        // Well-formed JSON of the wrong shape counts as damaged just as broken text does: an
        // object where a list belongs, an array where settings belong, or a record with a field
        // that is not accepted, such as authMethod 3.
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("content");
        const QString connections = QStringLiteral("saved_connections.json");
        const QString bookmarks = QStringLiteral("bookmarks.json");
        const QString settings = QStringLiteral("app_settings.json");
        QTest::newRow("connections: not JSON") << connections << QByteArray("[{\"id\":");
        QTest::newRow("connections: an object") << connections << QByteArray(R"({"id":"x"})");
        // One bad record hides the good one before it.
        QTest::newRow("connections: one bad record")
            << connections
            << QByteArray(R"([{"id":"ok","host":"h","port":22,"username":"u","authMethod":0},)"
                          R"({"id":"bad","host":"h2","port":22,"username":"u","authMethod":3}])");
        // A port of "22" is not converted to a number; the wrong type makes the whole file
        // unreadable.
        QTest::newRow("connections: port as text")
            << connections << QByteArray(R"([{"id":"x","host":"h","port":"22","username":"u","authMethod":0}])");
        // The bytes FF and FE never occur in UTF-8, so this fails although the brackets and quotes
        // are well formed.
        QTest::newRow("connections: invalid UTF-8") << connections << QByteArray("[\"\xff\xfe\"]");
        QTest::newRow("bookmarks: not JSON") << bookmarks << QByteArray("not json at all");
        QTest::newRow("bookmarks: an object") << bookmarks << QByteArray("{}");
        QTest::newRow("settings: an array") << settings << QByteArray(R"([{"theme_mode":"light"}])");
        QTest::newRow("settings: truncated") << settings << QByteArray("{\"theme_mode\":\"li");
    }
    void damagedFileReadsEmptyAndIsKept()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, content);
        // Planted before the service first reads the file. Each branch below then loads it, which
        // must give an empty result without an error, and makes one change, which must write a new
        // readable file.
        writeFile(file, content);

        if (file == QLatin1String("saved_connections.json")) {
            QVERIFY(test::await(storage->loadConnections()).isEmpty());
            test::await(storage->saveConnection(makeConnection("n", "new-host", "me")));
            QCOMPARE(idsOf(test::await(storage->loadConnections())), QStringList({"n"}));
        } else if (file == QLatin1String("bookmarks.json")) {
            QVERIFY(test::await(storage->loadBookmarks()).isEmpty());
            const Json b = toJson(Bookmark{"b1", "__local__", "/tmp", "Local"});
            test::await(storage->saveBookmarks({b}));
            QCOMPARE_JSON(test::await(storage->loadBookmarks()), QList<Json>({b}));
        } else {
            QCOMPARE_JSON(test::await(storage->loadSettings()), Json::object());
            test::await(storage->updateSetting(QStringLiteral("sidebar_collapsed"), true));
            // The new file holds only the setting just written; nothing is salvaged from the
            // damaged content.
            QCOMPARE_JSON(settingsFile(), Json::parse(R"({"sidebar_collapsed":true})"));
        }
        // The unreadable file survives beside the new one, byte for byte, and
        // a later save of the now readable file keeps no further copy.
        const QStringList copies = damagedCopies(file);
        // One load, one save and a reload leave exactly one copy, so neither the reads nor the
        // rewritten file add another.
        QCOMPARE(copies.size(), 1);
        // The suffix is a date and time of 8 and 6 digits. escape() keeps the dots in the file
        // name from matching any character.
        QVERIFY2(QRegularExpression(QRegularExpression::escape(file) + QStringLiteral("\\.damaged-\\d{8}_\\d{6}$"))
                     .match(copies[0]).hasMatch(),
                 qPrintable(copies[0]));
        // For the list with one bad record, this copy is also where the good record survives.
        QCOMPARE(readFile(copies[0]), content);
        if (file == QLatin1String("app_settings.json"))
            test::await(storage->updateSetting(QStringLiteral("theme_mode"), "light"));
        else if (file == QLatin1String("bookmarks.json"))
            test::await(storage->saveBookmarks({}));
        else
            test::await(storage->removeConnection(QStringLiteral("n")));
        QCOMPARE(damagedCopies(file).size(), 1);
        // No temporary files left behind.
        QCOMPARE(QDir(supportDir()).entryList(QDir::Files).size(), 2);
        // The folder and every file in it, the kept copy too, are the user's
        // alone.
        constexpr auto ownerAll = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
        // permissions() can also report bits for the current user. Masking with owner, group and
        // other leaves only the mode bits that the two checks below compare.
        constexpr auto everyone = ownerAll | QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                                  | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
        // The folder needs the execute bit so that its owner can enter it; the files are read and
        // write only, that is 0700 against 0600.
        QCOMPARE(QFileInfo(supportDir()).permissions() & everyone, ownerAll);
        for (const QString &name : QDir(supportDir()).entryList(QDir::Files))
            QCOMPARE(QFileInfo(pathOf(name)).permissions() & everyone,
                     QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    void overlappingChangesAreAllKept()
    {
        // Declared before the two services that hold its address, so it outlives them.
        SlowCredentialStore slow;
        StorageService first(&platform->folders, &slow);
        // A second service on the same folder and store: changes must be kept apart across
        // instances, not just within one.
        StorageService second(&platform->folders, &slow);
        test::await(first.saveConnection(makeConnection("keep", "h0", "u0")));

        // All started at once; each waits on the store between its read and
        // its write.
        auto t1 = first.saveConnection(makeConnection("x", "hx", "ux"));
        // A QCoro task starts running when it is called, so all six operations are under way
        // before the first await below.
        auto t2 = second.saveConnection(makeConnection("y", "hy", "uy"));
        auto t3 = first.updateSetting(QStringLiteral("theme_mode"), "light");
        auto t4 = second.updateSetting(QStringLiteral("sidebar_collapsed"), true);
        auto t5 = second.removeConnection(QStringLiteral("keep"));
        auto t6 = first.importData(QStringLiteral(R"({"connections":[{"id":"z","host":"hz","port":22,"username":"uz",)"
                                                   R"("authMethod":0}],"settings":{"custom":1}})"));
        // Tasks can be moved but not copied, hence the moves. The awaits only collect the results;
        // the order of the changes was set by the calls above.
        test::await(std::move(t1));
        test::await(std::move(t2));
        test::await(std::move(t3));
        test::await(std::move(t4));
        test::await(std::move(t5));
        test::await(std::move(t6));

        // If two operations had worked from the same read, one change would be missing. The result
        // also shows call order: x and y follow keep, keep is removed, and the import adds z last.
        QCOMPARE(idsOf(test::await(first.loadConnections())), QStringList({"x", "y", "z"}));
        // Both settings and the imported key share one file, so this catches a lost update there
        // too.
        QCOMPARE_JSON(settingsFile(), Json::parse(R"({"theme_mode":"light","sidebar_collapsed":true,"custom":1})"));
    }

    void importIntoEmptyThenAgain()
    {
        // Duplicates are placed on purpose: i3 repeats i1's host, port and user, and b2 repeats
        // b1's server and path. i2 has no display name and a plain-text password, and future_key
        // and extra are keys that must be carried along.
        const QString backup = QStringLiteral(
            R"({"connections":[)"
            R"({"id":"i1","host":"h1","port":22,"username":"u1","displayName":"One","authMethod":0,"password":null,"privateKeyPath":null,"passphrase":null},)"
            R"({"id":"i2","host":"h2","port":2022,"username":"u2","authMethod":1,"privateKeyPath":"/k","password":"pw-Imp55-secret"},)"
            R"({"id":"i3","host":"h1","port":22,"username":"u1","displayName":"Dup","authMethod":0},)"
            R"({"id":"i4","host":"h1","port":23,"username":"u1","displayName":"Other port","authMethod":0}],)"
            R"("settings":{"theme_mode":"light","future_key":{"a":[1,2]}},)"
            R"("bookmarks":[{"id":"b1","serverId":"i1","path":"/srv","host":"h1"},)"
            R"({"id":"b2","serverId":"i1","path":"/srv","host":"h1"},)"
            R"({"id":"b3","serverId":"__local__","path":"/srv","host":"Local","extra":true}],)"
            R"("export_version":2,"timestamp":"2026-01-02T03:04:05.678"})");
        test::await(storage->importData(backup));

        const auto connections = test::await(storage->loadConnections());
        // i3 is i1 again (host, port and user); i4 is another server on h1.
        QCOMPARE(idsOf(connections), QStringList({"i1", "i2", "i4"}));
        // Of two entries for the same server the first wins, so the name is One and not Dup.
        QCOMPARE(connections[0].displayName, QStringLiteral("One"));
        QCOMPARE(connections[1].displayName, QStringLiteral("u2@h2"));
        // An old backup's plain-text secret goes to the store, not a file.
        QCOMPARE(connections[1].password, std::optional<QString>(QStringLiteral("pw-Imp55-secret")));
        QCOMPARE(filesContaining("pw-Imp55"), QStringList());
        // Unknown settings are kept as they are, nested values included.
        QCOMPARE_JSON(settingsFile(), Json::parse(R"({"theme_mode":"light","future_key":{"a":[1,2]}})"));
        // b2 is dropped because b1 already has that server and path. b3 has the same path on
        // another server, so it stays, with its extra field.
        QCOMPARE_JSON(test::await(storage->loadBookmarks()),
                 QList<Json>({Json::parse(R"({"id":"b1","serverId":"i1","path":"/srv","host":"h1"})"),
                              Json::parse(R"({"id":"b3","serverId":"__local__","path":"/srv","host":"Local","extra":true})")}));

        // Export and import round-trip; a second import changes nothing.
        const QByteArray files[] = {readFile("saved_connections.json"), readFile("app_settings.json"),
                                    readFile("bookmarks.json")};
        test::await(storage->importData(backup));
        // The service's own export is fed back in. All its records are already saved, so the files
        // must stay byte for byte the same.
        test::await(storage->importData(test::await(storage->exportData())));
        QCOMPARE(readFile("saved_connections.json"), files[0]);
        QCOMPARE(readFile("app_settings.json"), files[1]);
        QCOMPARE(readFile("bookmarks.json"), files[2]);
    }

    void importMergesIntoLocalData()
    {
        // Same host, port and user as remote-id in the backup, but with its own id, name and
        // password, so the test can tell which record was kept.
        ServerConnection local = makeConnection("local-id", "shared-host", "me", 22);
        local.displayName = QStringLiteral("Mine");
        local.password = QStringLiteral("local-pw");
        test::await(storage->saveConnection(local));
        test::await(storage->saveSettings(Json::parse(R"({"theme_mode":"dark","sidebar_collapsed":true})")));
        test::await(storage->saveBookmarks({Json::parse(R"({"id":"l1","serverId":"local-id","path":"/a","host":"shared-host"})")}));

        test::await(storage->importData(QStringLiteral(
            R"({"connections":[{"id":"remote-id","host":"shared-host","port":22,"username":"me","displayName":"Theirs","authMethod":1},)"
            R"({"id":"other-port","host":"shared-host","port":2222,"username":"me","authMethod":1},)"
            R"({"id":"other","host":"other-host","port":22,"username":"me","authMethod":0}],)"
            R"("settings":{"theme_mode":"light"},)"
            R"("bookmarks":[{"id":"r1","serverId":"remote-id","path":"/a","host":"shared-host"},)"
            R"({"id":"r2","serverId":"local-id","path":"/a","host":"shared-host"}]})")));

        const auto connections = test::await(storage->loadConnections());
        // The same host, port and user keeps the local record; the same host
        // and user on another port is another server.
        QCOMPARE(idsOf(connections), QStringList({"local-id", "other-port", "other"}));
        QCOMPARE(connections[0].displayName, QStringLiteral("Mine"));
        QCOMPARE(connections[0].port, 22);
        // The local password stays too, although the matching backup record carries none.
        QCOMPARE(connections[0].password, local.password);
        // Settings merge by key: theme_mode is in the backup and goes from dark to light, while
        // sidebar_collapsed is not and keeps its value.
        QCOMPARE_JSON(settingsFile(), Json::parse(R"({"theme_mode":"light","sidebar_collapsed":true})"));
        // The backup's server id is kept even though that server is known
        // here under another id.
        QStringList bookmarkIds;
        for (const auto &b : test::await(storage->loadBookmarks())) bookmarkIds << QString::fromStdString(b["id"].get<std::string>());
        // r2 has the same serverId and path as l1 and is dropped. r1 has the same path under
        // remote-id, which counts as a different server id, so it is added.
        QCOMPARE(bookmarkIds, QStringList({"l1", "r1"}));
    }

    void importFailureStopsAtItsStep_data()
    {
        // Import works through connections, settings and bookmarks in that order. A bad section
        // stops it there: earlier sections stay written, while the bad one and those after it
        // leave their files alone. Text that does not parse, or has the wrong top level, changes
        // nothing.
        QTest::addColumn<QString>("backup");
        QTest::addColumn<bool>("fails");
        // Which of connections, settings, bookmarks end up changed.
        QTest::addColumn<QString>("changed");

        const QString conn = QStringLiteral(R"([{"id":"n","host":"nh","port":22,"username":"nu","authMethod":0}])");
        const QString bm = QStringLiteral(R"([{"id":"nb","serverId":"n","path":"/x","host":"nh"}])");
        QTest::newRow("not JSON") << QStringLiteral("{\"connections\": [") << true << "";
        QTest::newRow("top level is an array") << QStringLiteral("[]") << true << "";
        QTest::newRow("connections not a list")
            << QStringLiteral(R"({"connections":{"id":"n"},"settings":{"k":1}})") << true << "";
        // The good record comes first and is still not saved: one bad entry rejects the whole
        // section before anything is written. mid() strips the outer brackets from conn so that
        // its record can go into a longer list.
        QTest::newRow("one bad connection")
            << QStringLiteral(R"({"connections":[%1,{"id":"bad","host":"h","port":22,"username":"u","authMethod":"1"}],"settings":{"k":1}})")
                   .arg(conn.mid(1, conn.size() - 2))
            << true << "";
        // The bookmarks here are valid but never reached, so only c changes.
        QTest::newRow("settings not an object")
            << QStringLiteral(R"({"connections":%1,"settings":[1],"bookmarks":%2})").arg(conn, bm) << true << "c";
        // The number 3 after a valid bookmark rejects the whole list; connections and settings
        // were already written.
        QTest::newRow("bookmarks hold a number")
            << QStringLiteral(R"({"connections":%1,"settings":{"k":1},"bookmarks":[%2,3]})").arg(conn, bm.mid(1, bm.size() - 2))
            << true << "cs";
        QTest::newRow("bookmarks not a list")
            << QStringLiteral(R"({"connections":%1,"settings":{"k":1},"bookmarks":"x"})").arg(conn) << true << "cs";
        // A section that is absent is skipped, not emptied: the local connections and settings
        // stay.
        QTest::newRow("only bookmarks") << QStringLiteral(R"({"bookmarks":%1})").arg(bm) << false << "b";
        // A null section is treated like an absent one, and an export_version other than 2 does
        // not stop the import.
        QTest::newRow("null sections, other version")
            << QStringLiteral(R"({"connections":null,"settings":{"k":1},"bookmarks":null,"export_version":7})") << false << "s";
    }
    void importFailureStopsAtItsStep()
    {
        QFETCH(QString, backup);
        QFETCH(bool, fails);
        QFETCH(QString, changed);

        // All three files get content first, so a section wrongly cleared or replaced shows up as
        // a change.
        test::await(storage->saveConnection(makeConnection("local", "lh", "lu")));
        test::await(storage->saveSettings(Json::parse(R"({"theme_mode":"dark"})")));
        test::await(storage->saveBookmarks({Json::parse(R"({"id":"lb","serverId":"local","path":"/","host":"lh"})")}));
        // Same order as the letters in "csb" below; the loop pairs them by index.
        const QStringList names = {"saved_connections.json", "app_settings.json", "bookmarks.json"};
        QList<QByteArray> before;
        for (const auto &n : names) before << readFile(n);

        bool threw = false;
        try {
            test::await(storage->importData(backup));
        } catch (const GeneralException &e) {
            threw = true;
            QVERIFY(errorText(e).startsWith(QStringLiteral("Exception: ")));
        }
        QCOMPARE(threw, fails);
        // Each file must have changed exactly when its letter is listed. With "cs" the first two
        // files have to differ from before and bookmarks.json has to be equal.
        const QString letters = QStringLiteral("csb");
        for (int i = 0; i < names.size(); ++i)
            QVERIFY2((readFile(names[i]) != before[i]) == changed.contains(letters[i]), qPrintable(names[i]));
    }

    void bookmarkRecord_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("lastFolder");
        QTest::newRow("root") << "/" << "/";
        QTest::newRow("empty") << "" << "/";
        QTest::newRow("separators only") << "/\\//" << "/";
        QTest::newRow("trailing slash") << "/var/www/" << "www";
        QTest::newRow("backslashes") << "x\\y\\docs" << "docs";
        QTest::newRow("mixed") << "C:\\Users/me\\" << "me";
        QTest::newRow("plain name") << "notes" << "notes";
    }
    void bookmarkRecord()
    {
        QFETCH(QString, path);
        QFETCH(QString, lastFolder);
        const Bookmark b{"id-1", "__local__", path, "Local"};
        QCOMPARE(b.lastFolderName(), lastFolder);
        // Being local follows from the server id __local__ and not from the path; the same path
        // under srv is checked further down.
        QVERIFY(b.isLocal());

        const Json json = toJson(b);
        // The path is run through Json for the expected text so that its backslashes are escaped:
        // x\y\docs must appear as x\\y\\docs. The other fields are fixed text, which also pins the
        // key order.
        QCOMPARE(QByteArray::fromStdString(json.dump()),
                 QByteArray(R"({"id":"id-1","serverId":"__local__","path":)") + QByteArray::fromStdString(Json(path.toStdString()).dump())
                     + R"(,"host":"Local"})");
        const Bookmark back = bookmarkFromJson(json);
        QCOMPARE(back.path, path);
        QVERIFY(!(Bookmark{"i", "srv", path, "h"}.isLocal()));
        // All four fields are required and must be strings. Each is tried with a number and then
        // removed, on a fresh copy of the record, so only one field is wrong at a time.
        for (const char *key : {"id", "serverId", "path", "host"}) {
            Json broken = json;
            broken[key] = 5;
            QVERIFY_THROWS_EXCEPTION(GeneralException, bookmarkFromJson(broken));
            broken.erase(key);
            QVERIFY_THROWS_EXCEPTION(GeneralException, bookmarkFromJson(broken));
        }
    }
};

// Supplies main() with the application object that Qt's timers and event loop need. The moc file
// is included below because a class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_MAIN(TestStorage)
#include "tst_storage.moc"
