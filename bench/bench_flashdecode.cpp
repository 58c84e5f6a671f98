// Decoding a sensor's flash data pages into tracks: 10000 synthetic pages (20 MB) of sample
// records with record CRC, as a raw-data recording fills them (nine 2-byte axes every tick,
// pressure and temperature every tenth), each figure next to a baseline of the same run:
//   (a) the upload message: every page as a reply frame of a burst, frame check, record parse
//       and the samples stored in tracks (chunks roll over and are saved as in an upload)
//   (b) the record parse alone over the same pages into fresh tracks
//   (c) the parse walking the records with every CRC check, into tracks that keep nothing
//   (d) baseline: the same samples handed straight to tracks, no parsing
//   (d2) the same, a page's worth per track and call (the batch add the record parse uses)
//   (e) baseline: a bare decoder (CRC checks, big-endian values into one flat array)
// with pages/s, MB/s, samples/s, peak resident memory, and the ratio to the link speed of
// USB full speed (about 1 MB/s of page data).
//
// Run from a Release build: build-release/bench/bench_flashdecode [pages]
#include "BenchSession.h"
#include "Communication/Messages/UploadDataPages.h"
#include "Datalayer/Track.h"

#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <vector>

namespace {

constexpr int kPageSize = 2048;
constexpr quint64 kSerial = 0xabc;
constexpr quint64 kMeasurement = 0x5e;
constexpr double kUsbFullSpeedMBs = 1.0;

struct RecordedTrack
{
    Track::TrackIDs id;
    quint8 width;
    quint32 downSampling;
};

const std::vector<RecordedTrack> kTracks = {
    {Track::MPU9250_ACC_X_RAW, 2, 1}, {Track::MPU9250_ACC_Y_RAW, 2, 1}, {Track::MPU9250_ACC_Z_RAW, 2, 1},
    {Track::MPU9250_GYR_X_RAW, 2, 1}, {Track::MPU9250_GYR_Y_RAW, 2, 1}, {Track::MPU9250_GYR_Z_RAW, 2, 1},
    {Track::MPU9250_MAG_X_RAW, 2, 1}, {Track::MPU9250_MAG_Y_RAW, 2, 1}, {Track::MPU9250_MAG_Z_RAW, 2, 1},
    {Track::MS5637_PRESS, 4, 10},     {Track::MS5637_TEMP, 4, 10},
};

double seconds(const QElapsedTimer& t)
{
    return double(t.nsecsElapsed()) / 1e9;
}

void put(QByteArray& out, quint64 value, int width)
{
    for (int i = width - 1; i >= 0; --i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

quint16 crc(const QByteArray& bytes, int from, int length)
{
    return Helper::CRC16(bytes.constData() + from, 0, quint16(length));
}

struct Pages
{
    QByteArray bytes; // pages back to back
    quint64 samples = 0;
};

// Records never cross a page end; the rest of a page stays erased, as the sensor writes it.
Pages makePages(int count)
{
    Pages p;
    p.bytes.reserve(count * kPageSize);
    QByteArray page;
    quint32 tick = 0;
    while (true) {
        QByteArray record;
        quint16 flags = 0;
        QByteArray content;
        put(content, tick, 4);
        for (size_t i = 0; i < kTracks.size(); ++i) {
            if (tick % kTracks[i].downSampling)
                continue;
            flags |= quint16(1u << i);
            put(content, (tick * 2654435761u + i * 40503u) & 0x3FFF, kTracks[i].width);
        }
        put(record, flags, 2);
        put(record, crc(record, 0, 2), 2);
        record += content;
        put(record, crc(content, 0, content.size()), 2);
        if (page.size() + record.size() > kPageSize) {
            page.append(QByteArray(kPageSize - page.size(), char(0xFF)));
            p.bytes += page;
            page.clear();
            if (p.bytes.size() / kPageSize == count)
                return p;
        }
        page += record;
        p.samples += quint64(qPopulationCount(flags));
        ++tick;
    }
}

// Samples of the page bytes that a full parse must store (the last, unfinished page's records
// are not in the bytes: count them from the data).
quint64 countSamples(const QByteArray& bytes)
{
    quint64 samples = 0;
    const auto* b = reinterpret_cast<const quint8*>(bytes.constData());
    for (int page = 0; page < bytes.size(); page += kPageSize) {
        int pos = page;
        while (pos + 4 <= page + kPageSize) {
            const quint16 flags = quint16(b[pos] << 8 | b[pos + 1]);
            if (flags == 0xFFFF)
                break;
            int width = 0;
            for (size_t i = 0; i < kTracks.size(); ++i)
                width += flags >> i & 1 ? kTracks[i].width : 0;
            samples += quint64(qPopulationCount(flags));
            pos += 4 + 4 + width + 2;
        }
    }
    return samples;
}

std::vector<Track*> makeTracks(bool keepSamples)
{
    std::vector<Track*> tracks;
    for (const RecordedTrack& recorded : kTracks) {
        // A payload track cannot decode 2-byte samples: the parser walks past them, storing none.
        Track* t = CorvenFactory::constructTrackFromID(keepSamples ? recorded.id : Track::DW1000_TOA_PAYLOAD);
        t->setTrackWidth(recorded.width);
        t->setDeviceSerial(kSerial);
        t->setMeasurementId(kMeasurement);
        tracks.push_back(t);
    }
    return tracks;
}

void feed(ParseDataStream& parser, const std::vector<Track*>& tracks)
{
    parser.setFirmwareRevisionLookup([](quint64) { return Q_UINT64_C(190101120000); });
    parser.deviceTracksChanged(kSerial, kMeasurement, [&tracks](quint8 i) {
        return i < tracks.size() ? tracks[i] : nullptr;
    });
}

quint64 storedSamples(const std::vector<Track*>& tracks)
{
    quint64 n = 0;
    for (Track* t : tracks)
        n += t->getNumberOfSamples();
    return n;
}

void dropTracks(std::vector<Track*>& tracks)
{
    for (Track* t : tracks) {
        t->clearSamples();
        delete t;
    }
    tracks.clear();
}

long statusKB(const char* key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(int(strlen(key))).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

void report(const char* what, int pages, quint64 samples, double secs, double baselineMBs = 0)
{
    const double mbs = double(pages) * kPageSize / (1024.0 * 1024.0) / secs;
    std::printf("  %-52s %9.0f pages/s %8.1f MB/s %7.1f M samples/s  %6.0fx USB FS", what,
                pages / secs, mbs, double(samples) / secs / 1e6, mbs / kUsbFullSpeedMBs);
    if (baselineMBs > 0)
        std::printf("  (%.2f x baseline)", mbs / baselineMBs);
    std::printf("\n");
}

// Seconds of a record parse of every page into the tracks.
double timeRecordParse(const QByteArray& bytes, int pageCount, const std::vector<Track*>& tracks)
{
    ParseDataStream parser(kSerial, kMeasurement);
    feed(parser, tracks);
    QElapsedTimer t;
    t.start();
    for (int page = 0; page < pageCount; ++page)
        parser.ParsePacket(bytes, quint64(page) * kPageSize, kPageSize);
    return seconds(t);
}

QByteArray pageFrame(quint8 number, const QByteArray& bytes, int page)
{
    QByteArray frame;
    frame.reserve(5 + 1 + 14 + kPageSize + 8);
    frame.append(Message::kStartStreamToken).append(char(number)).append("<SndFlashPage>");
    frame.append(bytes.constData() + page * kPageSize, kPageSize).append(Message::kEndStreamToken);
    return frame;
}

} // namespace

int main(int argc, char** argv)
{
    BenchSession bench;
    QCoreApplication app(argc, argv);
    bench.start();
    const int pageCount = argc > 1 ? QByteArray(argv[1]).toInt() : 10000;

    const Pages pages = makePages(pageCount);
    const quint64 samples = countSamples(pages.bytes);
    std::printf("Flash data decode: %d pages (%.1f MB), %llu samples in %d tracks, records with CRC\n",
                pageCount, double(pages.bytes.size()) / (1024.0 * 1024.0),
                static_cast<unsigned long long>(samples), int(kTracks.size()));
    std::printf("  resident before: %ld MB\n", statusKB("VmRSS:") / 1024);

    // (e) bare decoder first: the baseline of the others.
    double bareSecs = 0;
    {
        // Touched before the timing: the baseline is the decoding, not first use of memory.
        std::vector<double> values(samples, 0.0);
        size_t decoded = 0;
        const auto* b = reinterpret_cast<const quint8*>(pages.bytes.constData());
        QElapsedTimer t;
        t.start();
        for (int page = 0; page < pageCount; ++page) {
            int pos = page * kPageSize;
            const int end = pos + kPageSize;
            while (end - pos >= 8) {
                const quint16 flags = quint16(b[pos] << 8 | b[pos + 1]);
                if (crc(pages.bytes, pos, 2) != quint16(b[pos + 2] << 8 | b[pos + 3]))
                    break;
                int width = 0;
                for (size_t i = 0; i < kTracks.size(); ++i)
                    width += flags >> i & 1 ? kTracks[i].width : 0;
                const int counted = pos + 4;
                if (end - counted < 4 + width + 2)
                    break;
                const quint16 stored = quint16(b[counted + 4 + width] << 8 | b[counted + 5 + width]);
                if (crc(pages.bytes, counted, 4 + width) == stored) {
                    int at = counted + 4;
                    for (size_t i = 0; i < kTracks.size(); ++i) {
                        if (!(flags >> i & 1))
                            continue;
                        qint64 v = 0;
                        for (int k = 0; k < kTracks[i].width; ++k)
                            v = v << 8 | b[at + k];
                        if (decoded < values.size())
                            values[decoded] = double(v);
                        ++decoded;
                        at += kTracks[i].width;
                    }
                }
                pos = counted + 4 + width + 2;
            }
        }
        bareSecs = seconds(t);
        if (decoded != samples)
            std::printf("  MISMATCH: bare decoder found %zu samples\n", decoded);
    }
    const double bareMBs = double(pages.bytes.size()) / (1024.0 * 1024.0) / bareSecs;

    // (a) the upload message over reply frames.
    std::vector<QByteArray> frames;
    {
        std::vector<Track*> tracks = makeTracks(true);
        FlashAddress stop(0, 3, 0);
        stop.incrementAddressByPage(pageCount - 1);
        UploadDataPages upload(kSerial, kMeasurement, FlashAddress(0, 3, 0), stop);
        feed(upload, tracks);
        QElapsedTimer t;
        double secs = 0;
        int page = 0;
        while (page < pageCount) {
            const QByteArray request = upload.Compose();
            quint8 number = quint8(request.at(Message::kStartStreamToken.size()));
            const int burst = qMin(int(UploadDataPages::pagesAtOnce), pageCount - page);
            // Frames are made outside the timing: on a link they arrive already made.
            frames.clear();
            for (int k = 0; k < burst; ++k)
                frames.push_back(pageFrame(quint8(number + k), pages.bytes, page + k));
            t.start();
            for (const QByteArray& f : frames)
                upload.tryToParse(f);
            secs += seconds(t);
            page += burst;
        }
        if (!upload.done() || upload.getPagesReceivedTotal() != quint32(pageCount))
            std::printf("  MISMATCH: upload %s after %u pages\n", upload.done() ? "done" : "not done",
                        upload.getPagesReceivedTotal());
        if (storedSamples(tracks) != samples)
            std::printf("  MISMATCH: %llu samples stored\n", static_cast<unsigned long long>(storedSamples(tracks)));
        report("(a) upload message: frames, records, tracks", pageCount, samples, secs, bareMBs);
        dropTracks(tracks);
    }

    // (b) the record parse alone into tracks.
    {
        std::vector<Track*> tracks = makeTracks(true);
        report("(b) record parse into tracks", pageCount, samples, timeRecordParse(pages.bytes, pageCount, tracks),
               bareMBs);
        dropTracks(tracks);
    }

    // (c) the walk with its CRC checks, nothing stored.
    {
        std::vector<Track*> tracks = makeTracks(false);
        report("(c) record walk and CRC checks, nothing stored", pageCount, samples,
               timeRecordParse(pages.bytes, pageCount, tracks), bareMBs);
        if (storedSamples(tracks) != 0)
            std::printf("  MISMATCH: tracks that keep nothing hold samples\n");
        dropTracks(tracks);
    }

    // (d) the samples straight into tracks.
    {
        std::vector<Track*> tracks = makeTracks(true);
        QElapsedTimer t;
        t.start();
        quint64 added = 0;
        for (quint32 tick = 0; added < samples; ++tick) {
            for (size_t i = 0; i < kTracks.size() && added < samples; ++i) {
                if (tick % kTracks[i].downSampling)
                    continue;
                tracks[i]->addScalarSample(tick, double(tick & 0x3FFF));
                ++added;
            }
        }
        const double secs = seconds(t);
        report("(d) baseline: the samples straight into tracks", pageCount, samples, secs, bareMBs);
        dropTracks(tracks);
    }

    // (d2) the same samples, a page's worth per track and call, as the record parse adds them.
    {
        std::vector<Track*> tracks = makeTracks(true);
        const quint32 ticksPerCall = 73; // about the records of one page
        std::vector<quint32> numbers;
        std::vector<double> values;
        QElapsedTimer t;
        t.start();
        quint64 added = 0;
        for (quint32 first = 0; added < samples; first += ticksPerCall) {
            for (size_t i = 0; i < kTracks.size(); ++i) {
                numbers.clear();
                values.clear();
                for (quint32 tick = first; tick < first + ticksPerCall; ++tick) {
                    if (tick % kTracks[i].downSampling == 0) {
                        numbers.push_back(tick);
                        values.push_back(double(tick & 0x3FFF));
                    }
                }
                tracks[i]->addScalarSamples(numbers.data(), values.data(), int(numbers.size()));
                added += numbers.size();
            }
        }
        report("(d2) the same samples, a page's worth per call", pageCount, samples, seconds(t),
               bareMBs);
        dropTracks(tracks);
    }
    report("(e) baseline: bare decoder into one flat array", pageCount, samples, bareSecs);

    std::printf("  peak resident: %ld MB (the page bytes alone: %.1f MB)\n", statusKB("VmHWM:") / 1024,
                double(pages.bytes.size()) / (1024.0 * 1024.0));

    return 0;
}
