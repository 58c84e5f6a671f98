// A measurement's way into its samples: track lists and tracks, samples and extreme values for
// the screens, sampling rate and time, annotations and the plotter choice per device.
#include "CorvenFactory.h"
#include "CorvenHelper.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/SessionLock.h"
#include "Datalayer/Track.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"

#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QThread>
#include <QtDebug>

#include <cfloat>

namespace {

// Rates that the activity and football editions always record at.
constexpr quint16 kActivityRate = 64;
constexpr quint16 kFootballRate = 20;
constexpr qint32 kTypeActivity = 1;
constexpr qint32 kTypeFootball = 2;

const QString kDevicePlotters = QStringLiteral("DevicePlotters");

// What all objects of one measurement are used for, under its session folder and id: a newer
// file listed in place of a held object is the same measurement. Its lock is taken last, inside
// any lock of a measurement.
struct SharedUses
{
    int holds[kHoldPurposes] = {};
    QHash<quint64, int> trackData;
    QHash<quint64, int> exports;
    bool isEmpty() const
    {
        for (int held : holds) {
            if (held > 0)
                return false;
        }
        return trackData.isEmpty() && exports.isEmpty();
    }
};
using UseKey = QPair<QString, quint64>;
QMutex sharedUsesMutex;
QHash<UseKey, SharedUses> sharedUses;
// Per measurement, the stamp of the last replacement of its stored track data; guarded by
// sharedUsesMutex.
QHash<UseKey, qint64> dataStamps;
qint64 lastDataStamp = 0;

UseKey useKey(const Measurement* measurement)
{
    return {QDir::cleanPath(measurement->sessionDataPath()), measurement->getMeasurementID()};
}

SharedUses usesOf(const Measurement* measurement)
{
    QMutexLocker lock(&sharedUsesMutex);
    return sharedUses.value(useKey(measurement));
}

void changeCount(QHash<quint64, int>& counts, quint64 key, int change)
{
    int& count = counts[key];
    count += change;
    if (count <= 0)
        counts.remove(key);
}

QString hex(quint64 value)
{
    return QString::number(value, 16);
}

quint64 keyFromHex(const QString& text)
{
    return Helper::quint64FromHexString(text);
}

quint32 toSampleNumber(qint64 value)
{
    return quint32(qBound<qint64>(0, value, qint64(Measurement::kLastSampleNumber)));
}

} // namespace

// Track lists and tracks

TrackList* Measurement::getTrackList(quint64 key)
{
    if (key == 0)
        return nullptr;
    TrackList* list = nullptr;
    bool created = false;
    {
        QMutexLocker lock(&trackListMutex);
        list = DeviceTrackMap.value(key, nullptr);
        if (!list) {
            qDebug() << " Tracklist was not found in trackmap, created new tracklist ";
            list = CorvenFactory::constructTrackList(key, StorableId, sessionDataPath());
            DeviceTrackMap.insert(key, list);
            created = true;
        }
    }
    if (created)
        emit trackIDsChanged();
    watchTrackList(list);
    return list;
}

TrackList* Measurement::getTrackListConst(quint64 key)
{
    TrackList* list = nullptr;
    {
        QMutexLocker lock(&trackListMutex);
        list = DeviceTrackMap.value(key, nullptr);
    }
    if (list)
        watchTrackList(list);
    return list;
}

void Measurement::watchTrackList(TrackList* list)
{
    connect(list, &TrackList::trackListChanged, this, &Measurement::trackIDsChanged, Qt::UniqueConnection);
    connect(list, &Storable::saveRefused, this, &Measurement::relaySaveRefusal, Qt::UniqueConnection);
}

void Measurement::relaySaveRefusal(QString fileName, QString reason)
{
    emit trackDataNotSaved(tr("Track list %1 not saved: %2").arg(fileName, reason));
}

void Measurement::setDeviceTrackList(TrackList* trackList)
{
    if (!trackList)
        return;
    const quint64 key = trackList->getDeviceSerial();
    // A list of no device, or one that names another measurement, is no data of this one.
    if (key == 0 || trackList->getMeasurementId() != StorableId) {
        qCWarning(cvData).noquote() << "Measurement" << hex(StorableId) << "ignores track list"
                                    << trackList->displayName();
        trackList->unloadData();
        trackList->deleteLater();
        return;
    }
    TrackList* replaced = nullptr;
    bool inUse = false;
    bool filling = false;
    {
        QMutexLocker lock(&trackListMutex);
        replaced = DeviceTrackMap.value(key, nullptr);
        filling = trackDataFills.value(key) > 0;
        // A list being filled takes no list read from disk, also while the upload has yet to
        // make it (the data it replaces are being cleared away).
        inUse = replaced != trackList && ((replaced && trackDataUses.value(key) > 0) || filling);
        if (!inUse)
            DeviceTrackMap.insert(key, trackList);
    }
    if (inUse) {
        // Whoever uses the list holds it and its tracks and will save them: the copy read from
        // disk would hide what they write. A list in use that holds nothing yet (asked for
        // before the load) takes the tracks read, unless an upload fills it: tracks read
        // before the upload began, in the order of their files, would take the slots of the
        // sensor's records and make every record the wrong length.
        qCDebug(cvData).noquote() << "Measurement" << hex(StorableId) << "keeps the track list in use of"
                                  << hex(key);
        if (!filling && replaced->numberOfTracks() == 0) {
            const quint16 count = trackList->numberOfTracks();
            for (quint16 index = 0; index < count; ++index)
                replaced->AddTrack(trackList->getTrackByIndex(quint8(index)), false);
        } else {
            trackList->unloadData();
        }
        trackList->deleteLater();
        emit trackIDsChanged();
        return;
    }
    if (replaced && replaced != trackList)
        replaced->deleteLater();
    connect(trackList, &Storable::saveRefused, this, &Measurement::relaySaveRefusal, Qt::UniqueConnection);
    trackList->emitComplete();
    emit trackIDsChanged();
}

void Measurement::countSharedUse(SharedUse kind, quint64 key, int change) const
{
    QMutexLocker lock(&sharedUsesMutex);
    const UseKey measurement = useKey(this);
    SharedUses& uses = sharedUses[measurement];
    switch (kind) {
    case SharedUse::Hold:
        uses.holds[key] += change;
        break;
    case SharedUse::TrackData:
        changeCount(uses.trackData, key, change);
        break;
    case SharedUse::ExportData:
        changeCount(uses.exports, key, change);
        break;
    }
    if (uses.isEmpty())
        sharedUses.remove(measurement);
}

qint64 Measurement::storedDataStamp() const
{
    QMutexLocker lock(&sharedUsesMutex);
    return dataStamps.value(useKey(this), 0);
}

void Measurement::noteTrackDataReplaced()
{
    qint64 previous = 0;
    qint64 stamp = 0;
    {
        QMutexLocker lock(&sharedUsesMutex);
        qint64& stored = dataStamps[useKey(this)];
        previous = stored;
        stored = stamp = ++lastDataStamp;
    }
    // This object holds what was stored: its lists stay as current as they were.
    loadedDataStamp.compare_exchange_strong(previous, stamp);
}

bool Measurement::isTrackDataStale() const
{
    const qint64 loaded = loadedDataStamp.load();
    return loaded >= 0 && storedDataStamp() > loaded;
}

void Measurement::beginTrackDataUse(quint64 key, TrackDataUse use)
{
    QMutexLocker lock(&trackListMutex);
    ++trackDataUses[key];
    if (use == TrackDataUse::Fill)
        ++trackDataFills[key];
    countSharedUse(SharedUse::TrackData, key, 1);
}

void Measurement::endTrackDataUse(quint64 key, TrackDataUse use)
{
    QMutexLocker lock(&trackListMutex);
    auto uses = trackDataUses.find(key);
    if (uses == trackDataUses.end())
        return;
    if (--uses.value() <= 0)
        trackDataUses.erase(uses);
    countSharedUse(SharedUse::TrackData, key, -1);
    if (use == TrackDataUse::Fill) {
        auto fills = trackDataFills.find(key);
        if (fills != trackDataFills.end() && --fills.value() <= 0)
            trackDataFills.erase(fills);
    }
    if (!trackDataUses.isEmpty())
        return;
    QMetaObject::invokeMethod(this, [this]() {
        if (!isAnyTrackDataInUse())
            emit trackDataLetGo();
    }, Qt::QueuedConnection);
    // An export's end frees a measurement a rescan kept for it, as a hold's end does.
    if (!isHeld())
        announceReleased();
}

bool Measurement::isTrackDataInUse(quint64 key)
{
    QMutexLocker lock(&trackListMutex);
    return trackDataUses.value(key) > 0;
}

bool Measurement::isAnyTrackDataInUse()
{
    QMutexLocker lock(&trackListMutex);
    return !trackDataUses.isEmpty();
}

void Measurement::hold(HoldPurpose purpose)
{
    QMutexLocker lock(&holdMutex);
    ++holds[int(purpose)];
    ++holdCount;
    countSharedUse(SharedUse::Hold, quint64(purpose), 1);
}

void Measurement::release(HoldPurpose purpose)
{
    {
        QMutexLocker lock(&holdMutex);
        if (holdCount <= 0 || holds[int(purpose)] <= 0)
            return;
        if (holdCount == 1 && QThread::currentThread() != thread()) {
            // The last hold: once it is lowered, the measurement's thread may free the
            // measurement at any moment. Lowered there instead, while this hold still counts.
            QMetaObject::invokeMethod(this, [this, purpose]() { release(purpose); }, Qt::QueuedConnection);
            return;
        }
        --holds[int(purpose)];
        countSharedUse(SharedUse::Hold, quint64(purpose), -1);
        if (--holdCount > 0)
            return;
    }
    announceReleased();
}

bool Measurement::isHeld() const
{
    QMutexLocker lock(&holdMutex);
    return holdCount > 0;
}

bool Measurement::isHeldFor(HoldPurpose purpose) const
{
    QMutexLocker lock(&holdMutex);
    return holds[int(purpose)] > 0;
}

QString Measurement::usedBy()
{
    static const char* const names[kHoldPurposes] = {
        QT_TR_NOOP("an upload"),   QT_TR_NOOP("a live stream"), QT_TR_NOOP("a set-up"),
        QT_TR_NOOP("a processing run"), QT_TR_NOOP("a plot"), QT_TR_NOOP("the magnetometer calibration"),
    };
    const SharedUses uses = usesOf(this);
    for (int purpose = 0; purpose < kHoldPurposes; ++purpose) {
        if (uses.holds[purpose] > 0)
            return tr(names[purpose]);
    }
    if (!uses.exports.isEmpty())
        return tr("an export");
    if (!uses.trackData.isEmpty())
        return tr("a processing run");
    return QString();
}

QString Measurement::newWorkRefusal(NewWork work, Measurement* measurement, quint64 deviceSerial)
{
    const QString leaving = sessionLeavingReason();
    if (!leaving.isEmpty())
        return leaving;
    if (!SessionLock::refusal(measurement ? measurement->sessionDataPath() : CorvenHelper::getDataPath()).isEmpty())
        return tr("another program holds the session");
    if (!measurement)
        return QString();
    const SharedUses uses = usesOf(measurement);
    bool clashes = false;
    switch (work) {
    case NewWork::Export:
        // Reads the tracks: not while other work fills or rewrites them (an upload, a live
        // stream, a processing run). Exports read side by side.
        for (auto it = uses.trackData.cbegin(); it != uses.trackData.cend(); ++it)
            clashes = clashes || it.value() > uses.exports.value(it.key());
        break;
    case NewWork::Processing:
        // Replaces result tracks beside the devices' tracks: not while anything reads or fills them.
        clashes = !uses.trackData.isEmpty();
        break;
    case NewWork::Upload:
        // Clears the device's data folder and fills it anew: not while other work reads the
        // device's tracks or fills them (a live stream saves into that folder).
        clashes = uses.trackData.value(deviceSerial) > 0;
        break;
    case NewWork::Marks:
        // Writes the key's annotation track: not while other work fills or rewrites the key's
        // tracks. Exports only read.
        clashes = uses.trackData.value(deviceSerial) > uses.exports.value(deviceSerial);
        break;
    case NewWork::SetUp:
    case NewWork::LiveStream:
    case NewWork::MagnetometerCalibration:
    case NewWork::LiveProcessing:
        // Each fills tracks of its own or follows a stream that does.
        break;
    }
    return clashes ? tr("the measurement's data are in use") : QString();
}

void Measurement::announceReleased()
{
    // Queued: the last user may be a pool task, and whoever frees the measurement does so on its
    // own thread. A measurement gone before the call runs drops it.
    QMetaObject::invokeMethod(this, [this]() {
        if (!isInUse())
            emit released();
    }, Qt::QueuedConnection);
}

bool Measurement::isInUse()
{
    return isHeld() || isAnyTrackDataInUse();
}

bool Measurement::isTrackDataFilled(quint64 key)
{
    QMutexLocker lock(&trackListMutex);
    return trackDataFills.value(key) > 0;
}

QList<TrackList*> Measurement::trackListsInKeyOrder()
{
    QMutexLocker lock(&trackListMutex);
    return DeviceTrackMap.values();
}

Track* Measurement::AddTrackFromID(quint64 key, quint16 trackId, quint8 configIndex)
{
    TrackList* list = getTrackList(key);
    if (!list)
        return nullptr;
    Track* track = CorvenFactory::constructTrackFromID(Track::TrackIDs(trackId));
    track->setConfigIndex(configIndex);
    list->AddTrack(track, true);
    emit trackIDsChanged();
    return track;
}

Track* Measurement::getDeviceTrack(quint64 key, quint16 trackId)
{
    if (TrackList* list = getTrackList(key))
        return list->getTrackById(trackId, false);
    qCDebug(cvData).noquote() << " Warning, Track: " + hex(trackId) + " "
            + Track::LabelFromId(Track::TrackIDs(trackId)) + "  not found, returning NULL.";
    return nullptr;
}

bool Measurement::hasDeviceTrack(QString dev, quint16 trackID)
{
    if (dev.isEmpty())
        return false;
    TrackList* list = getTrackList(keyFromHex(dev));
    return list && list->containsTrack(trackID);
}

bool Measurement::hasDeviceTracks(QString dev, QVariantList trackIDs)
{
    for (const QVariant& id : qAsConst(trackIDs)) {
        if (!hasDeviceTrack(dev, quint16(id.toUInt())))
            return false;
    }
    return true;
}

QStringList Measurement::getTrackIDsForDevice(QString device)
{
    QStringList ids;
    if (TrackList* list = getTrackList(keyFromHex(device))) {
        for (Track* track : list->getAllTracks())
            ids << QString::number(track->getTrackId());
    }
    return ids;
}

QStringList Measurement::getTrackIDsForMeasurement()
{
    QStringList ids;
    for (quint64 serial : qAsConst(devicesInMeasurement)) {
        for (const QString& id : getTrackIDsForDevice(hex(serial))) {
            if (!ids.contains(id))
                ids << id;
        }
    }
    return ids;
}

Track* Measurement::listedTrack(quint64 key, quint16 trackId)
{
    TrackList* list = getTrackList(key);
    return list && list->containsTrack(trackId) ? list->getTrackById(trackId, false) : nullptr;
}

quint32 Measurement::getNumberOfSamples(quint64 key, quint16 trackId)
{
    Track* track = listedTrack(key, trackId);
    return track ? track->getNumberOfSamples() : 0;
}

quint32 Measurement::getNumberOfSamplesQML(QString deviceSerial, quint16 trackID)
{
    return getNumberOfSamples(keyFromHex(deviceSerial), trackID);
}

quint32 Measurement::getMaxSampleNumberQML(QString deviceSerial, quint16 trackID)
{
    Track* track = listedTrack(keyFromHex(deviceSerial), trackID);
    return track ? track->getMaxSampleNumber() : 0;
}

// Samples and extreme values

double Measurement::getScalarSampleQML(QString dev, quint16 trackID, quint32 sampleNumber)
{
    Track* track = listedTrack(keyFromHex(dev), trackID);
    if (!track)
        return 0.0;
    const quint32 n = sampleNumber == kLastSampleNumber ? track->getMaxSampleNumber() : sampleNumber;
    track->requestData(n, n);
    const double value = track->getScalarSample(n, nullptr, nullptr, kLastSampleNumber, Track::Left);
    track->releaseData(n, n);
    return value;
}

QList<double> Measurement::getVectorSampleQML(QString dev, quint16 trackID, quint32 sampleNumber)
{
    Track* track = listedTrack(keyFromHex(dev), trackID);
    if (!track)
        return {};
    track->requestData(sampleNumber, sampleNumber);
    const QList<double> value = track->getVectorSample(sampleNumber, nullptr, nullptr, kLastSampleNumber, {});
    track->releaseData(sampleNumber, sampleNumber);
    return value;
}

QVariantMap Measurement::extremeSampleValue(QString dev, quint16 trackID, quint32 from, quint32 to, bool largest)
{
    if (Track* track = listedTrack(keyFromHex(dev), trackID)) {
        const double value = largest ? track->getMaxSampleValue(from, to) : track->getMinSampleValue(from, to);
        // The bounds that a chunk without values keeps.
        if (value != (largest ? DBL_MIN : DBL_MAX))
            return {{QStringLiteral("value"), value}, {QStringLiteral("found"), true}};
    }
    return {{QStringLiteral("value"), 0}, {QStringLiteral("found"), false}};
}

QVariantMap Measurement::getMaxSampleValue(QString dev, quint16 trackID, quint32 from, quint32 to)
{
    return extremeSampleValue(dev, trackID, from, to, true);
}

QVariantMap Measurement::getMinSampleValue(QString dev, quint16 trackID, quint32 from, quint32 to)
{
    return extremeSampleValue(dev, trackID, from, to, false);
}

quint32 Measurement::extremeSampleNumber(quint16 trackID, bool largest)
{
    quint32 bound = largest ? 0 : kLastSampleNumber;
    auto take = [&bound, largest](Track* track) {
        const quint32 n = largest ? track->getMaxSampleNumber() : track->getMinSampleNumber();
        bound = largest ? qMax(bound, n) : qMin(bound, n);
    };
    for (TrackList* list : trackListsInKeyOrder()) {
        if (trackID == 0) {
            for (Track* track : list->getAllTracks())
                take(track);
        } else if (Track* track = list->getTrackById(trackID, false)) {
            take(track);
        } else {
            qDebug() << (largest ? "Track for maxSample not found!" : "Track for minSample not found!");
        }
    }
    return bound;
}

quint32 Measurement::getMaxSample(quint16 trackID)
{
    return extremeSampleNumber(trackID, true);
}

quint32 Measurement::getMinSample(quint16 trackID)
{
    return extremeSampleNumber(trackID, false);
}

// Sampling rate and time

quint16 Measurement::getSamplingRate()
{
    if (MeasurementType == kTypeActivity)
        return kActivityRate;
    if (MeasurementType == kTypeFootball)
        return kFootballRate;
    if (SamplingRate == 0) {
        qDebug() << "ERROR: returning sampling rate of 1 !!!";
        return 1;
    }
    return SamplingRate;
}

QDateTime Measurement::getSampleDateTime(quint32 sampleNumber, bool relative)
{
    qint64 ms = qint64(qint32(sampleNumber)) * 1000 / getSamplingRate();
    if (!relative)
        ms += StartTime.toMSecsSinceEpoch();
    return QDateTime::fromMSecsSinceEpoch(ms);
}

QDateTime Measurement::getMaxTime()
{
    const quint32 maxSample = getMaxSample(0);
    const QDateTime maxTime = StartTime.addSecs(maxSample / getSamplingRate());
    qDebug() << "globalMaxSampleNumber: " << maxSample << " Max time in measurement: " << maxTime;
    return maxTime;
}

quint32 Measurement::getAbsoluteSampleNumber()
{
    const qint64 elapsedMs = StartTime.msecsTo(QDateTime::currentDateTime());
    const double samples = double(elapsedMs) / 1000.0 * getSamplingRate();
    return toSampleNumber(qint64(samples));
}

qint64 Measurement::getTimeStampFromSampleNumber(quint32 sampleNumber)
{
    return StartTime.toMSecsSinceEpoch() + qint64(quint64(sampleNumber) * 1000 / getSamplingRate());
}

QPair<quint32, quint32> Measurement::getMinMaxSampleNumbersForDay(QDateTime dateTime)
{
    const quint16 rate = getSamplingRate();
    QDateTime first = dateTime;
    first.setTime(QTime(0, 0, 1));
    if (first < StartTime)
        first = StartTime;
    QDateTime end = first;
    end.setTime(QTime(0, 0, 1));
    end = end.addDays(1);
    if (StopTime < end)
        end = StopTime;
    return {toSampleNumber(StartTime.secsTo(first) * rate), toSampleNumber(StartTime.secsTo(end) * rate)};
}

// Annotations and plotter choice

Track* Measurement::annotationTrack(quint64 key, quint16 trackId, bool* notRead)
{
    *notRead = false;
    if (key == 0)
        return nullptr;
    const QString id = hex(StorableId);
    const QString folder = sessionDataPath() + id + QLatin1Char('/');
    TrackList* list = getTrackListConst(key);
    if (!list) {
        // An empty list made here would be saved over the stored one.
        if (QFileInfo::exists(folder + id + QLatin1Char('_') + hex(key) + QStringLiteral(".tst"))) {
            *notRead = true;
            return nullptr;
        }
        list = getTrackList(key);
        if (!list)
            return nullptr;
    }
    if (Track* track = list->getTrackById(trackId, false))
        return track;
    // A new track would write its first chunk over the stored marks.
    const QString trackBase = folder + hex(key) + QLatin1Char('/');
    if (QFileInfo::exists(trackBase + id + QLatin1Char('_') + hex(key) + QLatin1Char('_') + hex(trackId)
                          + QStringLiteral(".tsst"))
        || QFileInfo::exists(trackBase + hex(trackId))) {
        *notRead = true;
        return nullptr;
    }
    return list->getTrackById(trackId, true);
}

bool Measurement::editReadAnnotations(quint64 key, quint16 trackId, const std::function<bool(Track*)>& edit,
                                      bool* notRead)
{
    *notRead = false;
    const QString refusal = newWorkRefusal(NewWork::Marks, this, key);
    if (!refusal.isEmpty()) {
        tellNotSaved(tr("Marks not saved: %1").arg(refusal));
        return false;
    }
    // In use while edited: an unload leaves the list and its tracks alone meanwhile.
    beginTrackDataUse(key);
    Track* track = annotationTrack(key, trackId, notRead);
    const bool saved = track && edit(track);
    endTrackDataUse(key);
    if (!track)
        return false;
    if (!saved)
        tellNotSaved(tr("Marks not saved: %1").arg(tr("their file could not be written")));
    if (QThread::currentThread() == thread())
        emit annotationsChanged();
    else
        QMetaObject::invokeMethod(this, [this]() { emit annotationsChanged(); }, Qt::QueuedConnection);
    return saved;
}

void Measurement::editAnnotations(quint64 key, quint16 trackId, std::function<bool(Track*)> edit)
{
    if (key == 0)
        return;
    bool notRead = false;
    editReadAnnotations(key, trackId, edit, &notRead);
    if (!notRead)
        return;
    // The data are read first, so that the edit joins the stored marks; on the pool, in turn
    // with the loads and unloads asked for before.
    runInBackground([this, key, trackId, edit]() {
        loadMeasurementDataFromDisk();
        bool stillNotRead = false;
        editReadAnnotations(key, trackId, edit, &stillNotRead);
        if (stillNotRead)
            tellNotSaved(tr("Marks not saved: %1").arg(tr("the stored marks could not be read")));
    });
}

void Measurement::tellNotSaved(const QString& message)
{
    qCWarning(cvData).noquote() << "Measurement" << hex(StorableId) + QLatin1Char(':') << message;
    if (QThread::currentThread() == thread())
        emit trackDataNotSaved(message);
    else
        QMetaObject::invokeMethod(this, [this, message]() { emit trackDataNotSaved(message); }, Qt::QueuedConnection);
}

void Measurement::insertUserAnnotation(quint64 key, quint16 trackId, quint32 sampleNumber, QVariantMap annotation)
{
    qDebug() << "insert annotatiton called from " << sender();
    editAnnotations(key, trackId, [sampleNumber, annotation](Track* track) {
        track->AddVariantMapSample(sampleNumber, annotation);
        return track->saveAndReleaseData();
    });
}

void Measurement::insertUserAnnotationQml(QString deviceSerial, quint16 trackId, quint32 sampleNumber,
                                          QVariantMap annotation)
{
    insertUserAnnotation(keyFromHex(deviceSerial), trackId, sampleNumber, annotation);
}

void Measurement::deleteUserAnnotation(quint64 key, quint16 trackId, quint32 sampleNumber)
{
    // Stored at once, as an insert is: the screens edit the stored annotations directly.
    editAnnotations(key, trackId, [sampleNumber](Track* track) {
        track->removeSample(sampleNumber);
        return track->saveAndReleaseData();
    });
}

void Measurement::deleteUserAnnotationQml(QString deviceSerialString, quint16 trackId, quint32 sampleNumber)
{
    deleteUserAnnotation(keyFromHex(deviceSerialString), trackId, sampleNumber);
}

void Measurement::deleteAllUserAnnotations(QString deviceSerialString, quint16 trackId)
{
    editAnnotations(keyFromHex(deviceSerialString), trackId, [](Track* track) {
        track->clearSamples();
        return track->saveAndReleaseData();
    });
}

QVariantList Measurement::getAnnotationsQml(QString deviceSerialString, quint16 trackId, quint32 from, quint32 to)
{
    QVariantList annotations;
    // A read makes nothing: a list made here for data not loaded (a page that unloaded them, a
    // window still showing them) would be saved holding only the annotation track.
    TrackList* list = getTrackListConst(keyFromHex(deviceSerialString));
    Track* track = list ? list->getTrackById(trackId, false) : nullptr;
    if (!track)
        return annotations;
    if (from == 0 && to == 0)
        to = kLastSampleNumber;
    track->requestData(from, to);
    const QPair<QList<quint32>, QList<QVariantMap>> pairs = track->getVariantMapSamplePairs(from, to);
    track->releaseData(from, to);
    for (int i = 0; i < pairs.first.size(); ++i) {
        QVariantMap annotation = pairs.second.at(i);
        annotation.insert(QStringLiteral("sampleNumber"), QVariant::fromValue(pairs.first.at(i)));
        annotations << annotation;
    }
    return annotations;
}

void Measurement::setActivePlottersQml(QString deviceSerial, QVariantMap plotters)
{
    QVariantMap devicePlotters = getAttribute(kDevicePlotters).toMap();
    devicePlotters.insert(deviceSerial, plotters);
    setAttribute(kDevicePlotters, devicePlotters);
    emit persistentChanged(this);
}

QVariantMap Measurement::getActivePlottersQml(QString deviceSerial)
{
    return getAttribute(kDevicePlotters).toMap().value(deviceSerial).toMap();
}
