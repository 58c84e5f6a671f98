#pragma once

#include "Datalayer/Storable.h"

#include <QDateTime>
#include <QString>

// A heart-rate belt seen in the sensors' Bluetooth low-energy scans. Identified by its
// address (the record id stays 0); stored as "HeartRateBelts/" + upper-case hex address + ".hrb".
class HrBeltDevice : public Storable
{
    Q_OBJECT
public:
    enum BeltType { T2 = 1, T3 = 2 };
    Q_ENUM(BeltType)

    HrBeltDevice();
    HrBeltDevice(QDateTime lastupdate, quint64 btaddress, qint8 rssi, QString type, QString name);

    // Upper-case hexadecimal without separators or leading zeros.
    QString getBtAddress() const;
    qint8 getRssi() const { return RSSI; }
    QString getName() const { return name; }
    QString getType() const { return type; }
    QDateTime getLastUpdate() const { return lastUpdate; }
    int getSecondsSinceLastUpdate() const;
    // A new sighting; neither announced nor saved.
    void update(QDateTime lastupdate, qint8 rssi);
    static BeltType BeltTypeFromString(const QString& ConnType);

    QString displayName() override { return getBtAddress(); }
    QString generateFileName() override;
    QString storagePath() override;
    QString entityName() override { return QStringLiteral("Heart Rate Belt"); }
    QString fileEnding() override { return QStringLiteral("hrb"); }
    bool tryLoadFromStream(QDataStream& loadStream, bool replaceOwnValues,
                           Storable** createdStorable) override;
    void saveToStream(QDataStream& saveStream) override;

public slots:
    void updateSecondsSinceLastUpdate() {}

signals:
    void loadedHrBeltDeviceFromDisk(HrBeltDevice* loadedHrBeltDevice);

private:
    void readRecord(QDataStream& stream);

    QDateTime lastUpdate;
    quint64 btAddress = 0;
    qint8 RSSI = 0;
    QString type;
    QString name;
};
