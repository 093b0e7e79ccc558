/*
 * Keeps records as JSON files, each named by a hash of server id and temporary path, so that a
 * lookup goes straight to one file and only all reads the folder. Every write goes through note
 * and every read through readRecord, so the two must agree on the field names. The async methods
 * hand a copy of the ledger to a worker, which calls the blocking method of the same purpose.
 * judge touches no file: it weighs a record against facts the caller has gathered.
 */
#include "core/services/leftover_ledger.h"

#include "core/async/worker.h"
#include "core/storage/json.h"
#include "core/util/raw_names.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QUuid>

namespace olv {

namespace {

// A path in a record: as text, or as its bytes in base64 when it is not valid
// UTF-8 (JSON holds only valid text).
std::string pathText(const QString &path)
{
    if (!rawnames::hasEscapes(path)) return path.toStdString();
    return "base64:" + rawnames::encode(path).toBase64().toStdString();
}

QString pathFrom(const std::string &text)
{
    const QString s = QString::fromStdString(text);
    // The prefix has seven characters, so mid(7) leaves the bare base64; text without it is the
    // path as it stands.
    if (s.startsWith(QLatin1String("base64:")))
        return rawnames::decode(QByteArray::fromBase64(s.mid(7).toLatin1()));
    return s;
}

const char *stateText(LeftoverLedger::State state)
{
    switch (state) {
    case LeftoverLedger::State::writing: return "writing";
    case LeftoverLedger::State::interrupted: return "interrupted";
    case LeftoverLedger::State::abandoned: return "abandoned";
    }
    return "abandoned";
}

// Unknown or missing text counts as abandoned, so judge has such a record's file removed, not
// resumed.
LeftoverLedger::State stateFrom(const std::string &text)
{
    if (text == "writing") return LeftoverLedger::State::writing;
    if (text == "interrupted") return LeftoverLedger::State::interrupted;
    return LeftoverLedger::State::abandoned;
}

// Only "server" and "temporary" are required: at() throws without them, while value() supplies a
// default for the rest. A field of the wrong type throws too, and an exception ends as no record.
std::optional<LeftoverLedger::Record> readRecord(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    try {
        const Json j = Json::parse(f.readAll().toStdString());
        LeftoverLedger::Record r;
        r.serverId = QString::fromStdString(j.at("server").get<std::string>());
        r.temporary = pathFrom(j.at("temporary").get<std::string>());
        r.destination = pathFrom(j.value("destination", std::string()));
        r.sourceServerId = QString::fromStdString(j.value("source_server", std::string()));
        r.source = pathFrom(j.value("source", std::string()));
        r.sourceSize = j.value("source_size", qint64(-1));
        r.createdMs = j.value("created", qint64(0));
        r.updatedMs = j.value("updated", r.createdMs);
        r.runId = QString::fromStdString(j.value("run", std::string()));
        r.state = stateFrom(j.value("state", std::string()));
        if (r.serverId.isEmpty() || r.temporary.isEmpty()) return std::nullopt;
        return r;
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

LeftoverLedger::LeftoverLedger(const QString &supportFolder)
    : m_folder(supportFolder.isEmpty() ? QString() : QDir(supportFolder).filePath(QStringLiteral("transfer_leftovers")))
{
}

const QString &LeftoverLedger::currentRunId()
{
    // Made at the first call and kept for the run; the language makes this happen once even when
    // threads race for it.
    static const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    return id;
}

QString LeftoverLedger::fileFor(const QString &serverId, const QString &temporary) const
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(serverId.toUtf8());
    // The zero byte marks where the id ends: without it, id "ab" with path "c" and id "a" with
    // path "bc" would share a name.
    hash.addData(QByteArrayView("\0", 1));
    hash.addData(rawnames::encode(temporary));
    return QDir(m_folder).filePath(QString::fromLatin1(hash.result().toHex().left(32)) + QStringLiteral(".json"));
}

void LeftoverLedger::note(Record record) const
{
    if (!isEnabled()) return;
    QDir().mkpath(m_folder);
    const QString file = fileFor(record.serverId, record.temporary);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // A file first noted at 1000 and again at 5000 keeps created 1000 and gets updated 5000. judge
    // counts age from the first value, so noting again does not lengthen a file's life.
    if (const auto earlier = readRecord(file); earlier && earlier->createdMs > 0) record.createdMs = earlier->createdMs;
    if (record.createdMs <= 0) record.createdMs = now;
    record.updatedMs = now;
    if (record.runId.isEmpty()) record.runId = currentRunId();
    Json j = Json::object();
    j["server"] = record.serverId.toStdString();
    j["temporary"] = pathText(record.temporary);
    j["destination"] = pathText(record.destination);
    j["source_server"] = record.sourceServerId.toStdString();
    j["source"] = pathText(record.source);
    j["source_size"] = record.sourceSize;
    j["created"] = record.createdMs;
    j["updated"] = record.updatedMs;
    j["run"] = record.runId.toStdString();
    j["state"] = stateText(record.state);
    // QSaveFile replaces the old record only at commit, so a write that breaks off leaves the
    // earlier one whole. The caller is not told of a failure.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly)) return;
    out.write(QByteArray::fromStdString(j.dump(2)));
    out.commit();
}

void LeftoverLedger::setState(const QString &serverId, const QString &temporary, State state) const
{
    auto record = find(serverId, temporary);
    // A missing record is not made up, and an unchanged state writes nothing, so updatedMs stays
    // as it was.
    if (!record || record->state == state) return;
    record->state = state;
    // note fills in only an empty run id, so a record taken over from another run must get the new
    // id here.
    record->runId = currentRunId();
    note(*record);
}

std::optional<LeftoverLedger::Record> LeftoverLedger::find(const QString &serverId, const QString &temporary) const
{
    if (!isEnabled()) return std::nullopt;
    auto record = readRecord(fileFor(serverId, temporary));
    // File names hold 32 of the hash's 40 hex digits; comparing the key itself keeps another
    // file's record from being returned.
    if (record && (record->serverId != serverId || record->temporary != temporary)) return std::nullopt;
    return record;
}

void LeftoverLedger::forget(const QString &serverId, const QString &temporary) const
{
    if (!isEnabled()) return;
    QFile::remove(fileFor(serverId, temporary));
}

QList<LeftoverLedger::Record> LeftoverLedger::all() const
{
    QList<Record> out;
    if (!isEnabled()) return out;
    const QDir dir(m_folder);
    for (const QString &name : dir.entryList({QStringLiteral("*.json")}, QDir::Files)) {
        if (auto r = readRecord(dir.filePath(name))) out.append(*r);
        else QFile::remove(dir.filePath(name)); // damaged: nothing to go by
    }
    return out;
}

namespace {

void noteIn(LeftoverLedger ledger, LeftoverLedger::Record record) { ledger.note(std::move(record)); }
void setStateIn(LeftoverLedger ledger, QString serverId, QString temporary, LeftoverLedger::State state)
{
    ledger.setState(serverId, temporary, state);
}
std::optional<LeftoverLedger::Record> findIn(LeftoverLedger ledger, QString serverId, QString temporary)
{
    return ledger.find(serverId, temporary);
}
void forgetIn(LeftoverLedger ledger, QString serverId, QString temporary) { ledger.forget(serverId, temporary); }
QList<LeftoverLedger::Record> allIn(LeftoverLedger ledger) { return ledger.all(); }

} // namespace

QCoro::Task<void> LeftoverLedger::noteAsync(Record record) const { return onWorker(noteIn, *this, std::move(record)); }

QCoro::Task<void> LeftoverLedger::setStateAsync(QString serverId, QString temporary, State state) const
{
    return onWorker(setStateIn, *this, std::move(serverId), std::move(temporary), state);
}

QCoro::Task<std::optional<LeftoverLedger::Record>> LeftoverLedger::findAsync(QString serverId, QString temporary) const
{
    return onWorker(findIn, *this, std::move(serverId), std::move(temporary));
}

QCoro::Task<void> LeftoverLedger::forgetAsync(QString serverId, QString temporary) const
{
    return onWorker(forgetIn, *this, std::move(serverId), std::move(temporary));
}

QCoro::Task<QList<LeftoverLedger::Record>> LeftoverLedger::allAsync() const { return onWorker(allIn, *this); }

LeftoverLedger::Verdict LeftoverLedger::judge(const Record &record, qint64 nowMs, bool temporaryExists,
                                             std::optional<qint64> destinationMtimeMs)
{
    // A copy of this run still writes it.
    if (record.state == State::writing && record.runId == currentRunId()) return Verdict::keep;
    // Comes after the check for a running copy: that copy notes its file before writing it, so a
    // file not there yet must not cost it the record.
    if (!temporaryExists) return Verdict::forget;
    if (record.state == State::abandoned) return Verdict::remove;
    // The limit is 604800000 ms: a file of exactly that age stays, one a millisecond older goes.
    if (nowMs - record.createdMs > kMaxAgeMs) return Verdict::remove;
    // The destination was written after the copy stopped: its file came
    // another way, and the unfinished copy is of no use.
    if (destinationMtimeMs && *destinationMtimeMs > record.updatedMs) return Verdict::remove;
    // What is left is an interrupted copy, or one another run left as writing, still young enough
    // to resume.
    return Verdict::keep;
}

} // namespace olv
