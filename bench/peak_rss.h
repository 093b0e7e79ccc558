#pragma once

#include <QByteArray>
#include <QFile>

namespace olv::bench {

// The process's peak resident set size so far (VmHWM), in MiB; 0 where
// /proc cannot be read.
inline double peakRssMiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

} // namespace olv::bench
