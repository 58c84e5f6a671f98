/*
 * Holds one heart-rate belt's last sighting and stores it as a versioned record. Saving writes the
 * serialization version, then the address, signal strength, type, name and sighting time. Loading
 * reads the same fields back in that order after the version check. It either refreshes this
 * object or creates a new belt, which is announced through a signal.
 */
#include "Datalayer/HrBeltDevice.h"

#include "CorvenHelper.h"
#include "Helper.h"

#include <climits>

HrBeltDevice::HrBeltDevice() : Storable(nullptr) {}

HrBeltDevice::HrBeltDevice(QDateTime lastupdate, quint64 btaddress, qint8 rssi, QString type, QString name)
    : Storable(nullptr), lastUpdate(lastupdate), btAddress(btaddress), RSSI(rssi), type(type), name(name)
{
}

QString HrBeltDevice::getBtAddress() const
{
    // E.g. address 0xA1B2 gives "A1B2".
    return QString::number(btAddress, 16).toUpper();
}

int HrBeltDevice::getSecondsSinceLastUpdate() const
{
    if (lastUpdate.isNull())
        return 0;
    // A sighting time in the future gives a negative count, and the result is clamped to the int
    // range.
    return int(qBound<qint64>(INT_MIN, lastUpdate.secsTo(QDateTime::currentDateTime()), INT_MAX));
}

void HrBeltDevice::update(QDateTime lastupdate, qint8 rssi)
{
    lastUpdate = lastupdate;
    RSSI = rssi;
}

HrBeltDevice::BeltType HrBeltDevice::BeltTypeFromString(const QString& ConnType)
{
    if (ConnType.contains(QLatin1String("t2"), Qt::CaseInsensitive))
        return T2;
    if (ConnType.contains(QLatin1String("t4"), Qt::CaseInsensitive))
        return T3;
    return T2;
}

QString HrBeltDevice::generateFileName()
{
    return Helper::SanitizeFileName(getBtAddress());
}

QString HrBeltDevice::storagePath()
{
    return CorvenHelper::getHrBeltPath();
}

void HrBeltDevice::saveToStream(QDataStream& stream)
{
    stream << qint64(Helper::SerializationVersion()) << btAddress << RSSI << type << name << lastUpdate;
}

void HrBeltDevice::readRecord(QDataStream& stream)
{
    // Every known version holds all fields.
    qint64 version = 0;
    // When the version read fails, no field is read, so every field keeps its previous value.
    if (!RecordStream::readVersion(stream, version))
        return;
    stream >> btAddress >> RSSI >> type >> name >> lastUpdate;
}

bool HrBeltDevice::tryLoadFromStream(QDataStream& stream, bool replaceOwnValues, Storable** created)
{
    return readStoredRecord<HrBeltDevice>(
        stream, replaceOwnValues, created, [] { return new HrBeltDevice; },
        [](HrBeltDevice& belt, QDataStream& in) { belt.readRecord(in); },
        [this](HrBeltDevice& from) {
            lastUpdate = from.lastUpdate;
            btAddress = from.btAddress;
            RSSI = from.RSSI;
            type = from.type;
            name = from.name;
        },
        [this](HrBeltDevice* belt) { emit loadedHrBeltDeviceFromDisk(belt); });
}
