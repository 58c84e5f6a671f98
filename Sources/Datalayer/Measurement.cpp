// The measurement's record and file, its track data as a whole (load, save, release, unload,
// erase) and its video mappings.
#include "Datalayer/Measurement.h"
#include "Datalayer/KitModel.h"

#include "CorvenFactory.h"
#include "CorvenHelper.h"
#include "Datalayer/Exporters/MeasurementExporter.h"
#include "Datalayer/FolderRemoval.h"
#include "Datalayer/RecordStream.h"
#include "Datalayer/ResultSwitch.h"
#include "Datalayer/Track.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "NotificationHub.h"
#include "TaskEdge.h"

#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QQmlEngine>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <QtDebug>

#include <memory>

namespace {

// The reader reads a field when the stored version is above its gate.
constexpr quint64 kGateLabelAndAttributes = 20140409;
constexpr quint64 kGateDevices = 20160623;
constexpr quint64 kGateBtIdentifications = 20160705;
constexpr quint64 kGateStopTime = 20160706;
constexpr quint64 kGateType = 20161103;
constexpr quint64 kGateKits = 20170200;
constexpr quint64 kGateUploaded = 20170705;
constexpr quint64 kGateVideoMappings = 20170825;
constexpr quint64 kGateLastModification = 20171219;
constexpr quint64 kGateStatus = 20180605;

// Smallest stored entries, for the count checks.
constexpr qint64 kAddressEntryBytes = 8 + 4;
constexpr qint64 kIdBytes = 8;
constexpr qint64 kMinStringBytes = 4;
constexpr qint64 kMinVideoMappingBytes = 8 + 8 + 4 + 4;

QString hex(quint64 value)
{
    return QString::number(value, 16);
}

using FolderRemoval::cannotDelete;
using FolderRemoval::entriesStay;
using FolderRemoval::folderStays;
using FolderRemoval::removeFolder;

// False, and nothing stored, when the value is the current one.
template <class T>
bool changeStoredValue(T& field, const T& value)
{
    if (field == value)
        return false;
    field = value;
    return true;
}

bool readAddressMap(QDataStream& stream, QMap<quint64, quint32>& map)
{
    quint32 count = 0;
    stream >> count;
    if (!RecordStream::countFits(stream, count, kAddressEntryBytes))
        return false;
    QMap<quint64, quint32> read;
    for (quint32 i = 0; i < count; ++i) {
        quint64 serial = 0;
        quint32 address = 0;
        stream >> serial >> address;
        read.insert(serial, address);
    }
    map = read;
    return stream.status() == QDataStream::Ok;
}

bool readIdSet(QDataStream& stream, QSet<quint64>& set)
{
    quint32 count = 0;
    stream >> count;
    if (!RecordStream::countFits(stream, count, kIdBytes))
        return false;
    QSet<quint64> read;
    for (quint32 i = 0; i < count; ++i) {
        quint64 id = 0;
        stream >> id;
        read.insert(id);
    }
    set = read;
    return stream.status() == QDataStream::Ok;
}

bool readTexts(QDataStream& stream, QStringList& texts)
{
    quint32 count = 0;
    stream >> count;
    if (!RecordStream::countFits(stream, count, kMinStringBytes))
        return false;
    QStringList read;
    for (quint32 i = 0; i < count && stream.status() == QDataStream::Ok; ++i) {
        QString text;
        stream >> text;
        read.append(text);
    }
    texts = read;
    return stream.status() == QDataStream::Ok;
}

} // namespace

Measurement::Measurement(QObject* parent, quint64 measurementId)
    : Storable(parent), kitsList(new QList<Storable*>()),
      SerializationVersion(Helper::SerializationVersion())
{
    StorableId = measurementId;
    // Made in the session chosen now; a scan's measurements take the scanner's folder instead.
    sessionDataFolder = CorvenHelper::getDataPath();
    CorvenHelper::getInstance()->countMeasurementCreation();
}

Measurement::Measurement(const Measurement& other) : Measurement(nullptr, other.StorableId)
{
    sessionDataFolder = other.sessionDataFolder;
    copyStoredValues(other);
}

Measurement::~Measurement()
{
    // Pool work still queued for this measurement ends first.
    QFuture<void> running;
    {
        QMutexLocker lock(&backgroundMutex);
        running = backgroundTask;
    }
    running.waitForFinished();
    for (MeasurementExporter* exporter : findChildren<MeasurementExporter*>(QString(), Qt::FindDirectChildrenOnly))
        exporter->waitForExport();
    // Loaded samples go with the measurement, else they stay in memory for good. A list that an
    // upload, processing run or export still holds is left to it.
    QList<TrackList*> lists;
    {
        QMutexLocker lock(&trackListMutex);
        for (auto it = DeviceTrackMap.begin(); it != DeviceTrackMap.end(); ++it) {
            if (trackDataUses.value(it.key()) == 0)
                lists << it.value();
        }
        DeviceTrackMap.clear();
    }
    for (TrackList* list : qAsConst(lists)) {
        list->unloadData();
        list->deleteLater();
    }
    // Uses this object still counts end with it: they must not keep the measurement in use.
    {
        QMutexLocker lock(&trackListMutex);
        for (auto it = trackDataUses.cbegin(); it != trackDataUses.cend(); ++it)
            countSharedUse(SharedUse::TrackData, it.key(), -it.value());
        for (quint64 key : qAsConst(exportUses))
            countSharedUse(SharedUse::ExportData, key, -1);
    }
    {
        QMutexLocker lock(&holdMutex);
        for (int purpose = 0; purpose < kHoldPurposes; ++purpose) {
            if (holds[purpose] > 0)
                countSharedUse(SharedUse::Hold, quint64(purpose), -holds[purpose]);
        }
    }
    CorvenHelper::getInstance()->countMeasurementDestruction();
    for (VideoMapping* mapping : qAsConst(videoMappings))
        mapping->deleteLater();
    videoMappings.clear();
    if (kitInMeasurementModel)
        kitInMeasurementModel->forgetMeasurement(this);
    // The kit copies belong to the measurement.
    for (Storable* kit : qAsConst(*kitsList))
        kit->deleteLater();
    delete kitsList;
}

KitModel* Measurement::getKitInMeasurementModel() const
{
    return kitInMeasurementModel.data();
}

void Measurement::setKitInMeasurementModel(KitModel* model)
{
    kitInMeasurementModel = model;
}

void Measurement::copyStoredValues(const Measurement& from)
{
    StartAddress = from.StartAddress;
    StopAddress = from.StopAddress;
    LastUploadAddresses = from.LastUploadAddresses;
    UserName = from.UserName;
    AppName = from.AppName;
    SetupName = from.SetupName;
    Label = from.Label;
    StartTime = from.StartTime;
    StopTime = from.StopTime;
    SamplingRate = from.SamplingRate;
    AttributeMap = from.AttributeMap;
    devicesInMeasurement = from.devicesInMeasurement;
    devicesUploaded = from.devicesUploaded;
    kitsInMeasurement = from.kitsInMeasurement;
    btIdentificationsInMeasurement = from.btIdentificationsInMeasurement;
    MeasurementType = from.MeasurementType;
}

void Measurement::runInBackground(std::function<void()> work)
{
    QMutexLocker lock(&backgroundMutex);
    backgroundQueue.append(std::move(work));
    if (backgroundRunning)
        return;
    backgroundRunning = true;
    backgroundTask = QtConcurrent::run(QThreadPool::globalInstance(), [this]() {
        for (;;) {
            std::function<void()> next;
            {
                QMutexLocker lock(&backgroundMutex);
                if (backgroundQueue.isEmpty()) {
                    backgroundRunning = false;
                    return;
                }
                next = backgroundQueue.takeFirst();
            }
            // A load, save or unload that fails is logged; the queue goes on.
            runAtTaskEdge("Measurement background work", next);
        }
    });
}

// Identity and plain values

QString Measurement::getMeasurementIDString() const
{
    return hex(StorableId);
}

QString Measurement::getStartTimeFileName() const
{
    return StartTime.toString(CorvenHelper::getInstance()->getDateTimeFilenameFormat());
}

QString Measurement::getLabel() const
{
    return Label.isEmpty() ? QStringLiteral("-") : Label;
}

QString Measurement::getUserName() const
{
    return UserName.isEmpty() ? QStringLiteral("Default") : UserName;
}

QString Measurement::displayName()
{
    return Label;
}

QString Measurement::generateFileName()
{
    return Helper::SanitizeFileName(hex(StorableId));
}

quint8 Measurement::getStorableState()
{
    return measurementStatus;
}

QString Measurement::storagePath()
{
    return sessionDataPath();
}

QString Measurement::entityName()
{
    return tr("Measurement");
}

QString Measurement::fileEnding()
{
    return QStringLiteral("tsm");
}

QString Measurement::StorageShortName()
{
    return QStringLiteral("Data/");
}

void Measurement::debugOut()
{
    qDebug().noquote() << "measurement. id: " + hex(StorableId) + " Filename: " + generateFileName();
}

// Setters

void Measurement::setLabel(QString label)
{
    if (!changeStoredValue(Label, label))
        return;
    emit labelChanged(label);
    emit persistentChanged(this);
}

void Measurement::setStartTime(QDateTime dateTime)
{
    if (!changeStoredValue(StartTime, dateTime))
        return;
    emit startTimeChanged(dateTime);
    emit persistentChanged(this);
}

void Measurement::setStopTime(QDateTime dateTime)
{
    if (!changeStoredValue(StopTime, dateTime))
        return;
    emit stopTimeChanged(dateTime);
    emit persistentChanged(this);
}

void Measurement::setSamplingRate(quint16 rate)
{
    if (!changeStoredValue(SamplingRate, rate))
        return;
    emit samplingRateChanged();
    emit persistentChanged(this);
}

void Measurement::setMeasurementType(qint32 type)
{
    if (changeStoredValue(MeasurementType, type))
        emit persistentChanged(this);
}

void Measurement::setAttribute(QString Key, QVariant Value)
{
    Storable::setAttribute(Key, Value);
    emit persistentChanged(this);
}

void Measurement::emitComplete()
{
    emit measurementTrackListComplete(this);
    emit trackIDsChanged();
}

void Measurement::emitSignalProcessingComplete()
{
    emit signalProcessingComplete(this);
}

// Record

void Measurement::saveToStream(QDataStream& stream)
{
    stream << qint64(Helper::SerializationVersion()) << StorableId << StartAddress << StopAddress << AppName
           << SetupName << Label << UserName << StartTime << StopTime << qint16(SamplingRate)
           << LastUploadAddresses << AttributeMap << devicesInMeasurement << devicesUploaded
           << kitsInMeasurement << btIdentificationsInMeasurement << MeasurementType
           << qint32(videoMappings.size());
    for (const VideoMapping* mapping : qAsConst(videoMappings))
        mapping->writeRecord(stream);
    stream << LastModification << qint8(measurementStatus);
}

bool Measurement::storedRecordIsNewer()
{
    // An object that has neither read nor written its record yet has no save of its own to
    // tell apart.
    if (!LastModification.isValid())
        return false;
    QFile file(getAbsoluteFileName());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QDataStream stream(&file);
    Measurement stored(nullptr, StorableId);
    stored.setLoadMode(MetaDataOnly);
    stored.readRecord(stream);
    // Made on this thread, which may have no event loop to delete them later.
    qDeleteAll(stored.videoMappings);
    stored.videoMappings.clear();
    return stream.status() == QDataStream::Ok && stored.LastModification > LastModification;
}

void Measurement::readRecord(QDataStream& stream)
{
    qint64 storedVersion = 0;
    if (!RecordStream::readVersion(stream, storedVersion))
        return;
    const quint64 version = quint64(storedVersion);
    SerializationVersion = version;
    stream >> StorableId;
    if (!readAddressMap(stream, StartAddress) || !readAddressMap(stream, StopAddress))
        return;
    stream >> AppName >> SetupName;
    if (version > kGateLabelAndAttributes)
        stream >> Label;
    stream >> UserName >> StartTime;
    if (version > kGateStopTime)
        stream >> StopTime;
    qint16 rate = 0;
    stream >> rate;
    SamplingRate = quint16(rate);
    if (!readAddressMap(stream, LastUploadAddresses))
        return;
    if (version > kGateLabelAndAttributes) {
        if (!RecordStream::readVariantMap(stream, AttributeMap))
            return;
        if (version > kGateDevices) {
            if (!readIdSet(stream, devicesInMeasurement))
                return;
            if (version > kGateUploaded && !readIdSet(stream, devicesUploaded))
                return;
        }
    }
    if (version > kGateKits && !readIdSet(stream, kitsInMeasurement))
        return;
    // Older records end before the first field they lack from here on.
    if (version <= kGateBtIdentifications || !readTexts(stream, btIdentificationsInMeasurement))
        return;
    if (version <= kGateType)
        return;
    stream >> MeasurementType;
    if (version <= kGateVideoMappings)
        return;
    qint32 count = 0;
    stream >> count;
    if (stream.status() != QDataStream::Ok)
        return;
    if (count < 0) {
        qWarning() << "Measurement record with a negative number of video mappings" << count;
        stream.setStatus(QDataStream::ReadCorruptData);
        return;
    }
    if (!RecordStream::countFits(stream, quint64(count), kMinVideoMappingBytes))
        return;
    for (qint32 i = 0; i < count; ++i) {
        VideoMapping* mapping = VideoMapping::readRecord(stream);
        if (!mapping)
            return;
        videoMappings.append(mapping);
    }
    if (version > kGateLastModification)
        stream >> LastModification;
    if (version > kGateStatus) {
        qint8 status = 0;
        stream >> status;
        measurementStatus = quint8(status);
    }
}

void Measurement::takeOver(Measurement& from)
{
    StorableId = from.StorableId;
    copyStoredValues(from);
    LastModification = from.LastModification;
    SerializationVersion = from.SerializationVersion;
    measurementStatus = from.measurementStatus;
    for (VideoMapping* mapping : qAsConst(videoMappings))
        mapping->deleteLater();
    videoMappings = from.videoMappings;
    from.videoMappings.clear();
}

void Measurement::dropVideoMappings()
{
    // Made on this thread by a read that failed; nobody else knows them.
    qDeleteAll(videoMappings);
    videoMappings.clear();
}

void Measurement::adoptVideoMappings(QThread* home)
{
    if (home)
        moveChildrenToThread(home);
    for (VideoMapping* mapping : qAsConst(videoMappings))
        connect(mapping, &VideoMapping::persistenChanged, this, &Storable::saveToDisk, Qt::UniqueConnection);
}

void Measurement::moveChildrenToThread(QThread* thread)
{
    for (VideoMapping* mapping : qAsConst(videoMappings)) {
        if (mapping->thread() != thread)
            mapping->moveToThread(thread);
    }
}

bool Measurement::tryLoadFromStream(QDataStream& stream, bool replaceOwnValues, Storable** created)
{
    return readStoredRecord<Measurement>(
        stream, replaceOwnValues, created, [] { return new Measurement(nullptr, 0); },
        [](Measurement& measurement, QDataStream& in) {
            measurement.readRecord(in);
            if (in.status() != QDataStream::Ok)
                measurement.dropVideoMappings();
        },
        [this](Measurement& from) { takeOver(from); },
        [this, replaceOwnValues](Measurement* measurement) {
            // The mappings go where the measurement went: to the recorded main thread, or to
            // this measurement's thread when it read into itself.
            QThread* home = replaceOwnValues ? thread() : mainThread;
            measurement->adoptVideoMappings(home);
            emit loadedMeasurementFromDisk(measurement);
        });
}

// Track data as a whole

void Measurement::loadMeasurementDataFromDisk()
{
    {
        QMutexLocker serial(&dataLoadMutex);
        // Lists read before another object of the measurement stored new data (an upload's end)
        // are read again, unless work uses this object: nothing is reloaded under it.
        if (dataIsLoaded && isTrackDataStale() && !isInUse()) {
            qCInfo(cvData).noquote() << "Measurement" << hex(StorableId) << "reads its track data again";
            unloadListsNotInUse();
            dataIsLoaded = false;
        }
        if (!dataIsLoaded) {
            const qint64 stamp = storedDataStamp();
            // Made by the factory like every other list; the scan runs here and installs the lists
            // before the load returns: a processing run reads them right after it.
            TrackList* scanner = CorvenFactory::constructTrackList(0, StorableId, sessionDataPath());
            scanner->setLoadMode(MetaDataOnly);
            // What a run that ended with the program left: its switch finished, or its staging gone.
            ResultSwitch::settleLeftOver(sessionDataPath() + hex(StorableId));
            // Installed once the scan is done with them: installing may drop a list read (one in
            // use stays), and the scan still marks each list after announcing it.
            QList<TrackList*> read;
            const QMetaObject::Connection collect = connect(
                    scanner, &TrackList::loadedTrackListFromDisk, this, [&read](TrackList* list) { read << list; },
                    Qt::DirectConnection);
            scanner->scanForFilesAndLoad();
            disconnect(collect);
            if (scanner->thread() == QThread::currentThread())
                delete scanner;
            else
                scanner->deleteLater();
            for (TrackList* list : qAsConst(read))
                setDeviceTrackList(list);
            NotificationHub::instance()->sendProgressIO(tr("Finished"), 1.0);
            dataIsLoaded = true;
            loadedDataStamp = stamp;
        }
    }
    // Outside the lock: a receiver may ask for the data again.
    emit loadedMeasurementDataFromDisk(this);
}

void Measurement::parallelLoadMeasurementDataFromDisk()
{
    mainThread = QThread::currentThread();
    runInBackground([this]() { loadMeasurementDataFromDisk(); });
}

void Measurement::saveSingleTrackList(quint64 key)
{
    TrackList* list = getTrackList(key);
    if (!list) {
        qDebug().noquote() << " Failed to save tracklist for measurement " + hex(StorableId) + " device: "
                + hex(key);
        return;
    }
    ModifyLocker locker(list);
    list->saveToDisk();
    for (Track* track : list->getAllTracks())
        track->saveToDisk();
}

void Measurement::saveAllTrackLists()
{
    // Not while the lists are being loaded or unloaded.
    QMutexLocker serial(&dataLoadMutex);
    QList<quint64> keys;
    {
        QMutexLocker lock(&trackListMutex);
        keys = DeviceTrackMap.keys();
    }
    for (quint64 key : qAsConst(keys))
        saveSingleTrackList(key);
}

void Measurement::parallelSaveMeasurementData()
{
    saveToDisk();
    runInBackground([this]() { saveAllTrackLists(); });
}

void Measurement::releaseSingleTrackList(quint64 key)
{
    TrackList* list = getTrackList(key);
    if (!list) {
        qDebug().noquote() << " Failed to release tracklist for measurement " + hex(StorableId) + " device: "
                + hex(key);
        return;
    }
    qCDebug(cvData).noquote() << " measurement " + hex(StorableId) + " releases tracklist for device: " + hex(key);
    for (Track* track : list->getAllTracks()) {
        qCDebug(cvData).noquote() << " measurement " + hex(StorableId) + " releases track for device: " + hex(key)
                + "track  :" + hex(track->getTrackId());
        track->releaseData(0, Track::kLastSampleNumber);
    }
}

void Measurement::releaseAllTrackLists()
{
    QList<quint64> keys;
    {
        QMutexLocker lock(&trackListMutex);
        keys = DeviceTrackMap.keys();
    }
    for (quint64 key : qAsConst(keys))
        releaseSingleTrackList(key);
}

void Measurement::unloadAllDataForDevice(quint64 key)
{
    TrackList* list = nullptr;
    {
        QMutexLocker lock(&trackListMutex);
        list = DeviceTrackMap.take(key);
    }
    if (!list)
        return;
    list->unloadData();
    list->deleteLater();
}

void Measurement::unloadListsNotInUse()
{
    // Lists in use stay: an upload, processing run or export still works with their tracks.
    QList<TrackList*> lists;
    {
        QMutexLocker lock(&trackListMutex);
        for (auto it = DeviceTrackMap.begin(); it != DeviceTrackMap.end();) {
            if (trackDataUses.value(it.key()) > 0) {
                ++it;
                continue;
            }
            lists << it.value();
            it = DeviceTrackMap.erase(it);
        }
    }
    for (TrackList* list : qAsConst(lists)) {
        list->unloadData();
        list->deleteLater();
    }
    loadedDataStamp = -1;
}

void Measurement::unloadAllData()
{
    {
        QMutexLocker serial(&dataLoadMutex);
        unloadListsNotInUse();
        dataIsLoaded = false;
    }
    NotificationHub::instance()->sendProgressIO(QStringLiteral("Finished"), 1.0);
}

void Measurement::parallelUnloadAllData()
{
    runInBackground([this]() { unloadAllData(); });
}

bool Measurement::eraseFromDisk(QString* why)
{
    const auto refuse = [why](const QString& reason) {
        if (why)
            *why = reason;
        return false;
    };
    // Work on it would write the record and data back, or read them as they go.
    const QString user = usedBy();
    if (!user.isEmpty())
        return refuse(tr("The measurement is in use by %1; delete it when that has ended.").arg(user));
    // Whole or not at all: what could not be removed is found before anything goes.
    const QString record = getAbsoluteFileName();
    const QString folder = sessionDataPath() + hex(StorableId);
    const bool stored = QFileInfo::exists(record);
    if (stored || QFileInfo::exists(folder)) {
        const QString recordStays = entriesStay(storagePath());
        if (!recordStays.isEmpty())
            return refuse(cannotDelete(stored ? record : folder, recordStays));
    }
    const QString dataStays = folderStays(folder);
    if (!dataStays.isEmpty())
        return refuse(dataStays);
    // A raw-data kit is made for one recording, with an id of its own: a record of it that an
    // earlier set-up left in the kits folder is named by this measurement alone and goes with
    // it. Other kits there are athletes and subjects that many measurements name.
    const QString kitFolder = QDir::cleanPath(sessionDataPath() + QStringLiteral("../Kits")) + QLatin1Char('/');
    QStringList kitRecords;
    for (quint64 kitId : getKitIDsInMeasurement()) {
        const QString path = kitFolder + hex(kitId) + QStringLiteral(".tsmk");
        if (QFileInfo::exists(path))
            kitRecords << path;
    }
    if (!kitRecords.isEmpty()) {
        const QString kitsStay = entriesStay(kitFolder);
        if (!kitsStay.isEmpty())
            return refuse(cannotDelete(kitRecords.first(), kitsStay));
    }
    for (const QString& path : qAsConst(kitRecords)) {
        QFile kitRecord(path);
        if (!kitRecord.remove() && kitRecord.exists())
            return refuse(cannotDelete(path, kitRecord.errorString()));
    }

    QString recordKept;
    const bool fileRemoved = Storable::eraseFromDisk(&recordKept);
    if (!recordKept.isEmpty())
        return refuse(recordKept);
    const QString folderKept = removeFolder(folder);
    if (folderKept.isEmpty()) {
        emit erased();
        return fileRemoved;
    }
    // Its samples would stay on disk where nothing lists them: the record goes back.
    qCWarning(cvData).noquote() << "Deletion of measurement data folder failed:" << folderKept;
    if (stored && !saveToDiskImmediate())
        qCWarning(cvData).noquote() << "The record of the measurement could not be written back:" << record;
    return refuse(folderKept);
}

// Video mappings

void Measurement::addVideoMapping(QUrl videoFile)
{
    auto* mapping = new VideoMapping(this, StorableId, videoFile);
    videoMappings.append(mapping);
    emit persistentChanged(this);
    emit videoMappingsChanged();
    connect(mapping, &VideoMapping::persistenChanged, this, &Storable::saveToDisk);
}

void Measurement::deleteVideoMapping(int index)
{
    if (index >= 0 && index < videoMappings.size())
        videoMappings.takeAt(index)->deleteLater();
    emit persistentChanged(this);
    emit videoMappingsChanged();
}

QVariant Measurement::getVideoMappings()
{
    QList<QObject*> mappings;
    for (VideoMapping* mapping : qAsConst(videoMappings))
        mappings.append(mapping);
    return QVariant::fromValue(mappings);
}

VideoMapping* Measurement::getVideoMapping(int index)
{
    if (index < 0 || index >= videoMappings.size())
        return nullptr;
    VideoMapping* mapping = videoMappings.at(index);
    QQmlEngine::setObjectOwnership(mapping, QQmlEngine::CppOwnership);
    return mapping;
}

namespace {
QMutex refusalMutex;
QString refusalReason;
} // namespace

void Measurement::setNewWorkRefusal(const QString& reason)
{
    QMutexLocker lock(&refusalMutex);
    refusalReason = reason;
}

QString Measurement::sessionLeavingReason()
{
    QMutexLocker lock(&refusalMutex);
    return refusalReason;
}
