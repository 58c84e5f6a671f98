/*
 * Keeps a kit's numbered attributes inside the "KitsMap" entry of the record's attribute map, and
 * its processed-processor versions in a map. Both are guarded by the modify lock that a save also
 * holds. Setting an attribute or marking a processor done emits persistentChanged; selection emits
 * volatileChanged. Files hold a head (version, id, attribute map), then the processed map and the
 * modification stamp. They are read back field by field behind version gates, so older files stop
 * earlier. readKitRecord reads into a fresh K(0) and then either hands the result to
 * takeOverKitFormat or announces it as loadedKitFromDisk.
 */
#include "Datalayer/Kit.h"

#include "Controller/ProcessorController.h"
#include "CorvenHelper.h"
#include "Helper.h"

#include <QMutexLocker>

namespace {

// Version gates of the kit format: a field is read when the stored version is above its gate.
constexpr quint64 kGateProcessed = 20180225;
constexpr quint64 kGateModification = 20190106;

// Stored processor id (16 bits) and version (double).
constexpr qint64 kProcessedEntryBytes = 2 + 8;

} // namespace

// This is the key of the attribute-map entry that holds the kit's own numbered attributes.
const QString Kit::ATTRIBUTE_KIT = QStringLiteral("KitsMap");

// The record id follows the kit id: cloud staging names a kit's files by it.
Kit::Kit(quint64 kitId) : Storable(nullptr), Id(kitId)
{
    StorableId = kitId;
}

// Delegating to the id constructor leaves attributes, processed versions, selection and storage
// path empty; copyIdentityTo is what copies attributes.
Kit::Kit(const Kit& other) : Kit(other.Id) {}

void Kit::setID(quint64 kitID)
{
    Id = kitID;
    // The record id is kept equal to the kit id, as in the constructor.
    StorableId = kitID;
}

QString Kit::getName() const
{
    // For example, id 255 gives "ff".
    return QString::number(Id, 16);
}

void Kit::setSelected(bool value)
{
    selected = value;
    // Emits volatileChanged rather than persistentChanged: selection is not written by
    // saveToStream.
    emit volatileChanged(this);
}

QRecursiveMutex* Kit::attributeLock() const
{
    // The lock a save holds while it writes the record.
    return const_cast<QRecursiveMutex*>(&ModifyMutex);
}

QVariantMap Kit::kitsMap() const
{
    QMutexLocker lock(attributeLock());
    // Returns a copy; a missing KitsMap entry gives an empty map.
    return AttributeMap.value(ATTRIBUTE_KIT).toMap();
}

QVariant Kit::getKitAttribute(int attribute) const
{
    // Attributes are keyed by their number as decimal text, e.g. attribute 12 under "12".
    return kitsMap().value(QString::number(attribute));
}

QString Kit::getKitAttributeQML(int attribute) const
{
    return getKitAttribute(attribute).toString();
}

void Kit::setKitAttribute(int attribute, QVariant value)
{
    {
        QMutexLocker lock(attributeLock());
        QVariantMap map = kitsMap();
        const QString key = QString::number(attribute);
        // An attribute never set counts as an empty text: setting one stores nothing.
        const QVariant current = map.value(key, QString());
        if (current == value)
            return;
        // The changed copy is written back whole under the same lock that covered the read, so a
        // concurrent setter cannot slip in between.
        map.insert(key, value);
        AttributeMap.insert(ATTRIBUTE_KIT, map);
    }
    // Signalled after the lock is released, so connected slots run without holding it.
    emit persistentChanged(this);
}

void Kit::setKitAttributeQML(int attribute, QString value)
{
    setKitAttribute(attribute, QVariant(value));
}

void Kit::setKitState(int stateAttribute, int newState)
{
    setKitAttribute(stateAttribute, QVariant(newState));
    // Saved at once here, whether or not setKitAttribute found anything to change.
    saveToDiskImmediate();
    emit kitStateChanged(newState);
}

double Kit::getProcessedVersion(quint16 processorID) const
{
    QMutexLocker lock(attributeLock());
    return processingsDone.value(processorID, 0.0);
}

bool Kit::isProcessed(quint16 processorID) const
{
    return getProcessedVersion(processorID) != 0.0;
}

bool Kit::isProcessingNeeded(quint16 processorID) const
{
    // Needed when the current processor version is above the recorded one; a kit never processed
    // has 0, so any positive version asks for processing.
    return ProcessorController::getProcessorVersion(processorID) > getProcessedVersion(processorID);
}

void Kit::setIsProcessed(quint16 processorID)
{
    {
        QMutexLocker lock(attributeLock());
        // Records the processor's current version, so isProcessingNeeded turns false until that
        // version rises.
        processingsDone.insert(processorID, ProcessorController::getProcessorVersion(processorID));
    }
    emit persistentChanged(this);
}

QList<quint64> Kit::getKitDeviceSerials()
{
    // The base kit lists no devices, so every model check over its serials finds none.
    return {};
}

bool Kit::isMinimumKitState(int isHigher, int than)
{
    return isHigher >= than;
}

QString Kit::displayName()
{
    return QStringLiteral("Kit Name");
}

QString Kit::generateFileName()
{
    // The file name is the hex id, e.g. kit 0x1a2b gives "1a2b".
    return Helper::SanitizeFileName(QString::number(Id, 16));
}

QString Kit::storagePath()
{
    // A kit in a measurement lives at the path setStoragePath gave, which is empty until set.
    return isInMeasurement ? customStoragePath : CorvenHelper::getKitPath();
}

void Kit::copyIdentityTo(Kit& copy) const
{
    // setID keeps the record id in step; the lock is taken only for the map copy.
    copy.setID(Id);
    QMutexLocker lock(attributeLock());
    copy.AttributeMap = AttributeMap;
}

quint64 Kit::serialAttribute(int attribute) const
{
    return Helper::quint64FromHexString(getKitAttribute(attribute).toString());
}

QList<quint64> Kit::serialAttributes(std::initializer_list<int> attributes) const
{
    QList<quint64> serials;
    for (int attribute : attributes) {
        const quint64 serial = serialAttribute(attribute);
        // Zero stands for an unset or unreadable serial, so such attributes add no entry.
        if (serial != 0)
            serials << serial;
    }
    return serials;
}

void Kit::writeKitHead(QDataStream& stream) const
{
    // The version goes first as qint64, in the order readKitHead expects.
    stream << qint64(Helper::SerializationVersion()) << Id << AttributeMap;
}

bool Kit::readKitHead(QDataStream& stream, qint64& version)
{
    if (!RecordStream::readVersion(stream, version))
        return false;
    stream >> Id;
    StorableId = Id;
    return RecordStream::readVariantMap(stream, AttributeMap);
}

void Kit::saveToStream(QDataStream& stream)
{
    // Head and tail are written under one lock, so a concurrent setter cannot change the record
    // halfway through.
    QMutexLocker lock(attributeLock());
    writeKitHead(stream);
    stream << processingsDone << LastModification;
}

void Kit::readKitFormat(QDataStream& stream)
{
    qint64 version = 0;
    if (!readKitHead(stream, version))
        return;
    // A file of version 20180225 or lower ends after the attribute map; one up to 20190106 ends
    // after the processed map; newer ones also carry the modification stamp.
    if (quint64(version) <= kGateProcessed)
        return;
    quint32 count = 0;
    stream >> count;
    // A count that countFits rejects ends the read here, before any entry is inserted.
    if (!RecordStream::countFits(stream, count, kProcessedEntryBytes))
        return;
    // The loop also stops once the stream leaves Ok, so a short file does not run through a large
    // count.
    for (quint32 i = 0; i < count && stream.status() == QDataStream::Ok; ++i) {
        quint16 processorID = 0;
        double processedVersion = 0.0;
        stream >> processorID >> processedVersion;
        processingsDone.insert(processorID, processedVersion);
    }
    if (quint64(version) <= kGateModification)
        return;
    stream >> LastModification;
}

bool Kit::readRecordAgain()
{
    // A loaded object reads nothing more: the flags go for this read only.
    const bool meta = loadedMeta;
    const bool all = loadedAllData;
    loadedMeta = false;
    loadedAllData = false;
    if (loadFileFromDisk(getAbsoluteFileName(), true))
        return true;
    // On failure the flags come back, so the object counts as loaded just as before.
    loadedMeta = meta;
    loadedAllData = all;
    return false;
}

void Kit::takeOverKitFormat(const Kit& from)
{
    // Takes over id, record id, attributes, processed versions and stamp; selection, the
    // measurement flag and the storage path stay as they were.
    Id = from.Id;
    StorableId = from.StorableId;
    QMutexLocker lock(attributeLock());
    AttributeMap = from.AttributeMap;
    processingsDone = from.processingsDone;
    LastModification = from.LastModification;
}

void Kit::takeStoredValues(const Kit& stored)
{
    // Attribute 0 is the kit state. It is compared before and after, so only a real change emits;
    // state 2 read over state 2 stays silent.
    const QVariant before = getKitAttribute(0);
    takeOverKitFormat(stored);
    const QVariant after = getKitAttribute(0);
    if (after != before)
        emit kitStateChanged(after.toInt());
}

bool Kit::tryLoadFromStream(QDataStream& stream, bool replaceOwnValues, Storable** created)
{
    return readKitRecord<Kit>(stream, replaceOwnValues, created);
}
