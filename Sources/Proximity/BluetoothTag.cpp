/*
 * Ranks Bluetooth tags for the user interface and holds their address, name, scan time and signal
 * strength, emitting a change signal on every set. The static relations give list orders:
 * closerThan puts the stronger signal first, and higherInListThan ranks beacons, then recent tags,
 * then weaker signals.
 */
#include "BluetoothTag.h"

namespace {
bool isBeacon(const BluetoothTag* tag)
{
    const QString name = tag->getName();
    return name.contains(QLatin1String("MiniBeacon")) || name.contains(QLatin1String("BlueUp"));
}

// Example: now 10000 and stamp 7500 give 2500, which is recent; a stamp of 10100 wraps to a huge
// number and is not recent.
bool isRecent(const BluetoothTag* tag, quint64 nowSeconds)
{
    // Unsigned: a time stamp in the future is not recent.
    return nowSeconds - quint64(tag->getTimeStamp()) < 3000;
}
} // namespace

BluetoothTag::BluetoothTag(QObject* parent) : QObject(parent) {}

// The RSSI field is an int, but the constructor and setRSSI take a qint8, so the stored value
// always lies between -128 and 127.
BluetoothTag::BluetoothTag(QString address, quint64 seconds, qint8 rssi, QObject* parent)
    : QObject(parent)
    , BtAdressString(std::move(address))
    , timeStamp(seconds)
    , RSSI(rssi)
{
}

QDateTime BluetoothTag::getLastScan() const
{
    return QDateTime::fromSecsSinceEpoch(qint64(timeStamp));
}

void BluetoothTag::setAddress(const QString& address)
{
    BtAdressString = address;
    emit addressChanged();
}

void BluetoothTag::setName(const QString& name)
{
    Name = name;
    emit nameChanged();
}

void BluetoothTag::setTimeStamp(quint64 seconds)
{
    timeStamp = seconds;
    emit timeChanged();
}

void BluetoothTag::setRSSI(qint8 rssi)
{
    RSSI = rssi;
    emit rssiChanged();
}

bool BluetoothTag::closerThan(const BluetoothTag* s1, const BluetoothTag* s2)
{
    return s1->RSSI > s2->RSSI;
}

bool BluetoothTag::higherInListThan(const BluetoothTag* s1, const BluetoothTag* s2)
{
    return higherInListThanAt(s1, s2, quint64(QDateTime::currentSecsSinceEpoch()));
}

// Each step decides only where the two tags differ. A beacon beats a non-beacon; then a recent tag
// beats a stale one; then -80 ranks before -60.
bool BluetoothTag::higherInListThanAt(const BluetoothTag* a, const BluetoothTag* b, quint64 nowSeconds)
{
    const bool beaconA = isBeacon(a);
    if (beaconA != isBeacon(b))
        return beaconA;
    const bool recentA = isRecent(a, nowSeconds);
    if (recentA != isRecent(b, nowSeconds))
        return recentA;
    return a->RSSI < b->RSSI;
}
