#include "DSP/Processor.h"

#include "CorvenFactory.h"
#include "CorvenHelper.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/ResultSwitch.h"
#include "Datalayer/TrackChunk.h"
#include "Datalayer/TrackChunkRegistry.h"
#include "Datalayer/TrackList.h"
#include "Log/LoggingCategories.h"

#include <QByteArray>
#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QScopeGuard>
#include <QSet>
#include <QtDebug>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

namespace {
// Waits until no other thread changes the track's chunk list, without keeping it.
void awaitChunkList(Track* track)
{
    std::lock_guard<ChunkListMutex> wait(*track->getChunkListMutex());
}

QString hex(quint64 value)
{
    return QString::number(value, 16);
}

// A file of its own at the path: no link, no folder.
bool isOwnFile(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() && !info.isSymLink();
}
} // namespace

Track* Processor::deviceTrack(quint64 deviceSerial, quint64 id)
{
    if (!currentMeasurement)
        return nullptr;
    TrackList* list = currentMeasurement->getTrackList(deviceSerial);
    return list ? list->getTrackById(quint16(id), false) : nullptr;
}

Track* Processor::freshTrack(quint64 deviceSerial, quint64 id)
{
    if (stepOf)
        return stepOf->freshTrack(deviceSerial, id);
    if (!currentMeasurement)
        return nullptr;
    if (!liveMode) {
        // Before the list is looked up, so that no unload frees it in between.
        QMutexLocker lock(&stagingMutex);
        if (!heldResultLists.contains(deviceSerial) && (!heldResultsIn || heldResultsIn == currentMeasurement)) {
            heldResultsIn = currentMeasurement;
            heldResultLists.insert(deviceSerial);
            currentMeasurement->beginTrackDataUse(deviceSerial);
        }
    }
    TrackList* list = currentMeasurement->getTrackList(deviceSerial);
    if (!list)
        return nullptr;
    if (liveMode) {
        // Live results are shown as they grow: they go straight into the list.
        Track* track = list->AddTrack(CorvenFactory::constructTrackFromID(Track::TrackIDs(id)), true);
        // The chunk files of the replaced track share the folder; a longer earlier result would
        // otherwise come back with the new one when the track is read again.
        track->clearSamples();
        return track;
    }
    // Written beside the earlier result, which stays on disk (and aside) until the run settles.
    Track* track = CorvenFactory::constructTrackFromID(Track::TrackIDs(id));
    QMutexLocker lock(&stagingMutex);
    Track* replaced = list->exchangeTrack(track, stagingDataPath());
    // A folder of an earlier try in this run.
    track->clearSamples();
    for (StagedResult& result : staged) {
        if (result.list == list && result.result == replaced) {
            // Made earlier in this run: the new one takes its place.
            result.result = track;
            delete replaced;
            return track;
        }
    }
    staged.append({list, track, replaced});
    return track;
}

QString Processor::stagingDataPath()
{
    // Inside the measurement's folder, hidden from its scans, gone with it when it is deleted.
    if (stagingFolder.isEmpty()) {
        stagingFolder = currentMeasurement->sessionDataPath() + hex(currentMeasurement->getMeasurementID())
            + QStringLiteral("/.results-") + hex(quintptr(this)) + QLatin1Char('-')
            + hex(quint64(QDateTime::currentMSecsSinceEpoch())) + QLatin1Char('/');
        // A scan meanwhile leaves it to the run.
        ResultSwitch::hold(stagingFolder);
    }
    return stagingFolder;
}

bool Processor::planSwitch(const QList<StagedResult>& results, const QString& folder,
                           QList<ResultSwitch::Move>* moves)
{
    const QString hidden = QDir::cleanPath(folder) + QLatin1Char('/');
    const QDir hiddenDir(hidden);
    const QDir measurementDir(QFileInfo(QDir::cleanPath(folder)).path());
    bool ok = true;
    const auto move = [&](const QString& target, const QString& fresh) {
        ResultSwitch::Move planned{measurementDir.relativeFilePath(target),
                                   fresh.isEmpty() ? QString() : hiddenDir.relativeFilePath(fresh)};
        if (planned.target.startsWith(QLatin1String("..")) || planned.fresh.startsWith(QLatin1String(".."))) {
            qCCritical(cvDsp).noquote() << "The result" << target << "lies outside its measurement's folder";
            ok = false;
        }
        moves->append(planned);
    };
    QList<TrackList*> lists;
    for (const StagedResult& result : results) {
        Track* track = result.result;
        // The list may have taken another track of the id meanwhile: this result is then not listed.
        if (result.list->getTrackById(track->getTrackId(), false) != track)
            continue;
        if (!lists.contains(result.list))
            lists << result.list;
        const QString place = result.list->sessionDataPath() + hex(track->getMeasurementId()) + QLatin1Char('/')
            + hex(track->getDeviceSerial()) + QLatin1Char('/');
        const QString file = track->getAbsoluteFileName();
        if (!isOwnFile(file)) {
            qCCritical(cvDsp).noquote() << "The result" << track->displayName() << "was not saved";
            ok = false;
        }
        // A result with samples names its chunk files: each must be there (something else may
        // have removed them), or the run would put a result without samples in place.
        const QString chunks = track->storagePath() + QLatin1Char('/') + hex(track->getTrackId());
        const QList<TrackChunk*> parts = track->getTrackChunks();
        for (TrackChunk* part : parts) {
            const QString name =
                chunks + QLatin1Char('/') + part->generateFileName() + QLatin1Char('.') + part->fileEnding();
            if (!isOwnFile(name)) {
                qCCritical(cvDsp).noquote() << "The result" << track->displayName() << "misses its chunk file" << name;
                ok = false;
                break;
            }
        }
        // A result without samples has no chunk folder: the earlier one's goes all the same.
        move(place + hex(track->getTrackId()), !parts.isEmpty() || QFileInfo::exists(chunks) ? chunks : QString());
        move(place + QFileInfo(file).fileName(), file);
    }
    // Each list as it is to be saved, beside the results. Written only into the hidden folder
    // itself: one that became a link (or a link on the way) is not the run's, and nothing is
    // written through it.
    for (TrackList* list : qAsConst(lists)) {
        const QString target = list->getAbsoluteFileName();
        const QString name = QStringLiteral("lists/") + QFileInfo(target).fileName();
        QByteArray bytes;
        QDataStream stream(&bytes, QIODevice::WriteOnly);
        list->saveToStream(stream);
        if (stream.status() != QDataStream::Ok || !ResultSwitch::writeStaged(hidden, name, bytes)) {
            qCCritical(cvDsp).noquote() << "The track list" << hidden + name << "could not be written";
            ok = false;
        }
        move(target, hidden + name);
    }
    return ok;
}

bool Processor::settleResults(bool keep)
{
    QList<StagedResult> results;
    QString folder;
    QSet<quint64> held;
    Measurement* heldIn = nullptr;
    {
        QMutexLocker lock(&stagingMutex);
        results.swap(staged);
        folder.swap(stagingFolder);
        held.swap(heldResultLists);
        heldIn = std::exchange(heldResultsIn, nullptr);
    }
    // Once the results are in place, or the earlier ones back.
    const auto letGo = qScopeGuard([&]() {
        for (quint64 key : qAsConst(held))
            heldIn->endTrackDataUse(key);
    });
    if (results.isEmpty()) {
        if (!folder.isEmpty()) {
            ResultSwitch::discard(folder);
            ResultSwitch::release(folder);
        }
        return true;
    }
    bool settled = true;
    if (keep) {
        // All results on disk first: a result that cannot be saved keeps the earlier ones.
        for (const StagedResult& result : qAsConst(results))
            keep = result.result->saveAndReleaseData() && keep;
        // Decided in one step: from the journal on, a program end leaves the next start to
        // finish the switch; before it, the earlier results are untouched.
        QList<ResultSwitch::Move> moves;
        if (keep)
            keep = planSwitch(results, folder, &moves) && ResultSwitch::commit(folder, moves);
        if (!keep)
            settled = false;
    }
    bool moved = true;
    if (keep) {
        // The earlier results go from memory before their files move aside.
        for (const StagedResult& result : qAsConst(results))
            delete result.earlier;
        moved = ResultSwitch::finish(folder);
        for (const StagedResult& result : qAsConst(results)) {
            Track* track = result.result;
            if (result.list->getTrackById(track->getTrackId(), false) != track)
                continue;
            std::lock_guard<ChunkListMutex> lock(*track->getChunkListMutex());
            track->unloadData();
            track->setSessionDataPath(result.list->sessionDataPath());
            track->scanForTrackChunksOnDisk();
        }
        if (!moved) {
            // The journal stays: the next scan finishes the switch.
            qCCritical(cvDsp).noquote() << "The results could not all be put in place; left to finish:" << folder;
            settled = false;
        }
    } else {
        for (int i = results.size() - 1; i >= 0; --i) {
            const StagedResult& result = results.at(i);
            const quint16 id = result.result->getTrackId();
            if (result.list->getTrackById(id, false) != result.result) {
                delete result.earlier;
                continue;
            }
            // The earlier result back in its place, or none where there was none.
            if (result.earlier)
                result.list->AddTrack(result.earlier, false);
            else
                delete result.list->takeTrack(id);
        }
    }
    if (moved)
        ResultSwitch::discard(folder);
    ResultSwitch::release(folder);
    if (!settled && !failedSavesReported.exchange(true))
        emit processingTaskFailed(this, tr("the results could not all be saved"));
    return settled;
}

QMap<quint64, Track*> Processor::checkInputTracks(quint64 deviceSerial, QList<quint64> ids, QString processorName,
                                                  bool* ok)
{
    QMap<quint64, Track*> found;
    *ok = true;
    for (quint64 id : qAsConst(ids)) {
        Track* track = deviceTrack(deviceSerial, id);
        if (!track) {
            qCDebug(cvDsp) << " Track id: " << id << " not found for processor: " << processorName << ", aborting.";
            *ok = false;
            break;
        }
        found.insert(id, track);
        qCDebug(cvDsp) << " Inut Track id: " << id << " found in processor: " << processorName;
    }
    return found;
}

QMap<quint64, Track*> Processor::addOutputTracks(quint64 deviceSerial, QList<quint64> ids, QString processorName,
                                                 bool* ok)
{
    QMap<quint64, Track*> added;
    *ok = true;
    for (quint64 id : qAsConst(ids)) {
        Track* track = freshTrack(deviceSerial, id);
        if (!track) {
            *ok = false;
            continue;
        }
        added.insert(id, track);
        qCDebug(cvDsp) << " Track id: " << id << " added in processor: " << processorName;
    }
    return added;
}

void Processor::requestSourceData(quint64 deviceSerial, QList<quint64> ids, quint32 first, quint32 last)
{
    for (quint64 id : qAsConst(ids)) {
        if (Track* track = deviceTrack(deviceSerial, id))
            track->requestData(first, last);
    }
}

void Processor::releaseSourceData(quint64 deviceSerial, QList<quint64> ids, quint32 first, quint32 last)
{
    for (quint64 id : qAsConst(ids)) {
        if (Track* track = deviceTrack(deviceSerial, id))
            track->releaseData(first, last);
    }
}

void Processor::requestData(QList<Track*> tracks, quint32 first, quint32 last)
{
    for (Track* track : qAsConst(tracks))
        track->requestData(first, last);
}

void Processor::releaseData(QList<Track*> tracks, quint32 first, quint32 last)
{
    for (Track* track : qAsConst(tracks))
        track->releaseData(first, last);
}

void Processor::saveAndReleaseResultData(QMap<quint64, Track*> tracks)
{
    for (Track* track : qAsConst(tracks))
        saveResult(track);
}

bool Processor::saveResult(Track* track)
{
    if (!track || abortProcessing)
        return false;
    return track->saveAndReleaseData();
}

void Processor::releaseChunksUpTo(Track* track, quint32 sampleNumber)
{
    if (!track || !TrackChunkRegistry::unloadsChunks())
        return;
    // Under the track's lock, so no chunk of the copy goes away meanwhile.
    std::lock_guard<ChunkListMutex> lock(*track->getChunkListMutex());
    const QMap<quint32, TrackChunk*> loaded = track->getLoadedTrackChunks();
    for (TrackChunk* chunk : loaded) {
        if (chunk->getMinSample() > sampleNumber)
            break;
        // Refused for a chunk in use (the current one included) or with unsaved samples.
        if (chunk->getMaxSample() <= sampleNumber)
            track->releaseChunk(chunk);
    }
}

void Processor::clearResultData(QMap<quint64, Track*> tracks)
{
    for (Track* track : qAsConst(tracks))
        track->clearSamples();
}

void Processor::releaseTrack(quint64 deviceSerial, Track::TrackIDs id)
{
    if (Track* track = deviceTrack(deviceSerial, quint64(id)))
        track->releaseData(0, Track::kLastSampleNumber);
}

void Processor::saveTrack(quint64 deviceSerial, Track::TrackIDs id)
{
    if (abortProcessing)
        return;
    if (Track* track = deviceTrack(deviceSerial, quint64(id)))
        track->saveToDisk();
}

void Processor::saveAndReleaseTrack(quint64 deviceSerial, Track::TrackIDs id)
{
    if (Track* track = deviceTrack(deviceSerial, quint64(id)))
        saveResult(track);
}

QPair<quint32, quint32> Processor::getMinMaxSample(QList<Track*> tracks)
{
    quint32 min = Track::kLastSampleNumber;
    quint32 max = 0;
    for (Track* track : qAsConst(tracks)) {
        min = std::min(min, track->getMinSampleNumber());
        max = std::max(max, track->getMaxSampleNumber());
    }
    return qMakePair(min, max);
}

QList<quint32> Processor::uniteSampleNumbers(QList<Track*> tracks, quint32 min, quint32 max)
{
    QList<quint32> united;
    for (Track* track : qAsConst(tracks))
        united += track->getSampleNumbers(min, max);
    std::sort(united.begin(), united.end());
    united.erase(std::unique(united.begin(), united.end()), united.end());
    return united;
}

void Processor::CopyTrack(quint64 deviceSource, Track::TrackIDs sourceId, quint64 deviceDest, Track::TrackIDs destId)
{
    Track* source = deviceTrack(deviceSource, quint64(sourceId));
    Track* dest = freshTrack(deviceDest, quint64(destId));
    if (!source || !dest) {
        qCDebug(cvDsp) << " input track of CopyTrack not found, aborting.";
        return;
    }
    dest->clearSamples();
    awaitChunkList(source);
    const QList<TrackChunk*> chunks = source->getTrackChunks();
    for (TrackChunk* chunk : chunks) {
        const quint32 min = chunk->getMinSample();
        const quint32 max = chunk->getMaxSample();
        source->requestData(min, max);
        const auto pairs = source->getScalarSamplePairs(min, max);
        source->releaseData(min, max);
        for (int i = 0; i < pairs.first.size(); ++i)
            dest->addScalarSample(pairs.first.at(i), pairs.second.at(i));
    }
    saveResult(dest);
}

void Processor::mergeDataAndTimeTrack(quint64 deviceSource, Track::TrackIDs dataId, Track::TrackIDs timeId,
                                      quint64 deviceDest, Track::TrackIDs destId)
{
    Track* data = deviceTrack(deviceSource, quint64(dataId));
    Track* time = deviceTrack(deviceSource, quint64(timeId));
    Track* dest = freshTrack(deviceDest, quint64(destId));
    if (!data || !time || !dest) {
        qCDebug(cvDsp) << " input track of mergeDataAndTimeTrack not found, aborting.";
        return;
    }
    dest->clearSamples();
    awaitChunkList(data);
    awaitChunkList(time);
    const QList<TrackChunk*> chunks = data->getTrackChunks();
    for (TrackChunk* chunk : chunks) {
        const quint32 min = chunk->getMinSample();
        const quint32 max = chunk->getMaxSample();
        data->requestData(min, max);
        time->requestData(min, max);
        const auto times = time->getScalarSamplePairs(min, max);
        const auto values = data->getScalarSamplePairs(min, max);
        data->releaseData(min, max);
        time->releaseData(min, max);
        // Paired by position; a range where the data track has fewer samples ends early.
        const int count = std::min(times.second.size(), values.second.size());
        for (int i = 0; i < count; ++i)
            dest->addScalarSample(quint32(times.second.at(i)), values.second.at(i));
    }
    saveResult(dest);
}

void Processor::SumTracks(quint64 deviceSource, QList<Track::TrackIDs> ids, quint64 deviceDest, Track::TrackIDs destId)
{
    if (ids.isEmpty()) {
        qCDebug(cvDsp) << " no input tracks to SumTrack, aborting";
        return;
    }
    QList<Track*> sources;
    for (Track::TrackIDs id : qAsConst(ids)) {
        if (Track* track = deviceTrack(deviceSource, quint64(id)))
            sources << track;
        else
            qCDebug(cvDsp) << " Warning: Not all inputtrack to SumTracks were found, ignoring missing tracks";
    }
    Track* dest = freshTrack(deviceDest, quint64(destId));
    if (!dest)
        return;
    dest->clearSamples();
    for (Track* source : qAsConst(sources))
        awaitChunkList(source);
    if (!sources.isEmpty()) {
        const QList<TrackChunk*> chunks = sources.first()->getTrackChunks();
        for (TrackChunk* chunk : chunks) {
            const quint32 min = chunk->getMinSample();
            const quint32 max = chunk->getMaxSample();
            QMap<quint32, double> sums;
            for (Track* source : qAsConst(sources)) {
                source->requestData(min, max);
                const auto pairs = source->getScalarSamplePairs(min, max);
                source->releaseData(min, max);
                for (int i = 0; i < pairs.first.size(); ++i)
                    sums[pairs.first.at(i)] += pairs.second.at(i);
            }
            for (auto it = sums.cbegin(); it != sums.cend(); ++it)
                dest->addScalarSample(it.key(), it.value());
        }
    }
    saveResult(dest);
}

double Processor::calcAverage(Track* track, quint32 from, quint32 to, int* numberOfSamples)
{
    if (!track) {
        qDebug() << "FATAL: Processor::calcAverage called with null track";
        return 0;
    }
    track->requestData(from, to);
    const auto pairs = track->getScalarSamplePairs(from, to);
    track->releaseData(from, to);
    const int n = pairs.second.size();
    if (n == 0)
        return 0;
    double sum = 0;
    for (double value : pairs.second)
        sum += value;
    if (numberOfSamples)
        *numberOfSamples = n;
    return sum / n;
}

bool Processor::calcVecMagFast(quint64 deviceSerial, Track::TrackIDs x, Track::TrackIDs y, Track::TrackIDs z,
                               Track::TrackIDs dest, Kit* kit)
{
    Track* xTrack = deviceTrack(deviceSerial, quint64(x));
    Track* yTrack = deviceTrack(deviceSerial, quint64(y));
    Track* zTrack = deviceTrack(deviceSerial, quint64(z));
    Track* destTrack = deviceTrack(deviceSerial, quint64(dest));
    const QString progressKey = devTrackID(deviceSerial, dest, 0);
    if (!xTrack || !yTrack || !zTrack || !destTrack) {
        qDebug() << " input tracks of Vector Magnitude not found, aborting.";
        setProgress(kit, progressKey, 100);
        return false;
    }
    destTrack->clearSamples();
    const quint32 largest = xTrack->getMaxSampleNumber();
    qDebug() << "Calulate vector magnitude for:" << deviceSerial << " number of samples: "
             << xTrack->getNumberOfSamples();
    qDebug() << "calcVecMagFast before mutex";
    awaitChunkList(xTrack);
    qDebug() << "calcVecMagFast after mutex";

    const QList<Track*> inputs{xTrack, yTrack, zTrack};
    const QList<TrackChunk*> chunks = xTrack->getTrackChunks();
    quint32 previousMin = 0;
    for (TrackChunk* chunk : chunks) {
        const quint32 min = chunk->getMinSample();
        const quint32 max = chunk->getMaxSample();
        if (min < previousMin)
            qCCritical(cvChunk) << " Input samples out of order...";
        previousMin = min;
        requestData(inputs, min, max);
        const auto xs = xTrack->getScalarSamplePairs(min, max);
        for (int i = 0; i < xs.first.size(); ++i) {
            const quint32 s = xs.first.at(i);
            bool yExact = false;
            bool zExact = false;
            bool inexact = false;
            const double yValue = yTrack->getScalarSample(s, &yExact, &inexact, 0);
            const double zValue = zTrack->getScalarSample(s, &zExact, &inexact, 0);
            if (!yExact || !zExact)
                continue;
            const double xValue = xs.second.at(i);
            destTrack->addScalarSample(s, std::sqrt(xValue * xValue + yValue * yValue + zValue * zValue));
        }
        releaseData(inputs, min, max);
        // Chunks are read in ascending order: the inputs behind this chunk are not needed again
        // and leave memory now instead of at the registry's next pass. The result stays: the
        // next step reads it right away.
        for (Track* input : inputs)
            releaseChunksUpTo(input, max);
        // The product is taken in 32 bits, as the progress has always been computed.
        const double done = largest == 0 ? 100.0 : double(quint32(max * 100u)) / double(largest);
        setProgress(kit, progressKey, quint8(std::min(done, 100.0)));
    }
    setProgress(kit, progressKey, 100);
    saveResult(destTrack);
    return true;
}

bool Processor::calcVecMagAcc(quint64 DeviceSerial, Kit* kit)
{
    freshTrack(DeviceSerial, Track::DSP_VEC_MAG_ACC);
    return calcVecMagFast(DeviceSerial, Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW,
                          Track::DSP_VEC_MAG_ACC, kit);
}

bool Processor::calcVecMagMagnetometer(quint64 deviceSerial, Kit* kit)
{
    qCDebug(cvDsp) << " Start calcVecMagMagnetometer for device: " << hex(deviceSerial);
    freshTrack(deviceSerial, Track::DSP_VEC_MAG_MAGNETOMETER);
    const bool raw = calcVecMagFast(deviceSerial, Track::MPU9250_MAG_X_RAW, Track::MPU9250_MAG_Y_RAW,
                                    Track::MPU9250_MAG_Z_RAW, Track::DSP_VEC_MAG_MAGNETOMETER, kit);
    freshTrack(deviceSerial, Track::DSP_VEC_MAG_COMP_MAGNETOMETER);
    const bool compensated = calcVecMagFast(deviceSerial, Track::MAG_X_COMP, Track::MAG_Y_COMP, Track::MAG_Z_COMP,
                                            Track::DSP_VEC_MAG_COMP_MAGNETOMETER, kit);
    qCDebug(cvDsp) << "Done calcVecMagMagnetometer for device: " << hex(deviceSerial);
    return raw && compensated;
}
