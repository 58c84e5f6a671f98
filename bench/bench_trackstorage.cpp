// Track storage on a temporary session folder, each figure next to a baseline of the same run:
//   (a) ingest 10 million scalar samples through a track, as values and as device bytes, one
//       by one and in blocks, with the chunk roll-over saves: into fresh memory against filling
//       fresh arrays with the same samples, and into the arrays released chunks left against
//       filling one pair of arrays again and again (each with its page faults per 1000
//       samples); the chunk saves against a raw sequential write of as many bytes
//   (b) reopen: header-only scan, chunk loads (one at a time, all at once from the page cache,
//       from the disk, into the arrays released chunks left), then a read of the whole range,
//       against a raw sequential read; the loads one at a time also in rounds against the same
//       chunk files read into one reused buffer (best figures; ratios per round)
//   (c) one million random lookups with tolerance
//   (d) a walk in blocks of 100000 sample numbers, as the exporters do
//   (e) resident memory after a registry pass, and the peak of the run
//   (f) a day of samples at 1000 Hz (86.4 million) into one track, one by one and in blocks,
//       each in a process of its own (so its peak memory is its own), against filling one
//       pair of reused arrays
// and the choice of the chunk's sample store: a sorted flat array against Qt's ordered map.
// Ingest rates are given per second of the ingesting thread's processor time and per second of
// the whole process's: the spare arrays for new chunks are touched on a thread of their own.
//
// Run from a Release build: build-release/bench/bench_trackstorage [samples]
#include "BenchSession.h"
#include "Communication/Messages/Message.h"
#include "CorvenFactory.h"
#include "CorvenHelper.h"
#include "Datalayer/SampleSeries.h"
#include "Datalayer/ScalarArrayPool.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackChunk.h"
#include "Datalayer/TrackChunkRegistry.h"
#include "Helper.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <QtEndian>

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr quint64 kMeasurement = 0x5e;
constexpr quint64 kDevice = 0xabc;
constexpr quint32 kBlock = 100000;
constexpr quint32 kTolerance = 10;
// Samples per call of the batch path: about what one data page holds for a track.
constexpr quint32 kIngestBlock = 1000;

double seconds(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e9;
}

// Processor time of the calling thread: ingest per core, whatever else runs on the machine and
// however long the synced chunk saves wait for the disk.
double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Processor time of every thread of the process: work moved to other threads counts here.
double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

struct Rate
{
    double wall = 0;   // samples per second
    double cpu = 0;    // samples per second of the ingesting thread's processor time
    double faults = 0; // page faults of the process per 1000 samples
    double proc = 0;   // samples per second of the whole process's processor time
    double threadFaults = 0; // page faults of the ingesting thread per 1000 samples
};

long minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

long threadMinorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

// Lets the array preparer finish topping up the spares the ingest asked for, so that its work
// is counted in the process's processor time.
void settlePreparer()
{
    QElapsedTimer waited;
    waited.start();
    ScalarArrayPool& pool = ScalarArrayPool::instance();
    while (pool.spareCount() < pool.wantedSpareCount() && waited.elapsed() < 5000)
        QThread::msleep(2);
}

long peakResidentMB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

double mb(qint64 bytes)
{
    return double(bytes) / (1024.0 * 1024.0);
}

void line(const char* what, double perSecond, const char* unit, double baseline = 0)
{
    if (baseline > 0)
        std::printf("  %-46s %12.1f %-10s (%.2f x baseline)\n", what, perSecond, unit, perSecond / baseline);
    else
        std::printf("  %-46s %12.1f %s\n", what, perSecond, unit);
}

Track* newTrack(Track::TrackIDs id)
{
    Track* track = CorvenFactory::constructTrackFromID(id);
    track->setMeasurementId(kMeasurement);
    track->setDeviceSerial(kDevice);
    return track;
}

qint64 chunkBytes(Track* track)
{
    qint64 bytes = 0;
    const QStringList files = QDir(track->storagePath() + "/" + QString::number(track->getTrackId(), 16))
                                  .entryList({"*.tstc"}, QDir::Files);
    for (const QString& f : files)
        bytes += QFileInfo(track->storagePath() + "/" + QString::number(track->getTrackId(), 16) + "/" + f).size();
    return bytes;
}

// The same number of samples written into fresh arrays of one chunk's size, as a chunk being
// filled or loaded must: the cost of first touching new memory, without any track logic.
Rate freshArrayFill(quint32 samples, quint32 perChunk)
{
    std::vector<std::unique_ptr<SampleSeries<double>>> kept;
    QElapsedTimer t;
    t.start();
    const double cpu = threadCpuSeconds();
    const double proc = processCpuSeconds();
    const long faults = minorFaults();
    for (quint32 i = 0; i < samples; ++i) {
        if (i % perChunk == 0) {
            kept.emplace_back(new SampleSeries<double>);
            kept.back()->reserve(int(perChunk));
        }
        kept.back()->insert(i * 2, double(i % 4096) * 0.25);
    }
    const double faultsPer1000 = double(minorFaults() - faults) * 1000.0 / samples;
    return {samples / seconds(t), samples / (threadCpuSeconds() - cpu), faultsPer1000,
            samples / (processCpuSeconds() - proc), faultsPer1000};
}

// The same with one chunk's arrays used again for every chunk, already touched: the cost of
// storing the samples alone.
Rate reusedArrayFill(quint32 samples, quint32 perChunk)
{
    std::vector<quint32> keys(perChunk);
    std::vector<double> values(perChunk);
    const double cpu = threadCpuSeconds();
    const double proc = processCpuSeconds();
    double sink = 0;
    for (quint32 i = 0; i < samples; ++i) {
        if (i % perChunk == 0) {
            sink += values.empty() ? 0 : values.back();
            keys.clear();
            values.clear();
        }
        keys.push_back(i * 2);
        values.push_back(double(i % 4096) * 0.25);
    }
    Rate rate;
    rate.cpu = samples / (threadCpuSeconds() - cpu);
    rate.proc = samples / (processCpuSeconds() - proc);
    if (sink == 42)
        std::printf(" ");
    return rate;
}

enum class Ingest { ValuesOneByOne, BytesOneByOne, ValuesInBlocks, BytesInBlocks };


// Stores the samples through a new track the way the mode says, with the chunk roll-over saves
// and the final save; device bytes are two per sample.
Rate ingest(Track* track, Ingest mode, quint32 samples, const QByteArray& device)
{
    if (mode == Ingest::BytesOneByOne || mode == Ingest::BytesInBlocks)
        track->setTrackWidth(2);
    std::vector<quint32> blockNumbers(kIngestBlock);
    std::vector<double> blockValues(kIngestBlock);
    std::vector<quint64> blockOffsets(kIngestBlock);
    QElapsedTimer t;
    t.start();
    const double cpu = threadCpuSeconds();
    const double proc = processCpuSeconds();
    const long faults = minorFaults();
    const long ownFaults = threadMinorFaults();
    switch (mode) {
    case Ingest::ValuesOneByOne:
        for (quint32 i = 0; i < samples; ++i)
            track->addScalarSample(i * 2, double(i % 4096) * 0.25);
        break;
    case Ingest::BytesOneByOne: {
        quint64 offset = 0;
        for (quint32 i = 0; i < samples; ++i)
            track->parseAndStoreSample(i, device, offset);
        break;
    }
    case Ingest::ValuesInBlocks:
        // As a data page hands them over: the batch path.
        for (quint32 begin = 0; begin < samples; begin += kIngestBlock) {
            const int n = int(qMin(kIngestBlock, samples - begin));
            for (int i = 0; i < n; ++i) {
                blockNumbers[size_t(i)] = (begin + quint32(i)) * 2;
                blockValues[size_t(i)] = double((begin + quint32(i)) % 4096) * 0.25;
            }
            track->addScalarSamples(blockNumbers.data(), blockValues.data(), n);
        }
        break;
    case Ingest::BytesInBlocks:
        for (quint32 begin = 0; begin < samples; begin += kIngestBlock) {
            const int n = int(qMin(kIngestBlock, samples - begin));
            for (int i = 0; i < n; ++i) {
                blockNumbers[size_t(i)] = begin + quint32(i);
                blockOffsets[size_t(i)] = 2 * quint64(begin + quint32(i));
            }
            track->parseAndStoreSamples(device, blockNumbers.data(), blockOffsets.data(), n);
        }
        break;
    }
    track->saveAndReleaseData();
    Rate rate{samples / seconds(t), samples / (threadCpuSeconds() - cpu), 0, 0,
              double(threadMinorFaults() - ownFaults) * 1000.0 / samples};
    settlePreparer();
    rate.proc = samples / (processCpuSeconds() - proc);
    rate.faults = double(minorFaults() - faults) * 1000.0 / samples;
    return rate;
}

// Lets go of every chunk of the track; their arrays wait in the pool for the next chunks.
void releaseChunks(Track* track)
{
    for (TrackChunk* chunk : track->getLoadedTrackChunks())
        track->releaseChunk(chunk);
}

void rateLines(const Rate& values, const Rate& bytes, const Rate& blocks, const Rate& blockBytes,
               double baseline, double processBaseline)
{
    // Wall-clock rates without a ratio: the baselines are per second of processor time.
    line("scalar values through addScalarSample", values.wall / 1e6, "M samples/s");
    line("device bytes through parseAndStoreSample", bytes.wall / 1e6, "M samples/s");
    line("scalar values per second of processor time", values.cpu / 1e6, "M samples/s", baseline / 1e6);
    line("device bytes per second of processor time", bytes.cpu / 1e6, "M samples/s", baseline / 1e6);
    std::printf("    in blocks of %u samples:\n", kIngestBlock);
    line("scalar values through addScalarSamples", blocks.wall / 1e6, "M samples/s");
    line("device bytes through parseAndStoreSamples", blockBytes.wall / 1e6, "M samples/s");
    line("scalar values per second of processor time", blocks.cpu / 1e6, "M samples/s", baseline / 1e6);
    line("device bytes per second of processor time", blockBytes.cpu / 1e6, "M samples/s", baseline / 1e6);
    std::printf("    page faults per 1000 samples: %.2f, %.2f, %.2f, %.2f (in the order above)\n", values.faults,
                bytes.faults, blocks.faults, blockBytes.faults);
    std::printf("    per second of the whole process's processor time (the array preparer's included):\n");
    line("scalar values through addScalarSample", values.proc / 1e6, "M samples/s", processBaseline / 1e6);
    line("device bytes through parseAndStoreSample", bytes.proc / 1e6, "M samples/s", processBaseline / 1e6);
    line("scalar values through addScalarSamples", blocks.proc / 1e6, "M samples/s", processBaseline / 1e6);
    line("device bytes through parseAndStoreSamples", blockBytes.proc / 1e6, "M samples/s", processBaseline / 1e6);
    std::printf("    page faults per 1000 samples on the ingesting thread: %.2f, %.2f, %.2f, %.2f\n",
                values.threadFaults, bytes.threadFaults, blocks.threadFaults, blockBytes.threadFaults);
}

struct Raw
{
    double writeMBs = 0;      // one file, written in 1 MiB blocks, synced once at the end
    double saveFileMBs = 0;   // files of one chunk's size through QSaveFile, as chunks are saved
    double readMBs = 0;       // the one file read back in 1 MiB blocks, from the page cache
    double coldReadMBs = 0;   // the same after evicting the file from the page cache
    double freshReadMBs = 0;  // chunk-sized files from the page cache, each into a new buffer
};

void evict(const QString& path)
{
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        ::posix_fadvise(file.handle(), 0, 0, POSIX_FADV_DONTNEED);
}

double readFile(const QString& path, QByteArray& block)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    QElapsedTimer t;
    t.start();
    qint64 total = 0;
    while (true) {
        const qint64 n = file.read(block.data(), block.size());
        if (n <= 0)
            break;
        total += n;
    }
    return mb(total) / seconds(t);
}

// Releases every chunk of the track, optionally evicts their files, then loads them all.
double loadAll(Track* track, const QList<TrackChunk*>& chunks, bool fromDisk)
{
    for (TrackChunk* chunk : chunks) {
        track->releaseChunk(chunk);
        if (fromDisk)
            evict(chunk->getAbsoluteFileName());
    }
    QElapsedTimer t;
    t.start();
    for (TrackChunk* chunk : chunks)
        track->loadChunk(chunk);
    return seconds(t);
}

struct Timing
{
    double wall = 0; // seconds
    double cpu = 0;  // seconds of the calling thread's processor time
};

// Loads the chunks one after the other, each released after use, as exports and plots walk a
// track: the samples' arrays can be reused from one chunk to the next.
Timing walkLoads(Track* track, const QList<TrackChunk*>& chunks)
{
    for (TrackChunk* chunk : chunks)
        track->releaseChunk(chunk);
    QElapsedTimer t;
    t.start();
    const double cpu = threadCpuSeconds();
    for (TrackChunk* chunk : chunks) {
        track->loadChunk(chunk);
        track->releaseChunk(chunk);
    }
    return {seconds(t), threadCpuSeconds() - cpu};
}

// The loads' own baseline: every chunk file opened and read whole into one reused buffer.
Timing readChunkFiles(const QList<TrackChunk*>& chunks, QByteArray& buffer)
{
    QStringList files;
    for (TrackChunk* chunk : chunks)
        files << chunk->getAbsoluteFileName();
    QElapsedTimer t;
    t.start();
    const double cpu = threadCpuSeconds();
    for (const QString& path : files) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
        while (fd >= 0 && ::read(fd, buffer.data(), size_t(buffer.size())) > 0) {
        }
        if (fd >= 0)
            ::close(fd);
    }
    return {seconds(t), threadCpuSeconds() - cpu};
}

// Smallest, median and largest of a few figures.
void range(const char* what, std::vector<double> figures)
{
    std::sort(figures.begin(), figures.end());
    std::printf("  %-46s %12.2f x (median; %.2f-%.2f)\n", what, figures[figures.size() / 2], figures.front(),
                figures.back());
}

Raw rawBaseline(const QString& folder, qint64 bytes, qint64 fileSize)
{
    Raw raw;
    QByteArray block(1 << 20, 'x');
    {
        QFile file(folder + "/raw.bin");
        file.open(QIODevice::WriteOnly);
        QElapsedTimer t;
        t.start();
        for (qint64 done = 0; done < bytes; done += block.size())
            file.write(block.constData(), qMin<qint64>(block.size(), bytes - done));
        file.flush();
        ::fdatasync(file.handle());
        raw.writeMBs = mb(bytes) / seconds(t);
    }
    {
        QElapsedTimer t;
        t.start();
        const QByteArray content(int(fileSize), 'y');
        int n = 0;
        for (qint64 done = 0; done < bytes; done += fileSize, ++n) {
            QSaveFile file(folder + QString("/raw_%1.bin").arg(n));
            file.open(QIODevice::WriteOnly);
            file.write(content);
            file.commit();
        }
        raw.saveFileMBs = mb(bytes) / seconds(t);
    }
    {
        QElapsedTimer t;
        t.start();
        qint64 total = 0;
        std::vector<QByteArray> kept;
        for (int i = 0; QFile::exists(folder + QString("/raw_%1.bin").arg(i)); ++i) {
            QFile file(folder + QString("/raw_%1.bin").arg(i));
            file.open(QIODevice::ReadOnly);
            QByteArray content(int(file.size()), Qt::Uninitialized);
            total += file.read(content.data(), content.size());
            kept.push_back(content);
        }
        raw.freshReadMBs = mb(total) / seconds(t);
    }
    raw.readMBs = readFile(folder + "/raw.bin", block);
    evict(folder + "/raw.bin");
    raw.coldReadMBs = readFile(folder + "/raw.bin", block);
    return raw;
}

// Chunk-sized stores of both kinds: in-order inserts, random lookups, a save into memory.
void compareSampleStores(quint32 n)
{
    std::printf("\nChunk sample store, %u samples in order (one chunk):\n", n);
    QRandomGenerator rng(7);
    QVector<quint32> probes(200000);
    for (quint32& p : probes)
        p = rng.bounded(n * 2);

    QElapsedTimer t;
    double mapInsert = 0, flatInsert = 0, mapLookup = 0, flatLookup = 0, mapSave = 0, flatSave = 0;
    double sink = 0;
    const int rounds = 5;
    long mapRss = 0, flatRss = 0;
    for (int r = 0; r < rounds; ++r) {
        malloc_trim(0);
        const long before = CorvenHelper::getInstance()->getRamUsageMB();
        t.start();
        auto* map = new QMap<quint32, double>;
        for (quint32 i = 0; i < n; ++i)
            map->insert(i * 2, i * 0.5);
        mapInsert += seconds(t);
        mapRss = qMax(mapRss, long(CorvenHelper::getInstance()->getRamUsageMB() - before));
        t.start();
        for (quint32 p : probes) {
            auto it = map->lowerBound(p);
            sink += it == map->end() ? 0 : it.value();
        }
        mapLookup += seconds(t);
        t.start();
        {
            QByteArray bytes;
            QDataStream out(&bytes, QIODevice::WriteOnly);
            out << *map;
        }
        mapSave += seconds(t);
        delete map;

        malloc_trim(0);
        const long before2 = CorvenHelper::getInstance()->getRamUsageMB();
        t.start();
        auto* flat = new SampleSeries<double>;
        for (quint32 i = 0; i < n; ++i)
            flat->insert(i * 2, i * 0.5);
        flatInsert += seconds(t);
        flatRss = qMax(flatRss, long(CorvenHelper::getInstance()->getRamUsageMB() - before2));
        t.start();
        for (quint32 p : probes) {
            const int i = flat->lowerBound(p);
            sink += i == flat->size() ? 0 : flat->valueAt(i);
        }
        flatLookup += seconds(t);
        t.start();
        {
            // The chunk writer's own encoding of the same map, into memory.
            QByteArray bytes;
            bytes.resize(4 + 12 * flat->size());
            char* o = bytes.data();
            qToBigEndian(quint32(flat->size()), o);
            o += 4;
            for (int i = flat->size() - 1; i >= 0; --i) {
                qToBigEndian(flat->keyAt(i), o);
                double v = flat->valueAt(i);
                quint64 bits;
                memcpy(&bits, &v, 8);
                qToBigEndian(bits, o + 4);
                o += 12;
            }
            sink += bytes.size();
        }
        flatSave += seconds(t);
        delete flat;
    }
    const double perRoundSamples = double(n) * rounds;
    std::printf("  %-28s %14s %14s %10s\n", "", "QMap", "flat array", "ratio");
    std::printf("  %-28s %11.1f M/s %11.1f M/s %9.1fx\n", "in-order inserts", perRoundSamples / mapInsert / 1e6,
                perRoundSamples / flatInsert / 1e6, mapInsert / flatInsert);
    std::printf("  %-28s %11.1f M/s %11.1f M/s %9.1fx\n", "random lookups", probes.size() * rounds / mapLookup / 1e6,
                probes.size() * rounds / flatLookup / 1e6, mapLookup / flatLookup);
    std::printf("  %-28s %11.1f M/s %11.1f M/s %9.1fx\n", "encode for saving", perRoundSamples / mapSave / 1e6,
                perRoundSamples / flatSave / 1e6, mapSave / flatSave);
    std::printf("  %-28s %11ld MB  %11ld MB  (resident growth per chunk)\n", "memory", mapRss, flatRss);
    if (sink == 42)
        std::printf(" ");
}

// (f): one day of 1000 Hz samples into one new track, in this process of its own, as an upload
// or a recording of a day stores them: chunks roll over, are saved and leave memory once idle.
int dayOfSamples(bool inBlocks, quint32 samples)
{
    const Rate baseline = reusedArrayFill(10000000, 99968);
    Track* track = newTrack(Track::MPU9250_ACC_X_RAW);
    const Rate rate = ingest(track, inBlocks ? Ingest::ValuesInBlocks : Ingest::ValuesOneByOne, samples, QByteArray());
    std::printf("  %s:\n", inBlocks ? "in blocks of 1000 samples through addScalarSamples"
                                    : "one by one through addScalarSample");
    line("  baseline: samples into reused arrays", baseline.cpu / 1e6, "M samples/s");
    line("wall clock", rate.wall / 1e6, "M samples/s");
    line("per second of the ingesting thread's time", rate.cpu / 1e6, "M samples/s", baseline.cpu / 1e6);
    line("per second of the whole process's time", rate.proc / 1e6, "M samples/s", baseline.proc / 1e6);
    std::printf("    page faults per 1000 samples: %.2f of the process, %.2f of the ingesting thread\n", rate.faults,
                rate.threadFaults);
    std::printf("    %u samples stored in %d chunks; resident now %d MB, peak resident memory %ld MB\n",
                track->getNumberOfSamples(), int(track->getTrackChunks().size()),
                CorvenHelper::getInstance()->getRamUsageMB(), peakResidentMB());
    delete track;
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    BenchSession bench;
    QCoreApplication app(argc, argv);
    bench.start();
    constexpr quint32 kDaySamples = 86400000;
    if (argc > 2 && QByteArray(argv[1]) == "--day")
        return dayOfSamples(QByteArray(argv[2]) == "blocks", argc > 3 ? QByteArray(argv[3]).toUInt() : kDaySamples);
    const quint32 samples = argc > 1 ? QByteArray(argv[1]).toUInt() : 10000000;
    const QString session = bench.sessionPath();

    std::printf("Track storage, %u samples, session folder %s\n", samples, qPrintable(session));

    // (a) ingest
    std::printf("\n(a) ingest\n");
    QByteArray device(int(samples) * 2, Qt::Uninitialized);
    for (quint32 i = 0; i < samples; ++i) {
        device[int(2 * i)] = char(i >> 8);
        device[int(2 * i + 1)] = char(i);
    }
    // The baselines first, while the process has touched little memory. The fresh-array fill is
    // measured three times around the runs into fresh memory and the middle figure kept: its
    // page faults cost more or less with the load of the machine.
    std::vector<Rate> fills{freshArrayFill(samples, 99968)};
    malloc_trim(0);
    const Rate refill = reusedArrayFill(samples, 99968);
    // Into fresh memory, as in a process that has not released chunks yet: the registry's
    // passes (every 10 s, on their own thread) are held off, and after each run its chunks are
    // released and the memory they leave goes back to the system, so the next run starts
    // without any.
    Track* values = newTrack(Track::MPU9250_ACC_X_RAW);
    Track* bytesTrack = newTrack(Track::MPU9250_ACC_Y_RAW);
    Track* blockTrack = newTrack(Track::MPU9250_ACC_Z_RAW);
    Track* blockBytesTrack = newTrack(Track::MPU9250_GYR_X_RAW);
    const auto fresh = [&](Track* track, Ingest mode) {
        track->lockChunkRelease();
        const Rate rate = ingest(track, mode, samples, device);
        track->unlockChunkRelease();
        releaseChunks(track);
        ScalarArrayPool::instance().clear();
        malloc_trim(0); // else the next run reuses the freed memory through malloc
        return rate;
    };
    const auto fillAgain = [&] {
        fills.push_back(freshArrayFill(samples, 99968));
        malloc_trim(0);
    };
    const Rate ingestValues = fresh(values, Ingest::ValuesOneByOne);
    const Rate ingestBytes = fresh(bytesTrack, Ingest::BytesOneByOne);
    fillAgain();
    const Rate ingestBlocks = fresh(blockTrack, Ingest::ValuesInBlocks);
    const Rate ingestBlockBytes = fresh(blockBytesTrack, Ingest::BytesInBlocks);
    fillAgain();
    std::sort(fills.begin(), fills.end(), [](const Rate& a, const Rate& b) { return a.proc < b.proc; });
    const Rate fill = fills[1];

    // The same where the chunks of the run before were released (as the registry's pass does
    // with idle chunks every 10 s in a long upload): new chunks take the arrays they left.
    std::vector<Rate> reused;
    Track* previous = newTrack(Track::MPU9250_GYR_Y_RAW);
    ingest(previous, Ingest::ValuesInBlocks, samples, device);
    for (Ingest mode : {Ingest::ValuesOneByOne, Ingest::BytesOneByOne, Ingest::ValuesInBlocks, Ingest::BytesInBlocks}) {
        releaseChunks(previous);
        delete previous;
        previous = newTrack(Track::MPU9250_GYR_Z_RAW);
        reused.push_back(ingest(previous, mode, samples, device));
    }
    releaseChunks(previous);
    delete previous;
    ScalarArrayPool::instance().clear();
    device = QByteArray(); // the device bytes are not needed past the ingest

    // Chunk saves alone: every chunk of the value track written once more.
    const QList<TrackChunk*> chunks = values->getTrackChunks();
    for (TrackChunk* chunk : chunks) {
        chunk->lockExternal(); // kept in memory while they are saved
        values->loadChunk(chunk);
    }
    QElapsedTimer t;
    t.start();
    for (TrackChunk* chunk : chunks)
        chunk->saveToDisk();
    const double saveSeconds = seconds(t);
    for (TrackChunk* chunk : chunks)
        chunk->unlockExternal();
    const qint64 bytes = chunkBytes(values);
    const qint64 chunkFile = chunks.isEmpty() ? 1 : bytes / chunks.size();
    const Raw raw = rawBaseline(bench.homePath(), bytes, chunkFile);

    std::printf("  into fresh memory (ratios against the fresh-array baseline, by processor time):\n");
    line("  baseline: the same samples into fresh arrays", fill.cpu / 1e6, "M samples/s");
    std::printf("    (%.2f page faults per 1000 samples; middle of %.1f, %.1f and %.1f M samples/s)\n", fill.faults,
                fills[0].proc / 1e6, fills[1].proc / 1e6, fills[2].proc / 1e6);
    rateLines(ingestValues, ingestBytes, ingestBlocks, ingestBlockBytes, fill.cpu, fill.proc);
    std::printf("  into arrays released chunks left (ratios against the reused-array baseline, by processor time):\n");
    line("  baseline: the same samples into reused arrays", refill.cpu / 1e6, "M samples/s");
    rateLines(reused[0], reused[1], reused[2], reused[3], refill.cpu, refill.proc);
    std::printf("  %d chunks, %.1f MB of chunk files\n", int(chunks.size()), mb(bytes));
    line("  ingest of values as chunk file bytes", mb(bytes) * ingestValues.wall / samples, "MB/s", raw.writeMBs);
    line("chunk saves (QSaveFile each)", mb(bytes) / saveSeconds, "MB/s", raw.writeMBs);
    line("  raw sequential write, one file, synced", raw.writeMBs, "MB/s");
    line("  raw QSaveFile per chunk-sized file", raw.saveFileMBs, "MB/s");
    line("  chunk saves against raw QSaveFile", mb(bytes) / saveSeconds / raw.saveFileMBs, "x");

    const QString trackFile = values->getAbsoluteFileName();
    delete values;
    delete bytesTrack;
    delete blockTrack;
    delete blockBytesTrack;

    std::printf("  peak resident memory after ingest: %ld MB\n", peakResidentMB());
    // (b) reopen
    std::printf("\n(b) reopen\n");
    Track* reopened = newTrack(Track::Unknown);
    t.start();
    reopened->loadManualFromDisk(trackFile);
    const double scanSeconds = seconds(t);
    const QList<TrackChunk*> stored = reopened->getTrackChunks();
    std::printf("  header-only scan of %d chunk files: %.1f ms\n", int(stored.size()), scanSeconds * 1e3);
    // Chunk loads from the page cache, then from the disk (each file evicted first), against
    // the raw file read the same way.
    // One at a time, several rounds each beside the chunk files read into one reused buffer: on
    // a busy machine a single pass says little. Processor time leaves out the waits for it.
    constexpr int kLoadRounds = 7;
    QByteArray readBuffer(int(chunkFile) + 4096, 'x');
    double walkLoad = 1e9;
    double bestChunkRead = 1e9;
    std::vector<double> walkRatios;
    std::vector<double> walkCpuRatios;
    for (int round = 0; round < kLoadRounds; ++round) {
        const Timing read = readChunkFiles(stored, readBuffer);
        const Timing walk = walkLoads(reopened, stored);
        walkLoad = std::min(walkLoad, walk.wall);
        bestChunkRead = std::min(bestChunkRead, read.wall);
        walkRatios.push_back(read.wall / walk.wall);
        walkCpuRatios.push_back(read.cpu / walk.cpu);
    }
    const double warmLoad = loadAll(reopened, stored, false);
    const double coldLoad = loadAll(reopened, stored, true);
    // All released at once, then loaded again: the loads take the arrays the releases left.
    const double reuseLoad = loadAll(reopened, stored, false);
    line("chunk loads one at a time, page cache", mb(bytes) / walkLoad, "MB/s", raw.readMBs);
    line("  chunk files read into one reused buffer", mb(bytes) / bestChunkRead, "MB/s", raw.readMBs);
    std::printf("  one at a time against the chunk files read, %d rounds:\n", kLoadRounds);
    range("  wall clock", walkRatios);
    range("  processor time", walkCpuRatios);
    line("chunk loads, files in the page cache", mb(bytes) / warmLoad, "MB/s", raw.readMBs);
    line("chunk loads into released arrays, page cache", mb(bytes) / reuseLoad, "MB/s", raw.readMBs);
    line("  raw sequential read, page cache", raw.readMBs, "MB/s");
    line("  chunk loads against raw reads into new buffers", mb(bytes) / warmLoad / raw.freshReadMBs, "x");
    line("  raw reads of chunk-sized files into new buffers", raw.freshReadMBs, "MB/s");
    line("chunk loads, files read from the disk", mb(bytes) / coldLoad, "MB/s", raw.coldReadMBs);
    line("  raw sequential read, from the disk", raw.coldReadMBs, "MB/s");
    line("  chunk loads as samples", samples / coldLoad / 1e6, "M samples/s");
    // The run's peak comes with the whole range read: every chunk loaded and the pairs beside them.
    std::printf("  resident memory with every chunk loaded: %d MB (the pool keeps %.1f MB)\n",
                CorvenHelper::getInstance()->getRamUsageMB(),
                mb(qint64(ScalarArrayPool::instance().keptBytes())));
    t.start();
    auto all = reopened->getScalarSamplePairs(0, Track::kLastSampleNumber);
    const double readSeconds = seconds(t);
    const int readBack = all.first.size();
    all = {};
    line("whole range as pairs, chunks in memory", readBack / readSeconds / 1e6, "M samples/s");
    if (quint32(readBack) != samples)
        std::printf("  MISMATCH: %d samples read back\n", readBack);

    std::printf("  peak resident memory after the loads: %ld MB\n", peakResidentMB());
    // Let the registry unload, so (c) reads chunks back from their files as they are needed.
    TrackChunkRegistry::getInstance()->releaseIdleChunks(quint64(QDateTime::currentMSecsSinceEpoch()) + 1000);

    // (c) random lookups
    std::printf("\n(c) random lookups with tolerance %u\n", kTolerance);
    QRandomGenerator rng(11);
    QVector<quint32> probes(1000000);
    for (quint32& p : probes)
        p = rng.bounded(samples * 2);
    t.start();
    double sink = 0;
    int exactHits = 0;
    for (int i = 0; i < probes.size(); ++i) {
        bool exact = false, inexact = false;
        sink += reopened->getScalarSample(probes[i], &exact, &inexact, kTolerance,
                                          i % 2 ? Track::Right : Track::Left);
        exactHits += exact;
    }
    line("getScalarSample, chunks loaded on demand", probes.size() / seconds(t) / 1e6, "M lookups/s");
    t.start();
    for (int i = 0; i < probes.size(); ++i) {
        bool exact = false, inexact = false;
        sink += reopened->getScalarSample(probes[i], &exact, &inexact, kTolerance, Track::Left);
    }
    line("getScalarSample, all chunks in memory", probes.size() / seconds(t) / 1e6, "M lookups/s");
    std::printf("  (%d of %d exact)\n", exactHits, probes.size());

    // (d) block walk
    std::printf("\n(d) walk in blocks of %u sample numbers\n", kBlock);
    TrackChunkRegistry::getInstance()->releaseIdleChunks(quint64(QDateTime::currentMSecsSinceEpoch()) + 1000);
    const quint32 last = reopened->getMaxSampleNumber();
    t.start();
    quint64 rows = 0;
    for (quint64 start = 0; start <= last; start += kBlock) {
        const quint32 end = quint32(qMin<quint64>(start + kBlock - 1, last));
        reopened->requestData(quint32(start), end);
        for (quint32 n = quint32(start); n <= end; ++n) {
            bool exact = false, inexact = false;
            sink += reopened->getScalarSample(n, &exact, &inexact, kTolerance, Track::Left);
            ++rows;
        }
        reopened->releaseData(quint32(start), end);
    }
    line("rows through getScalarSample", rows / seconds(t) / 1e6, "M rows/s");
    t.start();
    quint64 pairs = 0;
    for (quint64 start = 0; start <= last; start += kBlock) {
        const quint32 end = quint32(qMin<quint64>(start + kBlock - 1, last));
        reopened->requestData(quint32(start), end);
        pairs += reopened->getScalarSamplePairs(quint32(start), end).first.size();
        reopened->releaseData(quint32(start), end);
    }
    line("blocks through getScalarSamplePairs", pairs / seconds(t) / 1e6, "M samples/s");

    // (e) memory
    std::printf("\n(e) resident memory\n");
    std::printf("  before the registry pass: %d MB, %d chunks loaded\n",
                CorvenHelper::getInstance()->getRamUsageMB(), int(reopened->getLoadedTrackChunks().size()));
    TrackChunkRegistry::getInstance()->releaseIdleChunks(quint64(QDateTime::currentMSecsSinceEpoch()) + 1000);
    malloc_trim(0);
    std::printf("  after the registry pass:  %d MB, %d chunks loaded\n",
                CorvenHelper::getInstance()->getRamUsageMB(), int(reopened->getLoadedTrackChunks().size()));
    // The next pass frees the arrays the first one left for loads that did not come.
    TrackChunkRegistry::getInstance()->releaseIdleChunks(quint64(QDateTime::currentMSecsSinceEpoch()) + 2000);
    malloc_trim(0);
    std::printf("  after the next pass:      %d MB\n", CorvenHelper::getInstance()->getRamUsageMB());
    delete reopened;

    std::printf("  peak resident memory of the run so far: %ld MB\n", peakResidentMB());

    compareSampleStores(99968);

    std::printf("\n(f) a day of samples at 1000 Hz, %u into one track, each mode in a process of its own\n",
                kDaySamples);
    std::fflush(stdout);
    for (const char* mode : {"values", "blocks"}) {
        QProcess day;
        day.setProcessChannelMode(QProcess::ForwardedChannels);
        day.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--day"), QString::fromLatin1(mode)});
        if (!day.waitForFinished(-1) || day.exitCode() != 0)
            std::printf("  the %s run failed\n", mode);
    }

    if (sink == 42)
        std::printf(" ");
    return 0;
}
