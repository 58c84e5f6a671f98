// Export of a stored measurement to delimited text on a temporary session folder: one device with
// three scalar tracks and one three-column vector track, a few million samples in all, written
// as one file in the sparse mode the generic export uses (tolerance 10) and in the non-sparse
// mode. Figures are rows/s and MB/s of the written file, each next to two baselines of the same
// run: the same text formatted from plain arrays into a file (no track lookups), once through
// QTextStream and once with {fmt}'s format_to into a byte buffer (the writer the export is held
// against), and the file's bytes written raw through QSaveFile. Peak resident memory at the end.
// The first sparse run reads the chunks back and is shown apart; the ratios are given by wall
// clock and by the thread's CPU time.
//
// Run from a Release build: build-release/bench/bench_export [rows]
#include "BenchSession.h"
#include "Datalayer/Exporters/Exporter.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackList.h"
#include "DefaultSettings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextCodec>
#include <QTextStream>

#include <fmt/format.h>

#include <sys/resource.h>

#include <cstdio>
#include <ctime>
#include <iterator>
#include <memory>

namespace {

constexpr quint64 kDevice = 0xabc;

double seconds(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e9;
}

// CPU seconds of the calling thread: on a shared, loaded machine the ratio of these is steadier
// than that of wall-clock times.
double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

double mb(qint64 bytes)
{
    return double(bytes) / (1024.0 * 1024.0);
}

double value(quint32 n, int track)
{
    return double((n * 7 + quint32(track) * 13) % 4096) * 0.0625 - 128.0;
}

// The export file's columns from plain arrays: the formatting and writing cost alone.
qint64 formatOnly(const QString& path, quint32 rows)
{
    QSaveFile file(path);
    file.open(QIODevice::WriteOnly);
    QTextStream out(&file);
    out.setCodec(QTextCodec::codecForName("UTF-8"));
    const QString sep = QStringLiteral("\t");
    const QString date = QStringLiteral("01.03.26 10:00:00");
    for (quint32 n = 0; n < rows; ++n) {
        out << QString::number(n) << sep << QString::number(n / 100) << sep << date << sep;
        for (int track = 0; track < 6; ++track)
            out << QString::number(value(n, track), 'f', 4) << sep;
        out << '\n';
    }
    out.flush();
    file.commit();
    return QFileInfo(path).size();
}

// The same rows with {fmt}: format_to into a reused byte buffer, written in large pieces. Ties
// round to even here where the export rounds half away from zero; the row shape is the same.
qint64 formatWithFmt(const QString& path, quint32 rows)
{
    QSaveFile file(path);
    file.open(QIODevice::WriteOnly);
    fmt::memory_buffer buffer;
    auto out = std::back_inserter(buffer);
    const char* date = "01.03.26 10:00:00";
    for (quint32 n = 0; n < rows; ++n) {
        fmt::format_to(out, "{}\t{}\t{}\t", n, n / 100, date);
        for (int track = 0; track < 6; ++track)
            fmt::format_to(out, "{:.4f}\t", value(n, track));
        buffer.push_back('\n');
        if (buffer.size() >= (1 << 18)) {
            file.write(buffer.data(), qint64(buffer.size()));
            buffer.clear();
        }
    }
    file.write(buffer.data(), qint64(buffer.size()));
    file.commit();
    return QFileInfo(path).size();
}

long peakResidentMB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

double rawWrite(const QString& path, qint64 bytes)
{
    const QByteArray block(1 << 20, 'x');
    QElapsedTimer t;
    t.start();
    QSaveFile file(path);
    file.open(QIODevice::WriteOnly);
    for (qint64 done = 0; done < bytes; done += block.size())
        file.write(block.constData(), qMin<qint64>(block.size(), bytes - done));
    file.commit();
    return mb(bytes) / seconds(t);
}

void line(const char* what, double rowsPerSecond, double mbPerSecond)
{
    std::printf("  %-44s %12.0f rows/s %9.1f MB/s\n", what, rowsPerSecond, mbPerSecond);
}

} // namespace

int main(int argc, char** argv)
{
    BenchSession bench;
    QCoreApplication app(argc, argv);
    bench.start();
    setupDefaultSettings();
    const quint32 rows = argc > 1 ? QByteArray(argv[1]).toUInt() : 1000000;

    Measurement measurement(nullptr, 0x5e);
    measurement.setLabel(QStringLiteral("bench"));
    measurement.setStartTime(QDateTime(QDate(2026, 3, 1), QTime(10, 0, 0)));
    measurement.setSamplingRate(100);
    const Track::TrackIDs scalars[] = { Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW };
    for (int i = 0; i < 3; ++i) {
        Track* track = measurement.AddTrackFromID(kDevice, scalars[i], 0);
        for (quint32 n = 0; n < rows; ++n)
            track->addScalarSample(n, value(n, i));
        track->saveAndReleaseData();
    }
    Track* vector = measurement.AddTrackFromID(kDevice, Track::MPU9250_GYR_XYZ_RAW, 0);
    for (quint32 n = 0; n < rows; ++n)
        vector->AddVectorSample(n, QList<double>{ value(n, 3), value(n, 4), value(n, 5) });
    vector->saveAndReleaseData();
    const quint64 samples = quint64(rows) * 4;
    std::printf("Export of %u rows (%llu samples, %llu values) from one device\n", rows,
                static_cast<unsigned long long>(samples), static_cast<unsigned long long>(quint64(rows) * 6));

    // The registry is kept from unloading chunks during the runs, so that each mode is timed on
    // samples in memory, as the baselines format theirs. The first run reads back the chunks
    // the registry dropped since the samples were added: timed and shown apart.
    for (Track* track : measurement.getTrackListConst(kDevice)->getAllTracks())
        track->lockChunkRelease();
    const QString file = CorvenHelper::getExportPath() + "bench_01-03-26_10-00-00_abc_abc.csv";
    struct Run {
        MeasurementExporter::EXPORT_MODE mode;
        const char* what;
    };
    const Run runs[] = { { MeasurementExporter::EXPORT_SPARSE, "export, sparse, first run (reads chunks)" },
                         { MeasurementExporter::EXPORT_SPARSE, "export, sparse (generic export)" },
                         { MeasurementExporter::EXPORT_NON_SPARSE, "export, non-sparse" } };
    double exportRows[3] = {};
    double exportCpu[3] = {};
    for (int run = 0; run < 3; ++run) {
        Exporter exporter(nullptr, &measurement);
        exporter.setExportMode(runs[run].mode);
        exporter.setEnforcedSampleTolerance(10);
        QElapsedTimer t;
        t.start();
        const double cpu = threadCpuSeconds();
        if (!exporter.ExportAllTracks(kDevice)) {
            std::printf("export failed\n");
            return 1;
        }
        const double s = seconds(t);
        exportRows[run] = rows / s;
        exportCpu[run] = threadCpuSeconds() - cpu;
        line(runs[run].what, rows / s, mb(QFileInfo(file).size()) / s);
    }

    const qint64 bytes = QFileInfo(file).size();
    QElapsedTimer t;
    t.start();
    const qint64 formatted = formatOnly(bench.homePath() + "/format.csv", rows);
    const double s = seconds(t);
    line("baseline: same columns from arrays", rows / s, mb(formatted) / s);
    t.start();
    const double fmtCpuStart = threadCpuSeconds();
    const qint64 fmtBytes = formatWithFmt(bench.homePath() + "/fmt.csv", rows);
    const double fmtSeconds = seconds(t);
    const double fmtCpu = threadCpuSeconds() - fmtCpuStart;
    line("baseline: same rows with {fmt} format_to", rows / fmtSeconds, mb(fmtBytes) / fmtSeconds);
    std::printf("  export against the {fmt} writer: sparse %.2f x, non-sparse %.2f x (sparse first run %.2f x)\n",
                exportRows[1] * fmtSeconds / rows, exportRows[2] * fmtSeconds / rows,
                exportRows[0] * fmtSeconds / rows);
    std::printf("  the same by CPU time of the thread: sparse %.2f x, non-sparse %.2f x (sparse first run %.2f x)\n",
                fmtCpu / exportCpu[1], fmtCpu / exportCpu[2], fmtCpu / exportCpu[0]);
    std::printf("  %-44s %29.1f MB/s\n", "baseline: raw QSaveFile write of the bytes",
                rawWrite(bench.homePath() + "/raw.bin", bytes));
    std::printf("  file size %.1f MB\n", mb(bytes));
    for (Track* track : measurement.getTrackListConst(kDevice)->getAllTracks())
        track->unlockChunkRelease();
    measurement.unloadAllData();
    std::printf("  peak resident memory %ld MB\n", peakResidentMB());
    return 0;
}
