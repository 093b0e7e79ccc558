// Extracts local archives of growing size on the event loop's terms while a
// 1 ms timer ticks, and prints the timer's gaps (p50, p99, max), the
// throughput, and the process's peak resident memory after each size. Peak
// memory that stays flat from the smallest to the largest archive shows that
// extraction streams.
//
// Usage: bench_fileops_extract [MiB ...]   (default: 128 1024)
//        OLV_BENCH_DIR sets the scratch folder (default: the system temp folder).
#include "core/archive/archive_ops.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <QCoroTask>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

namespace {

// The figure is the kernel's high-water mark, which never falls while the process lives, so a
// later row also covers the earlier sizes and the sizes are best given in ascending order. Returns
// -1 when the status file can't be opened or has no such line.
long peakRssKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    // The value follows the six characters of the key, padded and with a unit: "VmHWM:   20480 kB"
    // is cut to "20480 kB" and then to 20480.
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

// A stored (uncompressed) ZIP of about mib MiB: 1000 small files of 4 KiB and
// the rest in 64 MiB files of pseudo-random bytes.
bool makeArchive(const QString &path, qint64 mib)
{
    archive *a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_set_option(a, "zip", "compression", "store");
    if (archive_write_open_filename(a, QFile::encodeName(path).constData()) != ARCHIVE_OK) return false;
    // The fixed seed gives the same bytes on every run, so runs stay comparable.
    std::mt19937_64 random(42);
    std::vector<quint64> block(1 << 17); // 1 MiB
    auto addFile = [&](const QByteArray &name, qint64 size) {
        archive_entry *e = archive_entry_new();
        archive_entry_set_pathname(e, name.constData());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        // The size goes into the header, so it is set before the header is written, and the loop
        // below then supplies exactly that many bytes.
        archive_entry_set_size(e, size);
        archive_write_header(a, e);
        for (qint64 done = 0; done < size;) {
            for (auto &w : block) w = random();
            const qint64 n = std::min<qint64>(size - done, qint64(block.size() * sizeof(quint64)));
            archive_write_data(a, block.data(), size_t(n));
            done += n;
        }
        archive_entry_free(e);
    };
    const qint64 small = 4096;
    for (int i = 0; i < 1000; ++i) addFile(QByteArray("small/f") + QByteArray::number(i), small);
    // For 128 MiB this leaves 134217728 - 4096000 = 130121728 bytes, which makes one part of
    // 67108864 and one of 63012864. For 3 MiB or less it is negative and no big file is added.
    qint64 left = mib * 1024 * 1024 - 1000 * small;
    for (int i = 0; left > 0; ++i) {
        const qint64 size = std::min<qint64>(left, 64 * 1024 * 1024);
        addFile(QByteArray("big/part") + QByteArray::number(i), size);
        left -= size;
    }
    // Closing writes the ZIP's central directory, so its result is taken before the handle is
    // freed.
    const bool ok = archive_write_close(a) == ARCHIVE_OK;
    archive_write_free(a);
    return ok;
}

// Times of the gaps are in milliseconds. ok stays false unless the extraction ends without an
// exception.
struct Result {
    double seconds = 0;
    double p50 = 0, p99 = 0, max = 0;
    int ticks = 0;
    bool ok = false;
};

// The strings are taken by value so that the coroutine frame owns them across the suspension. The
// gaps and the clock live in that frame too, declared before the ticker whose slot refers to them.
QCoro::Task<Result> extractWhileTicking(QString archivePath, QString destination)
{
    std::vector<double> gaps;
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        gaps.push_back(double(now - last) / 1e6);
        last = now;
    });
    ticker.start();
    Result result;
    QElapsedTimer total;
    total.start();
    try {
        // While this is suspended the event loop runs and the ticker fires. Work that held this
        // thread for 20 ms would show up as one gap of about 20 ms.
        co_await olv::archive::extractLocal(archivePath, destination, QStringLiteral("again"));
        result.ok = true;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "extraction failed: %s\n", e.what());
    }
    result.seconds = double(total.nsecsElapsed()) / 1e9;
    ticker.stop();
    std::sort(gaps.begin(), gaps.end());
    if (!gaps.empty()) {
        result.p50 = gaps[gaps.size() / 2];
        // With 1000 gaps this picks index 990, and with a single gap index 0.
        result.p99 = gaps[std::min(gaps.size() - 1, size_t(double(gaps.size()) * 0.99))];
        result.max = gaps.back();
    }
    result.ticks = int(gaps.size());
    co_return result;
}

// Yields the process's exit code: 1 for no scratch folder, 2 for an archive that could not be
// written, 3 for a failed extraction. The first failure ends the run, and the scratch folder goes
// with the frame.
QCoro::Task<int> runAll(QStringList sizes)
{
    const QString base = qEnvironmentVariable("OLV_BENCH_DIR", QDir::tempPath());
    QTemporaryDir scratch(base + QStringLiteral("/olv-bench-extract-XXXXXX"));
    if (!scratch.isValid()) co_return 1;
    std::printf("| archive | entries | time (s) | MB/s | timer p50 (ms) | timer p99 (ms) | timer max (ms) | peak RSS after (MiB) |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    std::fflush(stdout);
    for (const QString &size : sizes) {
        const qint64 mib = size.toLongLong();
        const QString archivePath = scratch.filePath(QStringLiteral("a%1.zip").arg(mib));
        if (!makeArchive(archivePath, mib)) co_return 2;
        const QString destination = scratch.filePath(QStringLiteral("out%1").arg(mib));
        const Result r = co_await extractWhileTicking(archivePath, destination);
        if (!r.ok) co_return 3;
        // The entry count repeats the split in makeArchive by rounding up: 128 MiB gives 1000 + 2
        // = 1002. The factor 1.048576 turns MiB into MB, so 128 MiB in one second prints as 134
        // MB/s.
        std::printf("| %lld MiB stored ZIP | %lld | %.2f | %.0f | %.2f | %.2f | %.2f | %.1f |\n", mib,
                    1000 + (mib * 1024 * 1024 - 1000 * 4096 + (64 << 20) - 1) / (64 << 20), r.seconds,
                    double(mib) * 1.048576 / r.seconds, r.p50, r.p99, r.max, double(peakRssKiB()) / 1024.0);
        std::fflush(stdout);
        // Removing both before the next size keeps the scratch folder from holding more than one
        // archive and its output.
        QFile::remove(archivePath);
        QDir(destination).removeRecursively();
    }
    co_return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList sizes = app.arguments().mid(1);
    if (sizes.isEmpty()) sizes = {QStringLiteral("128"), QStringLiteral("1024")};
    std::printf("peak RSS before: %.1f MiB\n", double(peakRssKiB()) / 1024.0);
    int code = 0;
    // The coroutine needs the event loop below to resume, and its end stores the exit code and
    // stops that loop.
    QCoro::connect(runAll(sizes), &app, [&](int c) {
        code = c;
        app.quit();
    });
    app.exec();
    return code;
}
