#pragma once

#include "Datalayer/Storable.h"

#include <QDateTime>
#include <QString>
#include <QVector3D>

// The record of one Corvente sensor. Its persistent half (serial, addresses, labels, UWB
// identity, role, position, location) is stored as "Devices/" + serial + "_" + Bluetooth
// address + ".tsd"; the volatile half (links, state, battery, memory, charging, WiFi link,
// features, last calibration) lives only in memory. Lives on the main thread.
class CorventeDevice : public Storable
{
    Q_OBJECT
public:
    // A fixed underlying type: the state byte of a sensor's reply is taken as it comes.
    enum DeviceState : int {
        STATE_INIT = 0,
        STATE_HW_ERROR = 1,
        STATE_IDLE = 2,
        STATE_WAIT_RECORD = 3,
        STATE_RUNNING = 4,
        STATE_PAUSED = 5,
        STATE_LOW_BATTERY = 6,
        STATE_NOT_CONNECTED = 7
    };
    Q_ENUM(DeviceState)

    enum DecaRole { ROLE_TAG = 0, ROLE_ANCHOR = 1, ROLE_TIMEMASTER = 2 };
    Q_ENUM(DecaRole)

    enum DecaAnchorPosition {
        DECA_ANCHOR_POS_UNDEFINED = 0,
        DECA_ANCHOR_POS_TOP_LEFT = 1,
        DECA_ANCHOR_POS_TOP_CENTER = 2,
        DECA_ANCHOR_POS_TOP_RIGHT = 3,
        DECA_ANCHOR_POS_BOTTOM_LEFT = 4,
        DECA_ANCHOR_POS_BOTTOM_CENTER = 5,
        DECA_ANCHOR_POS_BOTTOM_RIGHT = 6,
        DECA_ANCHOR_POS_BOTTOM_CENTER_TIMEMASTER = 7
    };
    Q_ENUM(DecaAnchorPosition)

    enum HumanDevicePosition {
        HUMAN_POS_UNDEFINED = 0,
        HUMAN_POS_LEFT_HAND = 1,
        HUMAN_POS_RIGHT_HAND = 2,
        HUMAN_POS_RIGHT_FOOT = 3,
        HUMAN_POS_LEFT_SHIN = 4,
        HUMAN_POS_RIGHT_SHIN = 5,
        HUMAN_POS_LEFT_FOOT = 6,
        HUMAN_POS_RIGHT_LEG = 7,
        HUMAN_POS_LEFT_LEG = 8
    };
    Q_ENUM(HumanDevicePosition)

    // The record with its initial values: the loader of a folder scan.
    CorventeDevice();
    // A known sensor; with a serial other than 0 it is labelled and saved at once.
    CorventeDevice(quint64 Serial, QString BtAddress);

    // A parentless copy of the shown and stored values, made without signals.
    CorventeDevice* clone() const;

    quint64 getSerial() const { return serial; }
    QString getBtAddressString() const { return btAddress; }
    QString getUsbPort() const { return usbPort; }
    QString getFirmware() const { return firmwareRevision; }
    QString getDeviceLabel() const { return deviceLabel; }
    quint8 getDeviceRole() const { return deviceRole; }
    quint8 getDevicePosition() const { return devicePosition; }
    QVector3D getDeviceLocation() const { return deviceLocation; }
    quint64 getDecaNID() const { return decaNID; }
    quint64 getDecaEUI() const { return decaEUI; }
    quint64 getDeviceFeatures() const { return deviceFeatures; }
    QDateTime getLastCalibration() const { return lastCalibration; }
    DeviceState getState() const { return state; }
    quint16 getBatVoltage() const { return batVoltage; }
    quint8 getMemoryLevel() const { return memoryLevel; }
    bool getIsCharging() const { return isCharging; }
    bool getBtConnected() const { return btConnected; }
    bool getUsbConnected() const { return usbConnected; }
    bool getWifiConnected() const { return wifiConnected; }
    double getPingTime() const { return pingTime; }
    bool getOnline() const { return online; }
    QString getHeartRateDeviceLabel() const { return heartRateDeviceLabel; }
    QString getHeartRateBtAddress() const { return heartRateBtAddress; }

    qint8 getWifiLinkQuality() const;
    quint8 getChargingCurrent() const;
    quint64 getBtAddressQuint64() const;
    QString getBtIdentificationString() const;
    quint8 getDecaAddress() const;
    QString getStateString() const;
    bool isStreaming() const;

    // Stored values: each change is saved at once (persistentChanged).
    void setBtAddress(QString BtAddress);
    void setSerial(quint64 Serial);
    void setDeviceLabel(QString label);
    void setDevicePosition(quint8 position);
    void setLastCalibration(QDateTime date);
    void setDeviceRole(quint8 role);
    void setFirmware(QString firmware);
    void setDecaNID(quint64 nid);
    void setDecaEUI(quint64 eui);
    void setUsbPort(QString port);

    // Shown values (volatileChanged); the location is stored as well.
    void setUsbConnected(bool connected);
    void setBtConnected(bool connected);
    void setWifiConnected(bool connected);
    void setDeviceLocation(QVector3D location);
    void setBatVoltage(quint16 voltage);
    void setMemoryLevel(quint8 level);
    void setIsCharging(bool charging);
    void setChargingCurrent(quint8 current);
    void setState(DeviceState newState);
    void setOnline(bool isOnline);
    void setFeatures(quint64 features);
    // Fill level from the packed last written flash address.
    void calcMemoryLevel(quint32 lastAddress);

    QString displayName() override;
    QString generateFileName() override;
    QString storagePath() override;
    QString entityName() override { return QStringLiteral("Device"); }
    QString fileEnding() override { return QStringLiteral("tsd"); }
    QString StorageShortName() override { return QStringLiteral("Devices/"); }
    bool tryLoadFromStream(QDataStream& loadStream, bool replaceOwnValues,
                           Storable** createdStorable) override;
    void saveToStream(QDataStream& saveStream) override;

public slots:
    // Refuses while the serial is 0.
    bool saveToDisk() override;
    void updateLastCalibration();
    void newWifiLinkQuality(qint8 quality);
    void newPingTime(double time);

signals:
    void loadedDeviceFromDisk(CorventeDevice* device);
    void foundKnownBluetoothAddress(quint64 btAddress, quint64 deviceSerial);
    void connected(CorventeDevice* device);
    void disconnected(CorventeDevice* device);
    void newDeviceState(CorventeDevice::DeviceState state);
    void deviceIdle();
    void deviceRunning();

private:
    friend QDataStream& operator<<(QDataStream& stream, const CorventeDevice* device);
    friend QDataStream& operator>>(QDataStream& stream, CorventeDevice*& device);

    void writeRecord(QDataStream& stream) const;
    void readRecord(QDataStream& stream);
    // Saves the record under the name its changed address or serial gives it, then removes
    // the file of the old name. A failed save keeps the old file until a later save succeeds.
    void saveUnderNewName(const QString& oldPath);
    void eraseFile(const QString& path);
    void takeOver(const CorventeDevice& from);

    bool usbConnected = false;
    bool btConnected = false;
    bool wifiConnected = false;
    QString btAddress = QStringLiteral("-");
    QString usbPort = QStringLiteral("-");
    QString firmwareRevision = QStringLiteral("0");
    QString qstring;
    QString deviceLabel = QStringLiteral("-");
    QString heartRateDeviceLabel = QStringLiteral("-");
    QString heartRateBtAddress = QStringLiteral("-");
    quint64 decaNID = 0;
    quint64 decaEUI = 0;
    quint8 deviceRole = ROLE_TAG;
    quint64 deviceFeatures = 0;
    quint8 devicePosition = HUMAN_POS_UNDEFINED;
    QVector3D deviceLocation;
    QDateTime lastCalibration;
    DeviceState state = STATE_NOT_CONNECTED;
    quint64 serial = 0;
    quint16 batVoltage = 4000;
    quint8 memoryLevel = 0;
    qint8 wifiLinkQuality = 0;
    double pingTime = 0.0;
    bool isCharging = false;
    quint8 chargingCurrent = 0;
    bool online = false;

    // File of an old name still on disk because the save under the new name failed.
    QString staleFilePath;
};

// A record pointer as a stream element: written in the file format; read into a new
// parentless record, or null (stream status not Ok) when the record is damaged.
QDataStream& operator<<(QDataStream& stream, const CorventeDevice* device);
QDataStream& operator>>(QDataStream& stream, CorventeDevice*& device);
