/*
 * Writes one device's tracks of a measurement to CSV files, either one file for all tracks or one
 * file per track. parallelExport runs ExportAllTracks on the global thread pool. For each file,
 * openTextStream opens a QSaveFile, then ExportMetaData, ExportData and closeTextStream follow,
 * and closeTextStream either commits the file or drops it. ExportData picks the tracks not on
 * BlackListedTracks and walks their sample numbers in blocks and windows, building rows as UTF-8
 * bytes in rowBytes that go straight to the file. The rowsToBytes flag decides whether the output
 * helpers write to rowBytes or to the text stream. Virtual hooks let a subclass such as
 * DrimExporter change file names, metadata, offsets and extra columns.
 */
#include "Datalayer/Exporters/Exporter.h"

#include "Datalayer/Exporters/DecimalText.h"

#include "CorvenHelper.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackChunk.h"
#include "Datalayer/TrackList.h"
#include "Datalayer/TrackSettings.h"
#include "Helper.h"
#include "NotificationHub.h"
#include "TaskEdge.h"
#include "TypedSetting.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextCodec>
#include <QTextStream>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <QtDebug>

#include <algorithm>
#include <functional>
#include <iterator>
#include <limits>

namespace {

// Highest sample number. It serves as "to the end" for releaseData, as the clamp for sums of
// sample numbers and as the start value of the minimum search.
constexpr quint32 kAllSamples = std::numeric_limits<quint32>::max();
// Row bytes are written to the file in pieces of about this size.
constexpr int kRowBytesPerWrite = 1 << 18;
// Sample numbers per window of a block whose samples are read at once: the window's samples
// of every track stay small and in cache.
constexpr quint32 kWindowNumbers = 16384;
const QString kRule = QStringLiteral("--------------------------");

// The last sample number of the block that starts at `start`, without running past 2^32 - 1.
quint32 blockEnd(quint32 start, quint32 size)
{
    // Example: start 0 and size 1000 give 999; start 4294967000 and size 1000 give 4294967999,
    // capped to 4294967295.
    return quint32(std::min<quint64>(quint64(start) + size - 1, kAllSamples));
}

// The helper argument is ignored; the flag is read by its key through TypedSetting.
bool settingFlag(Helper*, const char* key)
{
    return TypedSetting::readBool(QLatin1String(key));
}

// Whether the track's chunks (in key order) cover ranges that lie apart. Then the chunk that
// stores a number is the one a lookup of that number searches. The caller holds the track's
// chunk-list lock.
bool chunkRangesApart(Track* track)
{
    // Neighbours are compared pairwise. [0,99] then [100,199] lie apart, while [0,120] then
    // [100,199] overlap and give false. With no chunks or a single chunk the result is true.
    const QList<TrackChunk*> chunks = track->getTrackChunks();
    for (int i = 1; i < chunks.size(); ++i) {
        if (chunks.at(i - 1)->getMaxSample() >= chunks.at(i)->getMinSample())
            return false;
    }
    return true;
}

// Numbers of one track rise strictly: each stored once.
bool strictlyRising(const QList<quint32>& numbers)
{
    // greater_equal finds the first pair where a number is not below its successor. [3,5,7]
    // passes, [3,5,5] fails at 5,5, and an empty list passes.
    return std::adjacent_find(numbers.cbegin(), numbers.cend(), std::greater_equal<quint32>()) == numbers.cend();
}

} // namespace

// Settings are read once here, so a later change to them does not affect this exporter.
// samplingRate keeps its default when no measurement is given.
Exporter::Exporter(QObject* parent, Measurement* measurement)
    : MeasurementExporter(parent), measurementToExport(measurement)
{
    Helper* settings = CorvenHelper::getInstance();
    separator = settings->getSetting(QStringLiteral("Exporter/exportSeparationChar")).toString();
    separatorBytes = separator.toUtf8();
    exportSampleNr = settingFlag(settings, "Exporter/exportSampleNr");
    exportSampleTime = settingFlag(settings, "Exporter/exportSampleTime");
    exportSecond = settingFlag(settings, "Exporter/exportSecond");
    exportDate = settingFlag(settings, "Exporter/exportDate");
    exportEmptyLines = settingFlag(settings, "Exporter/exportEmptyLines");
    exportFixedWidth = settingFlag(settings, "Exporter/exportFixedWidth");
    exportStringValues = settingFlag(settings, "Exporter/exportStringValues");
    exportSingleCSVFile = settingFlag(settings, "Exporter/exportSingleCSVFile");
    exportSeparateCSVFiles = settingFlag(settings, "Exporter/exportSeparateCSVFiles");
    if (measurementToExport)
        samplingRate = measurementToExport->getSamplingRate();
}

// The pool task captures this object, so it must finish before the members go.
Exporter::~Exporter()
{
    waitForExport();
}

void Exporter::waitForExport()
{
    // exportRun holds only the latest run started by parallelExport.
    exportRun.waitForFinished();
}

void Exporter::setExportMode(EXPORT_MODE newMode)
{
    mode = newMode;
}

void Exporter::setEnforcedSampleTolerance(qint64 tolerance)
{
    enforcedSampleTolerance = tolerance;
}

void Exporter::addAllTracksToBlackList(quint64 deviceSerial)
{
    // Without a measurement or a track list for the serial, the list ends up empty, so no track is
    // held back.
    BlackListedTracks.clear();
    TrackList* list = measurementToExport ? measurementToExport->getTrackListConst(deviceSerial) : nullptr;
    if (!list)
        return;
    for (Track* track : list->getAllTracks())
        BlackListedTracks.append(track->getTrackId());
}

void Exporter::removeOneBlacklistedTrack(quint16 trackID)
{
    BlackListedTracks.removeOne(trackID);
}

void Exporter::RemoveTrackFromBlackListIfExists(TrackList* trackList, quint16 trackID)
{
    if (!trackList)
        return;
    // A track that is unknown or has no samples stays on the list.
    Track* track = trackList->getTrackById(trackID, false);
    if (track && track->getNumberOfSamples() > 0)
        BlackListedTracks.removeOne(trackID);
}

// Always returns true. Success or failure reaches listeners through exportDone and the notes taken
// during the run.
bool Exporter::parallelExport(quint64 deviceSerial)
{
    // The devices model belongs to this thread: look the label up before leaving it.
    deviceLabels.insert(deviceSerial, CorvenHelper::getInstance()->getDeviceLabel(deviceSerial));
    exportRun = QtConcurrent::run(QThreadPool::globalInstance(), [this, deviceSerial]() {
        // A non-empty reason text means the export did not complete inside runAtTaskEdge; the
        // cleanup below runs only then.
        const QString reason = runAtTaskEdge("Export", [this, deviceSerial]() { ExportAllTracks(deviceSerial); });
        if (reason.isEmpty())
            return;
        // The file begun is dropped: its temporary file goes, the previous export stays.
        textExportStream.reset();
        // Reset after the stream, which writes into this file. A QSaveFile destroyed without
        // commit leaves the target path as it was.
        exportFile.reset();
        noteFailure(reason);
        // Listeners also get an end report for this device on this path.
        emit exportDone(measurementToExport, deviceSerial);
    });
    return true;
}

bool Exporter::ExportAllTracks(quint64 deviceSerial)
{
    bool result = true;
    // With both flags set, separate files are written first and then the single file.
    if (exportSeparateCSVFiles)
        result = ExportAllTracksToSeparateCSV(deviceSerial);
    if (exportSingleCSVFile)
        result = ExportAllTracksToSingleCSV(deviceSerial) && result;
    if (!exportSeparateCSVFiles && !exportSingleCSVFile) {
        noteFailure(tr("no kind of export file is chosen"));
        result = false;
    }
    // Emitted once per call, whichever exports ran or failed.
    emit exportDone(measurementToExport, deviceSerial);
    return result;
}

bool Exporter::ExportAllTracksToSingleCSV(quint64 deviceSerial)
{
    // Track id 0 gives a file name without a track part; nothing else happens if opening fails.
    if (!openTextStream(deviceSerial, 0))
        return false;
    ExportMetaData(deviceSerial, QString());
    ExportData(deviceSerial, true);
    return closeTextStream();
}

bool Exporter::ExportAllTracksToSingleMAT(quint64 deviceSerial)
{
    // Produces the same CSV file as the single CSV export.
    return ExportAllTracksToSingleCSV(deviceSerial);
}

bool Exporter::ExportAllTracksToSeparateCSV(quint64 deviceSerial)
{
    TrackList* list = measurementToExport ? measurementToExport->getTrackListConst(deviceSerial) : nullptr;
    if (!list) {
        qDebug() << "Measurement to export contains no data";
        return false;
    }
    // The caller's list is saved here and put back after the loop.
    const QList<quint32> callersBlackList = BlackListedTracks;
    const QList<Track*> tracks = list->getAllTracks();
    bool result = true;
    for (Track* track : tracks) {
        if (!openTextStream(deviceSerial, track->getTrackId())) {
            qDebug() << "Failed to open text stream for export";
            result = false;
            // A file that cannot be opened marks the result false; the remaining tracks are still
            // tried.
            continue;
        }
        // Blacklisting every other track leaves exactly this one for prepareExport, so each file
        // holds a single track.
        BlackListedTracks.clear();
        for (Track* other : tracks) {
            if (other != track)
                BlackListedTracks.append(other->getTrackId());
        }
        ExportMetaData(deviceSerial, QString());
        ExportData(deviceSerial, true);
        result = closeTextStream() && result;
    }
    BlackListedTracks = callersBlackList;
    return result;
}

QString Exporter::deviceLabel(quint64 deviceSerial) const
{
    // Labels looked up by parallelExport on the caller's thread come first; otherwise the helper
    // is asked on the current thread.
    const auto known = deviceLabels.constFind(deviceSerial);
    return known != deviceLabels.cend() ? *known : CorvenHelper::getInstance()->getDeviceLabel(deviceSerial);
}

QString Exporter::getExportFileName(quint64 deviceSerial, quint16 trackID)
{
    // Example: label "Run", serial 255 and a track give "Run_<start>_<device label>_ff_<var name>"
    // before sanitising.
    QStringList parts{ measurementToExport->getLabel(), measurementToExport->getStartTimeFileName(),
                       deviceLabel(deviceSerial), QString::number(deviceSerial, 16) };
    if (trackID != 0) {
        TrackList* list = measurementToExport->getTrackListConst(deviceSerial);
        Track* track = list && list->containsTrack(trackID) ? list->getTrackById(trackID, false) : nullptr;
        // The variable name comes from the track if the list has it, otherwise from the default
        // settings for that track id.
        parts << (track ? track->getVarName() : Track::TrackSettingsFromId(Track::TrackIDs(trackID)).VarName);
    }
    return Helper::SanitizeFileName(parts.join(QLatin1Char('_')));
}

QString Exporter::getExportDirectory()
{
    return CorvenHelper::getExportPath();
}

bool Exporter::openTextStream(quint64 deviceSerial, quint16 trackID)
{
    // A stopped export opens nothing.
    if (noteStopped())
        return false;
    const QString folder = QDir::cleanPath(getExportDirectory());
    // Names come from operator texts: sanitised again here, and the folder must not lead out
    // of the export folder.
    const QString fileName = Helper::SanitizeFileName(getExportFileName(deviceSerial, trackID));
    const QString path = folder + QLatin1Char('/') + fileName + QStringLiteral(".csv");
    qDebug().noquote() << "Open export text stream : " + path;
    const QString exportRoot = QDir::cleanPath(QFileInfo(CorvenHelper::getExportPath()).absoluteFilePath());
    const QString absoluteFolder = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    // Example with root /data/export: /data/export and /data/export/kitA pass, while /data/exportX
    // fails because the prefix check needs the slash.
    if (fileName.isEmpty()
        || (absoluteFolder != exportRoot && !absoluteFolder.startsWith(exportRoot + QLatin1Char('/')))) {
        qDebug().noquote() << " Could not open export file: " + path;
        noteFailure(tr("no file may be written at %1").arg(path));
        return false;
    }
    if (!CorvenHelper::assureDirectoryExists(folder)) {
        qDebug().noquote() << " Could not create export directory: " + folder;
        noteFailure(tr("cannot create the folder %1").arg(folder));
        return false;
    }
    // QSaveFile writes to a temporary file until commit, so a failed export leaves any earlier
    // file at the path untouched.
    auto file = std::make_unique<QSaveFile>(path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        qDebug().noquote() << " Could not open export file: " + path;
        noteFailure(tr("cannot write %1: %2").arg(path, file->errorString()));
        return false;
    }
    // Per-file state is reset here: the row write error and the unread-track label refer only to
    // the file being opened.
    exportFile = std::move(file);
    exportFilePath = path;
    rowWriteFailed = false;
    unreadTrack.clear();
    // The stream does not own the device; exportFile keeps ownership, and the stream must be reset
    // first.
    textExportStream = std::make_unique<QTextStream>(exportFile.get());
    textExportStream->setCodec(QTextCodec::codecForName("UTF-8"));
    qDebug().noquote().nospace() << "Exporter:  " << this << " export file: " << path;
    return true;
}

bool Exporter::closeTextStream()
{
    if (!exportFile)
        return false;
    // The file is committed only if no row write failed, every chunk loaded, the export was not
    // stopped and the stream reports Ok.
    bool written = !rowWriteFailed && unreadTrack.isEmpty() && !isStopped();
    if (textExportStream) {
        textExportStream->flush();
        written = written && textExportStream->status() == QTextStream::Ok;
    }
    textExportStream.reset();
    // Cancelling replaces the write's own error text.
    QString error = exportFile->errorString();
    if (written) {
        written = exportFile->commit();
        error = exportFile->errorString();
    } else {
        exportFile->cancelWriting();
    }
    // Reports are chosen in this order: written, stopped (logged only), unread samples, then write
    // error.
    if (written) {
        noteWritten(exportFilePath);
    } else if (noteStopped()) {
        qDebug().noquote() << " Export stopped, file not written: " + exportFilePath;
    } else if (!unreadTrack.isEmpty()) {
        qDebug().noquote() << " Export file not written, samples unread: " + exportFilePath;
        noteFailure(tr("the samples of %1 could not be read").arg(unreadTrack));
    } else {
        qDebug().noquote() << " Could not write export file: " + exportFilePath + " " + error;
        noteFailure(tr("cannot write %1: %2").arg(exportFilePath, error));
    }
    // Returns false when no file was open or nothing was committed.
    exportFile.reset();
    return written;
}

// The title is ignored. This writes the banner, then label, date, hex serial and sampling rate,
// then a rule.
void Exporter::ExportMetaData(quint64 deviceSerial, QString title)
{
    Q_UNUSED(title)
    if (!textExportStream)
        return;
    CorvenHelper* helper = CorvenHelper::getInstance();
    outputBanner();
    QTextStream& out = *textExportStream;
    out << "Label:" << separator << measurementToExport->getLabel() << '\n';
    out << "Date:" << separator << measurementToExport->getStartTime().toString(helper->getDateTimeFormat()) << '\n';
    out << "Sensor:" << separator << QString::number(deviceSerial, 16) << '\n';
    out << "Sampling rate:" << separator << QString::number(measurementToExport->getSamplingRate()) << "Hz" << '\n';
    out << kRule << '\n';
}

void Exporter::outputBanner()
{
    QTextStream& out = *textExportStream;
    out << kRule << '\n';
    out << "Export" << separator << CorvenHelper::getInstance()->nameHostSoftware() << separator << "SW Rev. "
        << CorvenHelper::revisionHostSoftware().left(7) << '\n';
    out << kRule << '\n';
}

// Writes title, build date, measurement name and start and stop times, one line each, to the
// stream.
void Exporter::outputProgramHeader(const QString& title)
{
    CorvenHelper* helper = CorvenHelper::getInstance();
    const QString format = helper->getDateTimeFormat();
    QTextStream& out = *textExportStream;
    out << helper->nameHostSoftware() << " Export: " << separator << title << '\n';
    out << "Program Version:" << separator << CorvenHelper::buildDateHostSoftware() << " \n";
    out << "Measurement Name:" << separator << measurementToExport->getLabel() << '\n';
    out << "Start Time:" << separator << measurementToExport->getStartTime().toString(format) << '\n';
    out << "Stop Time:" << separator << measurementToExport->getStopTime().toString(format) << '\n';
}

bool Exporter::prepareExport(quint64 deviceSerial)
{
    // Rebuilds TracksToExport from the device's tracks in list order, skipping blacklisted ids. It
    // returns false with numberOfTracks 0 when there is no list or no track is left.
    NotificationHub::instance()->sendProgressIO(tr("Exporting measurement"), 2.0);
    TracksToExport.clear();
    numberOfTracks = 0;
    TrackListToExport = measurementToExport ? measurementToExport->getTrackListConst(deviceSerial) : nullptr;
    if (!TrackListToExport) {
        qDebug() << "Measurement to export contains no data";
        return false;
    }
    for (Track* track : TrackListToExport->getAllTracks()) {
        if (!BlackListedTracks.contains(track->getTrackId()))
            TracksToExport.append(track);
    }
    numberOfTracks = TracksToExport.size();
    if (numberOfTracks == 0) {
        qDebug() << " No tracks to export, aborting.";
        return false;
    }
    return true;
}

// ExportMetaData must have opened the header part. Any text already written to the stream is
// flushed in writeRows before the byte rows follow.
void Exporter::ExportData(quint64 deviceSerial, bool writeLabels)
{
    if (!textExportStream || !prepareExport(deviceSerial))
        return;
    CorvenHelper* helper = CorvenHelper::getInstance();
    // Reset for each file, so the cached date text of an earlier file is not reused.
    formats = FileFormats();
    formats.dateTimeFormat = helper->getDateTimeFormat();
    formats.timeFormat = helper->getTimeFormat() + QStringLiteral(".zzz");
    formats.offsetSampleNr = TypedSetting::readBool(QStringLiteral("Exporter/offsetSampleNr"));
    formats.startTime = measurementToExport->getStartTime();

    if (writeLabels)
        OutputLabels();
    // A failed load count that rises during the rows means some chunk could not be read; the first
    // such track is named in closeTextStream's failure.
    QVector<quint64> failedLoadsBefore;
    for (Track* track : qAsConst(TracksToExport))
        failedLoadsBefore << track->failedLoadCount();
    findMinMaxSampleNumber(0);
    // With every track empty, min stays at 2^32 - 1 and max at 0, so no rows are written.
    if (minSampleNumber <= maxSampleNumber)
        writeRows();
    // A chunk that failed to load reads as one without samples: the rows would lack them.
    for (int i = 0; i < TracksToExport.size() && unreadTrack.isEmpty(); ++i) {
        if (TracksToExport.at(i)->failedLoadCount() != failedLoadsBefore.at(i))
            unreadTrack = TracksToExport.at(i)->getLabel();
    }
    // Releases every track's loaded data once the file's rows are done.
    for (Track* track : qAsConst(TracksToExport))
        track->releaseData(0, kAllSamples);
}

void Exporter::writeRows()
{
    // Per-track buffers are indexed like TracksToExport.
    tolerances.resize(numberOfTracks);
    scalarValues.resize(numberOfTracks);
    vectorValues.resize(numberOfTracks);
    mapValues.resize(numberOfTracks);
    vectorCells.fill(nullptr, numberOfTracks);
    mapCells.fill(nullptr, numberOfTracks);
    blockSamples.resize(numberOfTracks);
    vectorDefaults.resize(numberOfTracks);
    for (int i = 0; i < numberOfTracks; ++i) {
        vectorDefaults[i] = QVector<double>(TracksToExport.at(i)->getVectorLength(), 0.0).toList();
        // Example: an enforced tolerance of 5 applies to every track, while -1 lets each track use
        // its own lookup tolerance.
        tolerances[i] = enforcedSampleTolerance >= 0
                ? quint32(std::min<qint64>(enforcedSampleTolerance, kAllSamples))
                : TracksToExport.at(i)->getSampleLookupTolerance();
    }
    separatorBytes = separator.toUtf8();
    // What the text stream holds goes first; it takes over again after the rows.
    textExportStream->flush();
    rowBytes.reserve(kRowBytesPerWrite + (1 << 12)); // kept while rows come
    // From here on, the output helpers append to rowBytes instead of the text stream.
    rowsToBytes = true;
    quint64 start = minSampleNumber;
    // A stopped export's file is not committed: its rows need not be written.
    while (start <= maxSampleNumber && !isStopped()) {
        beginBlock(quint32(start));
        const quint64 blockLast = std::min<quint64>(blockEnd(quint32(start), exportChunkSize), maxSampleNumber);
        for (quint64 first = start; first <= blockLast; first += kWindowNumbers) {
            const quint32 last = quint32(std::min<quint64>(first + kWindowNumbers - 1, blockLast));
            readBlockSamples(quint32(first), last);
            if (mode == EXPORT_NON_SPARSE)
                generateSampleNumberVectorNonSparse(quint32(first), last);
            else
                generateSampleNumberVectorSparse(quint32(first), last);
            for (quint32 sampleNumber : qAsConst(sampleNumberVector)) {
                writeRow(sampleNumber);
                // Rows go to the file once about 256 KiB have gathered.
                if (rowBytes.size() >= kRowBytesPerWrite)
                    writeRowBytes();
            }
        }
        const quint32 last = quint32(std::min<quint64>(start + exportChunkSize, kAllSamples));
        for (Track* track : qAsConst(TracksToExport))
            track->releaseData(quint32(start), last);
        start += exportChunkSize;
    }
    // Writes the last rows. Later output goes through the text stream again, and the row buffers
    // are freed.
    writeRowBytes();
    rowsToBytes = false;
    rowBytes = QByteArray();
    blockSamples.clear();
    mergedNumbers = QVector<quint32>();
}

// In sparse mode each track's block is requested ahead. Whether chunks lie apart is checked once
// per block under the chunk-list lock.
void Exporter::beginBlock(quint32 blockStart)
{
    for (int i = 0; i < numberOfTracks; ++i) {
        Track* track = TracksToExport.at(i);
        if (mode != EXPORT_NON_SPARSE)
            track->requestData(blockStart, quint32(std::min<quint64>(quint64(blockStart) + exportChunkSize, kAllSamples)));
        ChunkListLocker lock(track, Q_FUNC_INFO);
        blockSamples[i].chunksApart = chunkRangesApart(track);
    }
}

// Reads each track's stored numbers and values in [first, last] and resets the cursor used by
// blockPosition.
void Exporter::readBlockSamples(quint32 first, quint32 last)
{
    for (int i = 0; i < numberOfTracks; ++i) {
        Track* track = TracksToExport.at(i);
        BlockSamples& block = blockSamples[i];
        block.numbers.clear();
        block.scalars.clear();
        block.vectors.clear();
        block.maps.clear();
        block.next = 0;
        switch (track->getType()) {
        case Scalar: {
            auto pairs = track->getScalarSamplePairs(first, last);
            block.numbers = std::move(pairs.first);
            block.scalars = std::move(pairs.second);
            break;
        }
        case Vector: {
            auto pairs = track->getVectorSamplePairs(first, last);
            block.numbers = std::move(pairs.first);
            block.vectors = std::move(pairs.second);
            break;
        }
        case VariantMap: {
            auto pairs = track->getVariantMapSamplePairs(first, last);
            block.numbers = std::move(pairs.first);
            block.maps = std::move(pairs.second);
            break;
        }
        case DecaBlob:
            break;
        }
        // Direct use needs chunks that lie apart and numbers that strictly rise; otherwise every
        // row falls back to the track's own lookup.
        block.direct = block.chunksApart && !block.numbers.isEmpty() && strictlyRising(block.numbers);
    }
}

// The cursor only moves forward, so rows must come in rising order within a window, as both
// generators give them. Example with numbers [10,20,30]: 15 stops at index 1 and gives -1, then 20
// gives 1. Without direct use the result is -1.
int Exporter::blockPosition(int i, quint32 sampleNumber)
{
    BlockSamples& block = blockSamples[i];
    if (!block.direct)
        return -1;
    const int size = block.numbers.size();
    int& next = block.next;
    while (next < size && block.numbers.at(next) < sampleNumber)
        ++next;
    if (next < size && block.numbers.at(next) == sampleNumber)
        return next;
    return -1;
}

void Exporter::writeRowBytes()
{
    if (rowBytes.isEmpty())
        return;
    // After the first failed write, later bytes are dropped but the buffer is still emptied;
    // closeTextStream then cancels the file.
    if (!rowWriteFailed && exportFile->write(rowBytes) != rowBytes.size())
        rowWriteFailed = true;
    rowBytes.resize(0);
}

// The lowest first and the highest last sample number over all exported tracks.
void Exporter::findMinMaxSampleNumber(int unused)
{
    Q_UNUSED(unused)
    minSampleNumber = kAllSamples;
    maxSampleNumber = 0;
    for (Track* track : qAsConst(TracksToExport)) {
        minSampleNumber = std::min(minSampleNumber, track->getMinSampleNumber());
        maxSampleNumber = std::max(maxSampleNumber, track->getMaxSampleNumber());
    }
}

void Exporter::generateSampleNumberVectorNonSparse(quint32 first, quint32 last)
{
    sampleNumberVector.clear();
    // The step is at least 1, even when sampleNumberIncreasePerRow is 0.
    const quint64 step = std::max<quint16>(sampleNumberIncreasePerRow, 1);
    // Rows sit on multiples of the step. Example: first 10 and step 4 give 12, 16 and so on up to
    // last and the maximum.
    quint64 row = (quint64(first) + step - 1) / step * step;
    for (; row <= last && row <= maxSampleNumber; row += step)
        sampleNumberVector.append(quint32(row));
}

// The window's rows are the union of the numbers each track stored. first and last are unused
// because readBlockSamples already limited the numbers to the window.
void Exporter::generateSampleNumberVectorSparse(quint32 first, quint32 last)
{
    Q_UNUSED(first)
    Q_UNUSED(last)
    sampleNumberVector.clear();
    // Each track's numbers come sorted and distinct: merged, they stay so without a sort.
    for (const BlockSamples& block : qAsConst(blockSamples)) {
        const QList<quint32>& numbers = block.numbers;
        if (numbers.isEmpty())
            continue;
        // An unsorted track is appended, and the whole vector is sorted and deduplicated.
        if (!std::is_sorted(numbers.cbegin(), numbers.cend())) {
            for (quint32 number : numbers)
                sampleNumberVector.append(number);
            std::sort(sampleNumberVector.begin(), sampleNumberVector.end());
            sampleNumberVector.erase(std::unique(sampleNumberVector.begin(), sampleNumberVector.end()),
                                     sampleNumberVector.end());
            continue;
        }
        if (sampleNumberVector.isEmpty()) {
            sampleNumberVector.reserve(numbers.size());
            std::unique_copy(numbers.cbegin(), numbers.cend(), std::back_inserter(sampleNumberVector));
            continue;
        }
        // Example: [1,3,5] merged with [3,4] gives [1,3,4,5]. mergedNumbers is reused as the
        // target buffer and swapped in.
        mergedNumbers.resize(sampleNumberVector.size() + numbers.size());
        const auto end = std::set_union(sampleNumberVector.cbegin(), sampleNumberVector.cend(), numbers.cbegin(),
                                        numbers.cend(), mergedNumbers.begin());
        mergedNumbers.resize(int(end - mergedNumbers.begin()));
        // A number stored twice in one track still makes one row.
        mergedNumbers.erase(std::unique(mergedNumbers.begin(), mergedNumbers.end()), mergedNumbers.end());
        sampleNumberVector.swap(mergedNumbers);
    }
}

// Each track's value comes from the window's samples when blockPosition finds the number,
// otherwise from a lookup with the track's tolerance. The cell pointers stay valid until the next
// readBlockSamples clears the block samples.
void Exporter::writeRow(quint32 sampleNumber)
{
    bool exactRow = false;
    bool inexactRow = false;
    for (int i = 0; i < numberOfTracks; ++i) {
        Track* track = TracksToExport.at(i);
        const TrackType type = track->getType();
        if (type == DecaBlob)
            continue;
        const int position = blockPosition(i, sampleNumber);
        if (position >= 0) {
            // Stored under this number: what an exact lookup gives.
            exactRow = true;
            if (type == Scalar)
                scalarValues[i] = blockSamples.at(i).scalars.at(position);
            else if (type == Vector)
                vectorCells[i] = &blockSamples.at(i).vectors.at(position);
            else
                mapCells[i] = &blockSamples.at(i).maps.at(position);
            continue;
        }
        bool exact = false;
        bool inexact = false;
        switch (type) {
        case Vector:
            vectorValues[i] = track->getVectorSample(sampleNumber, &exact, &inexact, tolerances.at(i),
                                                     vectorDefaults.at(i));
            vectorCells[i] = &vectorValues.at(i);
            // A vector track marks the row only through an exact hit; its inexact flag is not
            // used.
            exactRow = exactRow || exact;
            break;
        case Scalar:
            scalarValues[i] = track->getScalarSample(sampleNumber, &exact, &inexact, tolerances.at(i), Track::Left, nullptr);
            exactRow = exactRow || exact;
            inexactRow = inexactRow || inexact;
            break;
        case VariantMap:
            mapValues[i] = track->getVariantMapSample(sampleNumber, &exact, &inexact, tolerances.at(i), QVariantMap());
            mapCells[i] = &mapValues.at(i);
            exactRow = exactRow || exact;
            inexactRow = inexactRow || inexact;
            break;
        case DecaBlob:
            break;
        }
    }
    // When no track matched and exportEmptyLines is off, the row is written as a bare line break.
    if (!exactRow && !inexactRow && !exportEmptyLines) {
        rowBytes.append('\n');
        return;
    }
    // The columns follow the header's order: extra columns, number, time, second, date, then the
    // tracks.
    outputAdditionalColumnValues();
    if (exportSampleNr)
        outputSampleNumber(sampleNumber);
    if (exportSampleTime)
        outputSampleTime(sampleNumber);
    if (exportSecond)
        outputSecond(sampleNumber);
    if (exportDate)
        outputDate(sampleNumber);
    for (int i = 0; i < numberOfTracks; ++i) {
        Track* track = TracksToExport.at(i);
        switch (track->getType()) {
        case Scalar: {
            const double value = scalarValues.at(i);
            appendNumber(value);
            // The string form follows the number in the same cell, before the separator.
            if (exportStringValues && track->hasStringRepresentation())
                rowBytes.append(track->getStringRepresentation(value).toUtf8());
            appendSeparator();
            break;
        }
        case Vector: {
            const QList<double>& values = *vectorCells.at(i);
            // A value list shorter than the vector length writes fewer columns.
            const int columns = std::min<int>(track->getVectorLength(), values.size());
            for (int column = 0; column < columns; ++column)
                outputNumberSample(values.at(column));
            break;
        }
        case VariantMap:
            outputVariantMapSample(track->getTrackId(), *mapCells.at(i));
            break;
        case DecaBlob:
            break;
        }
    }
    rowBytes.append('\n');
}

// Writes to the text stream, since rowsToBytes is off at this point. Vector tracks get one column
// per element, named with the track label as prefix.
void Exporter::OutputLabels()
{
    QTextStream& out = *textExportStream;
    outputAdditionalColumnHeaders();
    if (exportSampleNr)
        out << "SampleNr" << separator;
    if (exportSampleTime)
        out << "SampleTime" << separator;
    if (exportSecond)
        out << "Second" << separator;
    if (exportDate)
        out << "Date" << separator;
    const auto header = [this, &out](const QString& text) {
        out << (exportFixedWidth ? Helper::fixedWidthString(text, exportFieldWidth) : text) << separator;
    };
    for (Track* track : qAsConst(TracksToExport)) {
        switch (track->getType()) {
        case Scalar:
        case VariantMap:
            header(track->getLabel() + QStringLiteral(" [") + track->getUnit() + QLatin1Char(']'));
            break;
        case Vector: {
            const QString prefix = track->getLabel().isEmpty() ? QString() : track->getLabel() + QLatin1Char(' ');
            for (quint8 column = 0; column < track->getVectorLength(); ++column) {
                header(prefix + track->getVectorLabel(column) + QStringLiteral(" [") + track->getVectorUnit(column)
                       + QLatin1Char(']'));
            }
            break;
        }
        case DecaBlob:
            break;
        }
    }
    out << '\n';
}

QString Exporter::numberText(double value) const
{
    // Example with 2 decimals and width 8: -3.5 gives "-3.50" and then "-0003.50", and 3.5 gives
    // "00003.50". Texts as long as the width stay as they are.
    const QString text = QString::number(value, 'f', decimalPlaces);
    if (!exportFixedWidth || text.size() >= exportFieldWidth)
        return text;
    if (text.startsWith(QLatin1Char('-')))
        return QLatin1Char('-') + text.mid(1).rightJustified(exportFieldWidth - 1, QLatin1Char('0'));
    return text.rightJustified(exportFieldWidth, QLatin1Char('0'));
}

QString Exporter::integerText(quint64 value) const
{
    const QString text = QString::number(value);
    // Zero-padded on the left to the field width when fixed width is on.
    return exportFixedWidth ? text.rightJustified(exportFieldWidth, QLatin1Char('0')) : text;
}

// Byte form of numberText; the same padding gives the same cell text.
void Exporter::appendNumber(double value)
{
    const int start = rowBytes.size();
    DecimalText::appendFixed(rowBytes, value, decimalPlaces);
    const int length = rowBytes.size() - start;
    if (!exportFixedWidth || length >= exportFieldWidth)
        return;
    // Zeros after the sign, as numberText() pads.
    const int sign = rowBytes.at(start) == '-' ? 1 : 0;
    rowBytes.insert(start + sign, QByteArray(exportFieldWidth - length, '0'));
}

void Exporter::appendInteger(quint64 value)
{
    // 20 digits hold the largest quint64.
    char digits[20];
    const int length = DecimalText::unsignedDigits(value, digits);
    if (exportFixedWidth && length < exportFieldWidth)
        rowBytes.append(QByteArray(exportFieldWidth - length, '0'));
    rowBytes.append(digits, length);
}

void Exporter::outputNumberSample(double value)
{
    // Rows built as bytes skip the QString formatting; headers and metadata use the stream.
    if (!rowsToBytes) {
        *textExportStream << numberText(value) << separator;
        return;
    }
    appendNumber(value);
    appendSeparator();
}

void Exporter::outputStringSample(const QString& text)
{
    if (!rowsToBytes) {
        *textExportStream << text << separator;
        return;
    }
    rowBytes.append(text.toUtf8());
    appendSeparator();
}

void Exporter::outputSampleNumber(quint32 sampleNumber)
{
    // Offset numbers go through the virtual text hook; only the plain number takes the byte path.
    if (formats.offsetSampleNr || !rowsToBytes) {
        outputStringSample(formats.offsetSampleNr ? offsetSampleNumberText(sampleNumber) : integerText(sampleNumber));
        return;
    }
    appendInteger(sampleNumber);
    appendSeparator();
}

QString Exporter::offsetSampleNumberText(quint32 sampleNumber)
{
    return integerText(offsetSampleNumber(sampleNumber));
}

void Exporter::outputSampleTime(quint32 sampleNumber)
{
    // The measurement's time for the sample passes through offsetSampleTime and is always
    // formatted as text.
    const QDateTime time = offsetSampleTime(measurementToExport->getSampleDateTime(sampleNumber, false));
    outputStringSample(time.toString(formats.timeFormat));
}

void Exporter::outputSecond(quint32 sampleNumber)
{
    if (!rowsToBytes) {
        // Integer division: at 100 Hz, sample 250 is in second 2.
        outputStringSample(integerText(sampleNumber / samplingRate));
        return;
    }
    appendInteger(sampleNumber / samplingRate);
    appendSeparator();
}

void Exporter::outputDate(quint32 sampleNumber)
{
    // Rows of one second share the text: format it once per second.
    const qint64 second = sampleNumber / samplingRate;
    // Example at 100 Hz: samples 200 to 299 share second 2, and their text is formatted once.
    if (second != formats.dateSecond) {
        formats.dateSecond = second;
        const QString text = formats.startTime.addSecs(second).toString(formats.dateTimeFormat);
        formats.dateText = (exportFixedWidth ? Helper::fixedWidthString(text, exportFieldWidth) : text).toUtf8();
    }
    if (!rowsToBytes) {
        outputStringSample(QString::fromUtf8(formats.dateText));
        return;
    }
    rowBytes.append(formats.dateText);
    appendSeparator();
}

// A QVariantMap iterates in key order, so {b: x, a: 1} becomes the quoted text "a: 1, b: x".
void Exporter::outputVariantMapSample(quint32 trackID, QVariantMap sample)
{
    Q_UNUSED(trackID)
    QStringList entries;
    for (auto it = sample.cbegin(); it != sample.cend(); ++it)
        entries << it.key() + QStringLiteral(": ") + it.value().toString();
    outputStringSample(QLatin1Char('"') + entries.join(QStringLiteral(", ")) + QLatin1Char('"'));
}

QDateTime Exporter::offsetSampleTime(QDateTime time)
{
    // No offset by default; DrimExporter counts from the run start.
    return time;
}

quint32 Exporter::offsetSampleNumber(quint32 sampleNumber)
{
    // No offset by default; DrimExporter counts from the first split tag.
    return sampleNumber;
}

// Called before the fixed header columns; no extra columns here.
void Exporter::outputAdditionalColumnHeaders()
{
}

// Called at the start of each written row; no extra values here.
void Exporter::outputAdditionalColumnValues()
{
}
