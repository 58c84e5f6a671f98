#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

class BluetoothTag;

// Tells from averaged signal strengths of Bluetooth tags which are near the host (at or above
// `Proximity/thresholdNextProximity`) and which are in its room (at or above
// `Proximity/thresholdRoomLevelProximity`). Readings are kept per tag and averaged over the last
// `Proximity/mSecsToAverage` ms every 300 ms; the signals report each change of the two sets.
// The tag objects belong to the detector.
class ProximityDetector : public QObject
{
    Q_OBJECT
public:
    static constexpr int kUpdateIntervalMs = 300;
    // An average is stale when it was not renewed within this many ms.
    static constexpr quint64 kAverageMaxAgeMs = 100;
    // The average of a tag without readings in the window.
    static constexpr double kNoSignal = -127;

    explicit ProximityDetector(QObject* parent = nullptr);
    ~ProximityDetector() override;

    // The strongest averaged tag among the white-listed addresses; an empty address and -127
    // when none.
    void getClosestTag(QString& macOut, qint8& rssiOut, const QStringList& MacWhiteList) const;
    void setAverage(const QString& MacTag, quint64 timeStamp, qint8 RSSI);
    void populateProximityList();
    // Both drop the tag's readings older than the window before `now` (ms since the epoch).
    double filterRSSIaverage(const QString& tag, quint64 now);
    double filterRSSImedian(const QString& tag, quint64 now);

signals:
    void newNextProximity(QString tag);
    void nextProximityGone(QString tag);
    void newRoomLevelProximity(QString tag);
    void roomLevelProximityGone(QString tag);
    void updateTagList();

public slots:
    // `timeStamp` in ms since the epoch; the anchor's address is not used.
    void newRSSI(QString MacTag, qulonglong timeStamp, qint8 RSSI);
    void newRSSI(QString MacAnchor, QString MacTag, qulonglong timeStamp, qint8 RSSI);
    void unknownRSSI(QString MacTag, QString TagName, qulonglong timeStamp, qint8 RSSI);
    void removeUnknown(QString MacTag);
    QList<QObject*> getUnknownTags();
    QList<QObject*> getTagListSortedByProximity();
    QList<QObject*> getCurrentBtTags();
    void init();
    // One averaging pass.
    void update();

private:
    // The tag's readings within the window, oldest first; older ones are deleted.
    QList<qint8> readingsInWindow(const QString& tag, quint64 now);
    // A tag left a set: told only when it was in it.
    void leave(QSet<QString>& set, const QString& tag, void (ProximityDetector::*gone)(QString));
    void place(QSet<QString>& set, const QString& tag, bool inside, void (ProximityDetector::*entered)(QString),
               void (ProximityDetector::*gone)(QString));
    BluetoothTag* adopt(BluetoothTag* tag);
    static void release(BluetoothTag* tag);

    QMap<QString, BluetoothTag*> KnownBtTagMap;
    QMap<QString, BluetoothTag*> UnknownBtTagMap;
    QMap<QString, QMap<quint64, qint8>> RssiRawMap;
    QMap<QString, QMap<quint64, qint8>> RssiMapAverage;
    QTimer* updateTimer;
    QSet<QString> nextProximity;
    QSet<QString> roomLevelProximity;
    qint8 thresholdNextProximity = -70;
    qint8 thresholdRoomLevelProximity = -80;
};
