#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

// One Bluetooth tag as the user interface lists it: its address, name, last scan time and
// signal strength.
class BluetoothTag : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString Address READ getAddress NOTIFY addressChanged)
    Q_PROPERTY(QString Name READ getName NOTIFY nameChanged)
    Q_PROPERTY(QDateTime LastScan READ getLastScan NOTIFY timeChanged)
    Q_PROPERTY(qulonglong timeStamp READ getTimeStamp NOTIFY timeChanged)
    Q_PROPERTY(QString RSSIString READ getRSSIString NOTIFY rssiChanged)
    Q_PROPERTY(int RSSI READ getRSSI NOTIFY rssiChanged)
public:
    explicit BluetoothTag(QObject* parent = nullptr);
    // `timeStamp` in seconds since the epoch.
    BluetoothTag(QString address, quint64 timeStamp, qint8 rssi, QObject* parent = nullptr);

    QString getAddress() const { return BtAdressString; }
    QString getName() const { return Name; }
    QDateTime getLastScan() const;
    qulonglong getTimeStamp() const { return timeStamp; }
    QString getRSSIString() const { return QString::number(RSSI); }
    int getRSSI() const { return RSSI; }

    void setAddress(const QString& address);
    void setName(const QString& name);
    void setTimeStamp(quint64 seconds);
    void setRSSI(qint8 rssi);

    // Sort relations: closer (stronger signal) first.
    static bool closerThan(const BluetoothTag* s1, const BluetoothTag* s2);
    // Beacons ("MiniBeacon", "BlueUp" in the name) first, then tags seen within the last 3000 s,
    // then the weaker signal first.
    static bool higherInListThan(const BluetoothTag* s1, const BluetoothTag* s2);
    // The same at a fixed time, in seconds since the epoch, so one sort sees one time.
    static bool higherInListThanAt(const BluetoothTag* s1, const BluetoothTag* s2, quint64 nowSeconds);

signals:
    void addressChanged();
    void nameChanged();
    void timeChanged();
    void rssiChanged();

private:
    QString BtAdressString;
    QString Name;
    quint64 timeStamp = 0;
    int RSSI = 0;
};
