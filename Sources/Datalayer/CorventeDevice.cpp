/*
 * Implements the record of one sensor. Stored-value setters emit persistentChanged, and
 * shown-value setters emit volatileChanged. setBtAddress and setSerial also resave the record,
 * because both values are part of the file name. writeRecord writes a version-prefixed record, and
 * readRecord reads its fields in the same order until the stored version no longer exceeds a gate.
 * A rename first records the old path, then saves under the new name; saveToDisk deletes the old
 * file only after a save succeeds.
 */
#include "Datalayer/CorventeDevice.h"

#include "CorvenHelper.h"
#include "Datalayer/CalibrationDataMatrix.h"
#include "Datalayer/FlashAddress.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"

#include <QFile>
#include <QFileInfo>
#include <QtDebug>

#include <memory>
#include <utility>

namespace {

// Version gates of the device record: a field is read when the stored version is above its gate.
constexpr quint64 kGateFirmware = 20161100;
constexpr quint64 kGateLabel = 20161025;
constexpr quint64 kGateHeartRateLabel = 20161027;
constexpr quint64 kGateHeartRateAddress = 20161101;
constexpr quint64 kGateDeca = 20161114;
constexpr quint64 kGatePlacement = 20170500;
constexpr quint64 kGateModification = 20190106;

// Written in the slot that readRecord reads into qstring, so every saved record carries this text
// there whatever qstring holds.
const QString kPlaceholder = QStringLiteral("please recycle");

constexpr quint64 featureBit(FeatureFlagIndex index)
{
    // The index must be below 64 or the shift is undefined; index 3 gives 0x8.
    return Q_UINT64_C(1) << index;
}

} // namespace

CorventeDevice::CorventeDevice() : Storable(nullptr) {}

CorventeDevice::CorventeDevice(quint64 Serial, QString BtAddress) : Storable(nullptr)
{
    serial = Serial;
    StorableId = Serial;
    btAddress = BtAddress;
    // Serial 0 gets no label. For serial 0x1a2b3c, number() gives "1a2b3c", right(4) gives "2b3c",
    // and the label becomes "Corvente 2b3c".
    if (serial != 0)
        setDeviceLabel(QStringLiteral("Corvente ") + QString::number(serial, 16).right(4));
}

CorventeDevice* CorventeDevice::clone() const
{
    // Fields are assigned directly, so no setter signal fires. Fields not listed here
    // (chargingCurrent, deviceFeatures, lastCalibration, qstring, StorableId, LastModification)
    // keep the new record's defaults.
    auto* copy = new CorventeDevice;
    copy->btAddress = btAddress;
    copy->usbPort = usbPort;
    copy->usbConnected = usbConnected;
    copy->btConnected = btConnected;
    copy->wifiConnected = wifiConnected;
    copy->serial = serial;
    copy->online = online;
    copy->state = state;
    copy->firmwareRevision = firmwareRevision;
    copy->batVoltage = batVoltage;
    copy->memoryLevel = memoryLevel;
    copy->isCharging = isCharging;
    copy->deviceLabel = deviceLabel;
    copy->heartRateDeviceLabel = heartRateDeviceLabel;
    copy->heartRateBtAddress = heartRateBtAddress;
    copy->decaNID = decaNID;
    copy->decaEUI = decaEUI;
    copy->deviceRole = deviceRole;
    copy->devicePosition = devicePosition;
    copy->deviceLocation = deviceLocation;
    copy->wifiLinkQuality = wifiLinkQuality;
    copy->pingTime = pingTime;
    return copy;
}

// Derived values.

qint8 CorventeDevice::getWifiLinkQuality() const
{
    // While WiFi is down the stored quality is kept but reported as 0; getChargingCurrent below
    // does the same with the charging flag.
    return wifiConnected ? wifiLinkQuality : qint8(0);
}

quint8 CorventeDevice::getChargingCurrent() const
{
    return isCharging ? chargingCurrent : quint8(0);
}

quint64 CorventeDevice::getBtAddressQuint64() const
{
    // Works on a copy, because remove() edits in place; "00:11:22:33:44:55" is parsed as the hex
    // text "001122334455".
    return Helper::quint64FromHexString(QString(btAddress).remove(QLatin1Char(':')));
}

QString CorventeDevice::getBtIdentificationString() const
{
    // Takes the first ten characters as they stand: "001122aabbcc" gives "001122-AABB".
    return btAddress.mid(0, 6).toUpper() + QLatin1Char('-') + btAddress.mid(6, 4).toUpper();
}

quint8 CorventeDevice::getDecaAddress() const
{
    // Tags and the time master use the low byte of the EUI, anchors the second byte: EUI 0x1234
    // gives 0x34 for a tag and 0x12 for an anchor.
    switch (deviceRole) {
    case ROLE_TAG:
    case ROLE_TIMEMASTER: return quint8(decaEUI);
    case ROLE_ANCHOR: return quint8(decaEUI >> 8);
    default: return 0;
    }
}

QString CorventeDevice::getStateString() const
{
    return CorvenHelper::devStateToString(state);
}

bool CorventeDevice::isStreaming() const
{
    // True when either live bit, USB or Bluetooth, is set.
    return deviceFeatures & (featureBit(INDEX_FEATURE_LIVE_USB) | featureBit(INDEX_FEATURE_LIVE_BT));
}

// Stored values.

void CorventeDevice::setBtAddress(QString BtAddress)
{
    if (BtAddress == btAddress)
        return;
    // Must be read before btAddress changes, because generateFileName builds the name from
    // btAddress and serial.
    const QString oldPath = getAbsoluteFileName();
    btAddress = BtAddress;
    saveUnderNewName(oldPath);
    emit persistentChanged(this);
}

void CorventeDevice::setSerial(quint64 Serial)
{
    if (Serial == serial)
        return;
    const QString oldPath = getAbsoluteFileName();
    serial = Serial;
    // The id names the record in the cloud staging; records must not share it.
    StorableId = Serial;
    saveUnderNewName(oldPath);
    emit persistentChanged(this);
}

void CorventeDevice::setDeviceLabel(QString label)
{
    deviceLabel = label;
    emit persistentChanged(this);
}

void CorventeDevice::setDevicePosition(quint8 position)
{
    devicePosition = position;
    emit persistentChanged(this);
}

void CorventeDevice::setLastCalibration(QDateTime date)
{
    lastCalibration = date;
    emit persistentChanged(this);
}

void CorventeDevice::setDeviceRole(quint8 role)
{
    if (role == deviceRole)
        return;
    deviceRole = role;
    emit persistentChanged(this);
}

void CorventeDevice::setFirmware(QString firmware)
{
    if (firmware == firmwareRevision)
        return;
    firmwareRevision = firmware;
    emit persistentChanged(this);
}

void CorventeDevice::setDecaNID(quint64 nid)
{
    if (nid == decaNID)
        return;
    decaNID = nid;
    emit persistentChanged(this);
}

void CorventeDevice::setDecaEUI(quint64 eui)
{
    if (eui == decaEUI)
        return;
    decaEUI = eui;
    emit persistentChanged(this);
}

void CorventeDevice::setUsbPort(QString port)
{
    if (port == usbPort)
        return;
    usbPort = port;
    emit persistentChanged(this);
}

// Shown values.

void CorventeDevice::setUsbConnected(bool connected)
{
    if (connected == usbConnected)
        return;
    usbConnected = connected;
    emit volatileChanged(this);
}

void CorventeDevice::setBtConnected(bool connected)
{
    if (connected == btConnected)
        return;
    btConnected = connected;
    emit volatileChanged(this);
}

void CorventeDevice::setWifiConnected(bool connected)
{
    if (connected == wifiConnected)
        return;
    wifiConnected = connected;
    emit volatileChanged(this);
}

void CorventeDevice::newWifiLinkQuality(qint8 quality)
{
    if (quality == wifiLinkQuality)
        return;
    wifiLinkQuality = quality;
    emit volatileChanged(this);
}

void CorventeDevice::newPingTime(double time)
{
    if (time == pingTime) // NaN on either side counts as a change
        return;
    pingTime = time;
    emit volatileChanged(this);
}

void CorventeDevice::setDeviceLocation(QVector3D location)
{
    if (location == deviceLocation) // exact comparison: a NaN component counts as a change
        return;
    deviceLocation = location;
    emit volatileChanged(this);
    // The location is part of the file; the operator's entry must survive a restart.
    saveToDisk();
}

void CorventeDevice::setBatVoltage(quint16 voltage)
{
    if (voltage == batVoltage)
        return;
    batVoltage = voltage;
    emit volatileChanged(this);
}

void CorventeDevice::setMemoryLevel(quint8 level)
{
    if (level == memoryLevel)
        return;
    memoryLevel = level;
    emit volatileChanged(this);
}

void CorventeDevice::setIsCharging(bool charging)
{
    if (charging == isCharging)
        return;
    isCharging = charging;
    emit volatileChanged(this);
}

void CorventeDevice::setChargingCurrent(quint8 current)
{
    if (current == chargingCurrent)
        return;
    chargingCurrent = current;
    emit volatileChanged(this);
}

void CorventeDevice::setState(DeviceState newState)
{
    if (newState == state)
        return;
    state = newState;
    emit volatileChanged(this);
    // The specific idle or running signal goes out before the general newDeviceState.
    if (state == STATE_IDLE)
        emit deviceIdle();
    else if (state == STATE_RUNNING)
        emit deviceRunning();
    emit newDeviceState(state);
}

void CorventeDevice::setOnline(bool isOnline)
{
    if (isOnline == online)
        return;
    online = isOnline;
    emit volatileChanged(this);
    if (online) {
        emit connected(this);
        return;
    }
    // Going offline forces NOT_CONNECTED through setState, so its state signals arrive before
    // disconnected. Coming online leaves the state as it is.
    setState(STATE_NOT_CONNECTED);
    emit disconnected(this);
}

void CorventeDevice::setFeatures(quint64 features)
{
    if (features == deviceFeatures)
        return;
    // Stored before the role is derived, so handlers of the role change already see the new
    // feature word.
    deviceFeatures = features;
    // In the football edition the sensor's feature word decides its UWB role.
    if (CorvenHelper::getInstance()->getSelectedApp() == CorvenHelper::KOLVAR) {
        // The time-master bit wins over the role bit; with neither bit set the sensor is a tag.
        // setDeviceRole emits only when the role really changes.
        if (features & featureBit(INDEX_FEATURE_DECA_TIMEMASTER))
            setDeviceRole(ROLE_TIMEMASTER);
        else if (features & featureBit(INDEX_FEATURE_DECA_ROLE))
            setDeviceRole(ROLE_ANCHOR);
        else
            setDeviceRole(ROLE_TAG);
    }
    emit volatileChanged(this);
}

void CorventeDevice::calcMemoryLevel(quint32 lastAddress)
{
    // Top byte is the LUN, bits 8–23 the block, low byte the page: 0x01002A05 logs LUN 1, block
    // 42, page 5.
    qDebug().noquote() << QStringLiteral("----got LUN: %1 block: %2 page %3")
                              .arg(lastAddress >> 24)
                              .arg((lastAddress >> 8) & 0xFFFF)
                              .arg(lastAddress & 0xFF);
    const FlashAddress address(lastAddress);
    if (!address.isValid()) {
        qCWarning(cvData).noquote() << "Sensor" << displayName()
                                    << "reported a last flash address outside its flash:"
                                    << QString::number(lastAddress, 16) << "- memory level kept";
        return;
    }
    // Page distance from address zero. The product is widened to 64 bits so that ×100 cannot
    // overflow; half of kPagesTotal used gives 50.
    const quint32 usedPages = address.pagesTo(FlashAddress(0, 0, 0));
    setMemoryLevel(quint8(quint64(usedPages) * 100 / FlashAddress::kPagesTotal));
}

void CorventeDevice::updateLastCalibration()
{
    QDateTime date;
    // Only the date is used; the unique_ptr deletes the returned matrix. Comparing first avoids a
    // persistentChanged when the date is unchanged.
    std::unique_ptr<CalibrationDataMatrix> newest(CorvenHelper::getLatestCalibration(serial, &date));
    if (date != lastCalibration)
        setLastCalibration(date);
}

// Storage.

QString CorventeDevice::displayName()
{
    return QString::number(serial, 16);
}

QString CorventeDevice::generateFileName()
{
    // For serial 0x1a2b and address "-" the name before sanitizing is "1a2b_-".
    return Helper::SanitizeFileName(QString::number(serial, 16) + QLatin1Char('_') + btAddress);
}

QString CorventeDevice::storagePath()
{
    return CorvenHelper::getDevicePath();
}

bool CorventeDevice::saveToDisk()
{
    // A record without a serial is never written.
    if (serial == 0)
        return false;
    if (!Storable::saveToDisk())
        return false;
    // The old file is erased only after the new save succeeded. It is skipped when the new name
    // equals it, for example after an address changed and then changed back.
    if (!staleFilePath.isEmpty()) {
        const QString stale = std::exchange(staleFilePath, QString());
        if (stale != getAbsoluteFileName())
            eraseFile(stale);
    }
    return true;
}

void CorventeDevice::saveUnderNewName(const QString& oldPath)
{
    // The old path is recorded only if it is really on disk and differs from the new name. While
    // one deletion is pending, later old names are not recorded.
    if (staleFilePath.isEmpty() && oldPath != getAbsoluteFileName() && QFileInfo::exists(oldPath))
        staleFilePath = oldPath;
    saveToDisk();
}

void CorventeDevice::eraseFile(const QString& path)
{
    qDebug().noquote() << "erasing " + entityName() + " from folder: " + storagePath();
    // A failed removal is only logged; staleFilePath is already cleared at this point.
    if (!QFile::remove(path))
        qDebug().noquote() << " Failed to erase " + entityName() + " file: " + path;
}

void CorventeDevice::saveToStream(QDataStream& stream)
{
    writeRecord(stream);
}

void CorventeDevice::writeRecord(QDataStream& stream) const
{
    // Field order must match readRecord exactly. Position, the reserved zero byte and role go out
    // as qint8, the location as three doubles, and LastModification comes last.
    stream << qint64(Helper::SerializationVersion()) << serial << btAddress << usbPort
           << firmwareRevision << kPlaceholder << deviceLabel << heartRateDeviceLabel
           << heartRateBtAddress << decaNID << decaEUI << qint8(devicePosition)
           << double(deviceLocation.x()) << double(deviceLocation.y()) << double(deviceLocation.z())
           << qint8(0) << qint8(deviceRole) << LastModification;
}

void CorventeDevice::readRecord(QDataStream& stream)
{
    qint64 signedVersion = 0;
    // Nothing is read when the version cannot be read, so the record keeps its defaults.
    if (!RecordStream::readVersion(stream, signedVersion))
        return;
    const quint64 version = quint64(signedVersion);
    // Present in every version; StorableId follows the serial as in the constructor.
    stream >> serial >> btAddress >> usbPort;
    StorableId = serial;
    // Each gate is compared with ">", and reading stops at the first gate the version does not
    // exceed. A record whose version equals kGateDeca reads through heartRateBtAddress and leaves
    // decaNID and decaEUI unchanged.
    if (version > kGateFirmware)
        stream >> firmwareRevision >> qstring;
    if (version <= kGateLabel)
        return;
    stream >> deviceLabel;
    if (version <= kGateHeartRateLabel)
        return;
    stream >> heartRateDeviceLabel;
    if (version <= kGateHeartRateAddress)
        return;
    stream >> heartRateBtAddress;
    if (version <= kGateDeca)
        return;
    stream >> decaNID >> decaEUI;
    if (version <= kGatePlacement)
        return;
    qint8 position = 0;
    qint8 reserved = 0;
    qint8 role = 0;
    double x = 0;
    double y = 0;
    double z = 0;
    // Same order as writeRecord. The reserved byte is read only to stay aligned.
    stream >> position >> x >> y >> z >> reserved >> role;
    devicePosition = quint8(position);
    // The stored doubles are narrowed to float for QVector3D.
    deviceLocation = QVector3D(float(x), float(y), float(z));
    deviceRole = quint8(role);
    if (version <= kGateModification)
        return;
    stream >> LastModification;
}

// Copies only the stored half, without signals; links, state, battery and features stay as they
// are.
void CorventeDevice::takeOver(const CorventeDevice& from)
{
    serial = from.serial;
    StorableId = from.StorableId;
    btAddress = from.btAddress;
    usbPort = from.usbPort;
    firmwareRevision = from.firmwareRevision;
    qstring = from.qstring;
    deviceLabel = from.deviceLabel;
    heartRateDeviceLabel = from.heartRateDeviceLabel;
    heartRateBtAddress = from.heartRateBtAddress;
    decaNID = from.decaNID;
    decaEUI = from.decaEUI;
    devicePosition = from.devicePosition;
    deviceLocation = from.deviceLocation;
    deviceRole = from.deviceRole;
    LastModification = from.LastModification;
}

bool CorventeDevice::tryLoadFromStream(QDataStream& stream, bool replaceOwnValues, Storable** created)
{
    // The callables create a fresh record, read its fields, copy a read record into this one, and
    // announce a loaded record. How they are combined is up to readStoredRecord.
    return readStoredRecord<CorventeDevice>(
        stream, replaceOwnValues, created, [] { return new CorventeDevice; },
        [](CorventeDevice& device, QDataStream& in) { device.readRecord(in); },
        [this](CorventeDevice& from) { takeOver(from); },
        [this](CorventeDevice* device) {
            emit loadedDeviceFromDisk(device);
            const quint64 address = device->getBtAddressQuint64();
            // An address that parses to 0 is not announced.
            if (address != 0)
                emit foundKnownBluetoothAddress(address, device->getSerial());
        });
}

QDataStream& operator<<(QDataStream& stream, const CorventeDevice* device)
{
    // The device must not be null; it is dereferenced unchecked.
    device->writeRecord(stream);
    return stream;
}

QDataStream& operator>>(QDataStream& stream, CorventeDevice*& device)
{
    std::unique_ptr<CorventeDevice> read(new CorventeDevice);
    read->readRecord(stream);
    // A damaged stream yields null, and the unique_ptr deletes the partly read record. On success
    // the caller owns a parentless record.
    device = stream.status() == QDataStream::Ok ? read.release() : nullptr;
    return stream;
}
