/*
 * Collects raw signal readings per tag address and, on each timer tick, averages them over a time
 * window. It keeps one fresh average per tag and moves tags into or out of the near and room sets,
 * emitting a signal for each change. Readings arrive through newRSSI into RssiRawMap, and update
 * turns them into RssiMapAverage through setAverage. setAverage also creates, refreshes or drops
 * the listed tag objects in KnownBtTagMap. Tags reported through unknownRSSI are kept apart in
 * UnknownBtTagMap and listed separately.
 */
#include "ProximityDetector.h"

#include "Communication/LinkSettings.h"
#include "Proximity/BluetoothTag.h"

#include <QDateTime>
#include <QQmlEngine>

#include <algorithm>

namespace {
// Clamps before narrowing, so a setting of -200 becomes -128 instead of wrapping.
qint8 signalStrength(int value)
{
    return qint8(qBound(-128, value, 127));
}

// Difference as unsigned numbers: a time after `now` counts as far away too.
bool olderThan(quint64 timeStamp, quint64 now, quint64 ageMs)
{
    // Example: now 5000, stamp 2500 and age 2000 give 2500 > 2000, so the stamp is older.
    return now - timeStamp > ageMs;
}
} // namespace

ProximityDetector::ProximityDetector(QObject* parent)
    : QObject(parent)
    , updateTimer(new QTimer(this))
{
    // Connected before init starts the timer, so no tick is missed.
    connect(updateTimer, &QTimer::timeout, this, &ProximityDetector::update);
    init();
}

ProximityDetector::~ProximityDetector() = default; // the tags are children

void ProximityDetector::init()
{
    thresholdNextProximity = signalStrength(LinkSettings::number("Proximity/thresholdNextProximity", -70));
    thresholdRoomLevelProximity = signalStrength(LinkSettings::number("Proximity/thresholdRoomLevelProximity", -80));
    updateTimer->start(kUpdateIntervalMs);
}

void ProximityDetector::newRSSI(QString MacTag, qulonglong timeStamp, qint8 RSSI)
{
    // A second reading with the same time stamp for a tag replaces the first, because QMap keys
    // are unique.
    RssiRawMap[MacTag].insert(timeStamp, RSSI);
}

void ProximityDetector::newRSSI(QString MacAnchor, QString MacTag, qulonglong timeStamp, qint8 RSSI)
{
    Q_UNUSED(MacAnchor)
    newRSSI(MacTag, timeStamp, RSSI);
}

BluetoothTag* ProximityDetector::adopt(BluetoothTag* tag)
{
    tag->setParent(this);
    // With CppOwnership the QML engine never deletes tags handed out by the list getters; the
    // detector, as their parent, deletes them.
    QQmlEngine::setObjectOwnership(tag, QQmlEngine::CppOwnership);
    return tag;
}

void ProximityDetector::release(BluetoothTag* tag)
{
    // The user interface may still hold it until it has fetched the list anew.
    if (tag)
        tag->deleteLater();
}

void ProximityDetector::unknownRSSI(QString MacTag, QString TagName, qulonglong timeStamp, qint8 RSSI)
{
    // operator[] inserts a null entry for a new address, and the next line fills it. An empty name
    // keeps the name already stored.
    BluetoothTag*& tag = UnknownBtTagMap[MacTag];
    if (!tag)
        tag = adopt(new BluetoothTag);
    tag->setAddress(MacTag);
    if (!TagName.isEmpty())
        tag->setName(TagName);
    tag->setTimeStamp(timeStamp);
    tag->setRSSI(RSSI);
}

void ProximityDetector::removeUnknown(QString MacTag)
{
    // take yields nullptr for an address not in the map, and release ignores null.
    release(UnknownBtTagMap.take(MacTag));
}

QList<QObject*> ProximityDetector::getUnknownTags()
{
    QList<BluetoothTag*> tags = UnknownBtTagMap.values();
    const quint64 now = quint64(QDateTime::currentSecsSinceEpoch());
    // One `now` for the whole sort keeps the recent test from changing halfway through. The stable
    // sort keeps address order among equal tags.
    std::stable_sort(tags.begin(), tags.end(), [now](const BluetoothTag* a, const BluetoothTag* b) {
        return BluetoothTag::higherInListThanAt(a, b, now);
    });
    return QList<QObject*>(tags.cbegin(), tags.cend());
}

QList<QObject*> ProximityDetector::getTagListSortedByProximity()
{
    QList<BluetoothTag*> tags = KnownBtTagMap.values();
    // Strongest signal first; equal signals keep address order.
    std::stable_sort(tags.begin(), tags.end(), &BluetoothTag::closerThan);
    return QList<QObject*>(tags.cbegin(), tags.cend());
}

QList<QObject*> ProximityDetector::getCurrentBtTags()
{
    const QList<BluetoothTag*> tags = KnownBtTagMap.values();
    return QList<QObject*>(tags.cbegin(), tags.cend());
}

void ProximityDetector::update()
{
    // Milliseconds here, while tag time stamps are seconds.
    const quint64 now = quint64(QDateTime::currentMSecsSinceEpoch());
    const QStringList tags = RssiRawMap.keys();
    for (const QString& tag : tags)
        setAverage(tag, now, qint8(int(filterRSSIaverage(tag, now))));

    // Averages renewed above are fresh; one that was not renewed drops out of both sets.
    // Renewing first keeps a tag that stays near from being reported gone and new every pass.
    const QStringList averaged = RssiMapAverage.keys();
    for (const QString& tag : averaged) {
        // Each average holds exactly one stamp. Because kAverageMaxAgeMs (100) is below the 300 ms
        // interval, any average not renewed in this pass is stale.
        const QList<quint64> stamps = RssiMapAverage.value(tag).keys();
        if (std::none_of(stamps.cbegin(), stamps.cend(),
                         [now](quint64 stamp) { return olderThan(stamp, now, kAverageMaxAgeMs); }))
            continue;
        RssiMapAverage.remove(tag);
        leave(nextProximity, tag, &ProximityDetector::nextProximityGone);
        leave(roomLevelProximity, tag, &ProximityDetector::roomLevelProximityGone);
    }
    populateProximityList();
}

QList<qint8> ProximityDetector::readingsInWindow(const QString& tag, quint64 now)
{
    // The window is read from the settings on every call, and a negative value counts as 0. With
    // 0, only readings stamped exactly `now` survive.
    const quint64 window = quint64(qMax(0, LinkSettings::number("Proximity/mSecsToAverage", 2000)));
    QList<qint8> kept;
    auto found = RssiRawMap.find(tag);
    if (found == RssiRawMap.end())
        return kept;
    QMap<quint64, qint8>& readings = found.value();
    for (auto it = readings.begin(); it != readings.end();) {
        if (olderThan(it.key(), now, window)) {
            // erase returns the next iterator, so the loop continues safely while deleting.
            it = readings.erase(it);
        } else {
            kept.append(it.value());
            ++it;
        }
    }
    return kept;
}

double ProximityDetector::filterRSSIaverage(const QString& tag, quint64 now)
{
    const QList<qint8> kept = readingsInWindow(tag, now);
    if (kept.isEmpty())
        return kNoSignal;
    double sum = 0;
    for (qint8 rssi : kept)
        sum += rssi;
    // Example: readings -70 and -71 average to -70.5.
    return sum / kept.size();
}

double ProximityDetector::filterRSSImedian(const QString& tag, quint64 now)
{
    const QList<qint8> kept = readingsInWindow(tag, now);
    return kept.isEmpty() ? kNoSignal : kept.at(kept.size() / 2);
}

void ProximityDetector::setAverage(const QString& MacTag, quint64 timeStamp, qint8 RSSI)
{
    // The whole map is replaced, so a tag's average map always holds a single stamp.
    QMap<quint64, qint8> average;
    average.insert(timeStamp, RSSI);
    RssiMapAverage.insert(MacTag, average);

    if (BluetoothTag* known = KnownBtTagMap.value(MacTag)) {
        // A zero average drops the known tag and asks the list to refresh. A nonzero one updates
        // it or creates it with time stamp 0.
        if (RSSI != 0) {
            known->setRSSI(RSSI);
        } else {
            release(KnownBtTagMap.take(MacTag));
            emit updateTagList();
        }
    } else if (RSSI != 0) {
        KnownBtTagMap.insert(MacTag, adopt(new BluetoothTag(MacTag, 0, RSSI)));
        emit updateTagList();
    }
}

void ProximityDetector::leave(QSet<QString>& set, const QString& tag, void (ProximityDetector::*gone)(QString))
{
    // QSet::remove is true only when the tag was present, so the gone signal fires once per exit.
    if (set.remove(tag))
        emit (this->*gone)(tag);
}

void ProximityDetector::place(QSet<QString>& set, const QString& tag, bool inside,
                              void (ProximityDetector::*entered)(QString), void (ProximityDetector::*gone)(QString))
{
    // The entered signal fires only on the first entry; later passes inside stay silent.
    if (!inside) {
        leave(set, tag, gone);
    } else if (!set.contains(tag)) {
        set.insert(tag);
        emit (this->*entered)(tag);
    }
}

void ProximityDetector::populateProximityList()
{
    for (auto it = RssiMapAverage.cbegin(); it != RssiMapAverage.cend(); ++it) {
        if (it->isEmpty())
            continue;
        const qint8 rssi = it->first();
        // Example: -75 with thresholds -70 and -80 leaves the near set (signalling only if it was
        // there) and is placed in the room set.
        place(nextProximity, it.key(), rssi >= thresholdNextProximity, &ProximityDetector::newNextProximity,
              &ProximityDetector::nextProximityGone);
        place(roomLevelProximity, it.key(), rssi >= thresholdRoomLevelProximity,
              &ProximityDetector::newRoomLevelProximity, &ProximityDetector::roomLevelProximityGone);
    }
}

void ProximityDetector::getClosestTag(QString& macOut, qint8& rssiOut, const QStringList& MacWhiteList) const
{
    QString best;
    qint8 bestRssi = qint8(kNoSignal);
    for (auto it = RssiMapAverage.cbegin(); it != RssiMapAverage.cend(); ++it) {
        if (it->isEmpty() || !MacWhiteList.contains(it.key(), Qt::CaseSensitive))
            continue;
        // The strict comparison means a tag must exceed -127 to win, and ties keep the first
        // address in key order. Whitelist matching is case-sensitive.
        if (it->first() > bestRssi) {
            best = it.key();
            bestRssi = it->first();
        }
    }
    macOut = best;
    rssiOut = bestRssi;
}
