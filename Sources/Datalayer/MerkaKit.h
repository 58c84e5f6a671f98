#pragma once

#include "Datalayer/CorventeDevice.h"
#include "Datalayer/Kit.h"

#include <QHash>
#include <QList>
#include <QSharedPointer>

class DevicesModel;

// The kit of the raw-data edition: any number of sensors, each with a body position. It keeps
// its own copies of the sensors' device records (most recently added first) and stores them
// whole in its file "<kit id>.tsmk". A clone shares the records of the kit it was made from;
// a record lives as long as a kit holds it.
class MerkaKit : public Kit
{
    Q_OBJECT
public:
    enum MerkaKitAttribute {
        ATTR_KIT_STATE = 0,
        // "true" when the recording used the high-sensitivity sampling mode, else "false".
        ATTR_KIT_SENSOR_CONFIG = 1
    };
    Q_ENUM(MerkaKitAttribute)

    enum KitState {
        STATE_CONFIGURED = 0,
        STATE_RUNNING = 1,
        STATE_STOPPED = 2,
        STATE_UPLOADED = 3,
        STATE_EXPORTED = 4
    };
    Q_ENUM(KitState)

    explicit MerkaKit(quint64 kitId);
    // Same kit id with an empty device list.
    MerkaKit(const MerkaKit& other);
    ~MerkaKit() override;

    // The list model over the kit's records, made on first use on the calling thread and owned
    // by the program; it follows the records the kit holds now.
    Q_INVOKABLE DevicesModel* getDevicesModel();

    // Puts a copy of the record at the front, at that position; the copy saves its own device
    // record file. A record object already in the list is not added again.
    void addDevice(CorventeDevice* deviceToAdd, CorventeDevice::HumanDevicePosition position);
    QList<CorventeDevice*> getDevices() const { return DevicesList; }
    // The first record with that serial, or null (logged).
    CorventeDevice* getDevice(quint64 devSerial) const;
    bool hasDevice(quint64 serial) const;
    // Takes every record of that serial out of the kit; the sensor's own record file stays.
    void removeDevice(quint64 serial);

    // Same kit id and attributes, sharing the records; no processed versions, flags or path.
    MerkaKit* clone() const;

    QString displayName() override { return QStringLiteral("MERKA Kit"); }
    QString fileEnding() override { return QStringLiteral("tsmk"); }
    bool tryLoadFromStream(QDataStream& loadStream, bool replaceOwnValues,
                           Storable** createdStorable) override;
    void saveToStream(QDataStream& saveStream) override;

    // All serials in list order, zeros included.
    QList<quint64> getKitDeviceSerials() override;

private:
    void readRawDataFormat(QDataStream& stream);
    void takeOverRawDataFormat(MerkaKit& from);
    void moveRecordsToOwnThread();
    // Shows the current records in the model, on the model's thread.
    void refreshDevicesModel();

    DevicesModel* devicesInKitModel = nullptr;
    // What the model shows: the records as stored items. Shared with the model's last reset,
    // so a model still held by the screens never reads a freed list.
    QSharedPointer<QList<Storable*>> deviceItems;
    QList<CorventeDevice*> DevicesList;
    // Shared with clones; a record is freed with the last kit that holds it.
    QHash<CorventeDevice*, QSharedPointer<CorventeDevice>> deviceOwners;
};
