/*
 * Reads stored variants and variant maps by walking Qt's stream layout by hand (type id, null
 * flag, then payload). Every element count is checked against the bytes left in the device before
 * a container grows, and nesting stops at a fixed depth. Variant lists and maps recurse through
 * readVariantAt one level deeper. Text lists, byte-array lists and core scalar types go to Qt's
 * own readers. Any refusal sets the stream to ReadCorruptData, so callers only need to test the
 * returned flag or the status.
 */
#include "Datalayer/RecordStream.h"

#include "Helper.h"

#include <QByteArrayList>
#include <QIODevice>
#include <QStringList>
#include <QtDebug>

namespace {

// Deeper nesting is no attribute data; the bound keeps the reader's stack small.
constexpr int kMaxNesting = 32;
// Smallest stored variant (type and null flag), string and byte array (their length).
constexpr qint64 kMinVariantBytes = 5;
constexpr qint64 kMinStringBytes = 4;

bool readVariantAt(QDataStream& stream, QVariant& value, int depth);

// Logs the reason and marks the stream so that every later read fails too; it always returns false
// so callers can write `return corrupt(...)`.
bool corrupt(QDataStream& stream, const char* why)
{
    qWarning().noquote() << "Damaged stored value:" << why;
    stream.setStatus(QDataStream::ReadCorruptData);
    return false;
}

template <class Container, class ReadValue>
bool readCounted(QDataStream& stream, Container& container, qint64 minBytesEach, ReadValue readValue)
{
    quint32 count = 0;
    stream >> count;
    // A count of 1,000,000 map entries at 9 bytes each needs 9,000,000 bytes still left in the
    // device, or nothing is read.
    if (!RecordStream::countFits(stream, count, minBytesEach))
        return false;
    // Elements go into a fresh container that replaces the target only after all of them are read,
    // so a failure leaves the caller's container unchanged.
    Container read;
    for (quint32 i = 0; i < count; ++i) {
        if (!readValue(read))
            return false;
    }
    container = read;
    return true;
}

// A list of texts or byte arrays; Qt reads each element in bounded steps.
template <class List>
bool readPlainList(QDataStream& stream, QVariant& value)
{
    List list;
    if (!readCounted(stream, list, kMinStringBytes, [&stream](List& read) {
            typename List::value_type element;
            stream >> element;
            read.append(element);
            return stream.status() == QDataStream::Ok;
        }))
        return false;
    value = QVariant::fromValue(list);
    return true;
}

template <class Map>
bool readMapAt(QDataStream& stream, Map& map, int depth)
{
    // Each entry holds at least a key's 4-byte length and a variant's 5-byte type and flag, so 9
    // bytes.
    return readCounted(stream, map, kMinStringBytes + kMinVariantBytes, [&](Map& read) {
        QString key;
        QVariant value;
        stream >> key;
        // A map inside a map inside a map reaches depth 3 here.
        if (stream.status() != QDataStream::Ok || !readVariantAt(stream, value, depth + 1))
            return false;
        read.insert(key, value);
        return true;
    });
}

template <class Map>
bool readMapValue(QDataStream& stream, QVariant& value, int depth)
{
    Map map;
    if (!readMapAt(stream, map, depth))
        return false;
    value = map;
    return true;
}

bool readVariantAt(QDataStream& stream, QVariant& value, int depth)
{
    // Depth starts at 0 in the outermost call, so up to 33 levels are read.
    if (depth > kMaxNesting)
        return corrupt(stream, "nested too deeply");
    quint32 typeId = 0;
    qint8 isNull = 0;
    // Qt writes a 32-bit type id and a one-byte null flag before each payload.
    stream >> typeId >> isNull;
    if (stream.status() != QDataStream::Ok)
        return false;
    switch (typeId) {
    // An unknown type id stands for an invalid variant with no payload.
    case QMetaType::UnknownType:
        value = QVariant();
        return true;
    // A variant held in a variant is read one level deeper and wrapped again.
    case QMetaType::QVariant: {
        QVariant inner;
        if (!readVariantAt(stream, inner, depth + 1))
            return false;
        value = QVariant::fromValue(inner);
        return true;
    }
    case QMetaType::QCborSimpleType:
    case QMetaType::QCborValue:
    case QMetaType::QCborArray:
    case QMetaType::QCborMap:
        return corrupt(stream, "unsupported value type");
    case QMetaType::QVariantMap:
        return readMapValue<QVariantMap>(stream, value, depth);
    case QMetaType::QVariantHash:
        return readMapValue<QVariantHash>(stream, value, depth);
    case QMetaType::QVariantList: {
        QVariantList list;
        // Each list element is a whole variant, so it needs at least 5 bytes.
        if (!readCounted(stream, list, kMinVariantBytes, [&](QVariantList& read) {
                QVariant element;
                if (!readVariantAt(stream, element, depth + 1))
                    return false;
                read.append(element);
                return true;
            }))
            return false;
        value = list;
        return true;
    }
    case QMetaType::QStringList:
        return readPlainList<QStringList>(stream, value);
    case QMetaType::QByteArrayList:
        return readPlainList<QByteArrayList>(stream, value);
    default:
        break;
    }
    // Plain values read by Qt itself; types beyond the core (images, user types) may
    // allocate by their own stored sizes and are no attribute data.
    if (typeId > QMetaType::LastCoreType)
        return corrupt(stream, "unsupported value type");
    // A default value of the type gives load storage to write into; an id with no registered type
    // yields an invalid variant and is refused.
    QVariant read(int(typeId), nullptr);
    if (!read.isValid() || !QMetaType::load(stream, int(typeId), read.data()))
        return corrupt(stream, "unreadable value type");
    // The status is checked again because a read that ran short shows only there.
    if (stream.status() != QDataStream::Ok)
        return false;
    value = read;
    return true;
}

} // namespace

namespace RecordStream {

bool isKnownVersion(qint64 version)
{
    // Zero, negative versions and versions above the program's own are refused.
    return version > 0 && quint64(version) <= Helper::SerializationVersion();
}

bool readVersion(QDataStream& stream, qint64& version)
{
    stream >> version;
    if (stream.status() != QDataStream::Ok)
        return false;
    if (!isKnownVersion(version)) {
        qWarning().noquote() << "Unknown serialization version" << version;
        stream.setStatus(QDataStream::ReadCorruptData);
        return false;
    }
    return true;
}

bool countFits(QDataStream& stream, quint64 count, qint64 minBytesEach)
{
    if (stream.status() != QDataStream::Ok)
        return false;
    QIODevice* device = stream.device();
    // Without a device, on a sequential one or with no minimum size, the remaining length cannot
    // bound the count, so the count passes.
    if (!device || device->isSequential() || minBytesEach <= 0)
        return true;
    // Dividing instead of multiplying keeps a huge count from overflowing; 100 bytes left at 5
    // bytes each allow at most 20.
    const qint64 left = qMax<qint64>(0, device->size() - device->pos());
    if (count > quint64(left) / quint64(minBytesEach)) {
        qWarning().noquote() << "Stored count" << count << "exceeds the rest of the record";
        stream.setStatus(QDataStream::ReadCorruptData);
        return false;
    }
    return true;
}

bool readVariant(QDataStream& stream, QVariant& value)
{
    // A stream already in error reads nothing.
    return stream.status() == QDataStream::Ok && readVariantAt(stream, value, 0);
}

bool readVariantMap(QDataStream& stream, QVariantMap& map)
{
    return stream.status() == QDataStream::Ok && readMapAt(stream, map, 0);
}

} // namespace RecordStream
