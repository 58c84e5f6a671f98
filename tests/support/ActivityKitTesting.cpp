/*
 * Builds stored measurements and kits for the activity tests, and reads track values back out of
 * them. A test first calls makeMeasurement, then addKit for each kit, and then puts in samples
 * built by grid or constant. It then calls store, so that a later load from disk finds those track
 * lists. describe and valueAt look a track up through ProcessorTesting::track and return a
 * message, or NaN, when there is nothing to read.
 */
#include "ActivityKitTesting.h"

#include "CorvenHelper.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/TrackList.h"
#include "Datalayer/VeskaKit.h"

#include <limits>

namespace ActivityKitTesting {

std::unique_ptr<Measurement> makeMeasurement(quint64 id, const QDateTime& start, qint64 seconds)
{
    // Nothing here restores this setting, so it stays switched for every later test in the same
    // process.
    CorvenHelper::getInstance()->setSetting(QStringLiteral("selectedApp"), int(CorvenHelper::VESKA));
    auto measurement = std::make_unique<Measurement>(nullptr, id);
    measurement->setMeasurementType(1);
    measurement->setStartTime(start);
    measurement->setStopTime(start.addSecs(seconds));
    // The measurement is saved before the caller adds kits or tracks to it.
    measurement->saveToDiskImmediate();
    return measurement;
}

VeskaKit* addKit(Measurement* measurement, quint64 kitId, quint64 hip, quint64 backpack, const QString& name,
                 const QMap<int, QVariant>& attributes)
{
    // This kit is local and is destroyed on return. The pointer returned is the measurement's
    // copy, so changes made afterwards must go to that copy.
    VeskaKit kit(kitId);
    kit.setKitAttribute(VeskaKit::ATTR_KIT_NAME, name.isEmpty() ? QStringLiteral("kit %1").arg(kitId) : name);
    // Serials are stored as lowercase hex without a prefix: kHip 0x4a1b becomes "4a1b".
    if (hip != 0)
        kit.setKitAttribute(VeskaKit::ATTR_HIP_SERIAL, QString::number(hip, 16));
    if (backpack != 0)
        kit.setKitAttribute(VeskaKit::ATTR_BACKPACK_SERIAL, QString::number(backpack, 16));
    kit.setKitAttribute(VeskaKit::ATTR_KIT_STATE, int(VeskaKit::STATE_UPLOADED));
    // The caller's attributes are set after the defaults above, so an entry with the same
    // attribute number is applied last.
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it)
        kit.setKitAttribute(it.key(), it.value());
    // A zero serial means no sensor and registers no device.
    for (quint64 serial : {hip, backpack}) {
        if (serial != 0)
            measurement->addDeviceToMeasurement(serial);
    }
    // qobject_cast yields nullptr if the stored copy is not a VeskaKit.
    return qobject_cast<VeskaKit*>(measurement->copyKitToMeasurement(&kit));
}

ProcessorTesting::Samples grid(quint32 first, quint32 step, int count, const std::function<double(int)>& value)
{
    ProcessorTesting::Samples samples;
    // Sample numbers use quint32 arithmetic: grid(10, 128, 3, f) gives (10, f(0)), (138, f(1)),
    // (266, f(2)). A count of 0 or less gives no samples.
    for (int k = 0; k < count; ++k)
        samples << qMakePair(first + quint32(k) * step, value(k));
    return samples;
}

ProcessorTesting::Samples constant(quint32 first, quint32 step, int count, double value)
{
    return grid(first, step, count, [value](int) { return value; });
}

void store(Measurement* measurement)
{
    // Only devices that have a track list get one saved.
    for (quint64 serial : measurement->getDeviceSerialsInMeasurement()) {
        if (measurement->getTrackListConst(serial))
            measurement->saveSingleTrackList(serial);
    }
}

QString describe(Measurement* measurement, quint64 serial, Track::TrackIDs id)
{
    return ProcessorTesting::describe(ProcessorTesting::track(measurement, serial, id));
}

double valueAt(Measurement* measurement, quint64 serial, Track::TrackIDs id, quint32 sampleNumber)
{
    Track* track = ProcessorTesting::track(measurement, serial, id);
    if (!track)
        return std::numeric_limits<double>::quiet_NaN();
    bool exact = false;
    bool inexact = false;
    const double value = track->getScalarSample(sampleNumber, &exact, &inexact, 0);
    // A value the track returns without the exact flag still reads as NaN.
    return exact ? value : std::numeric_limits<double>::quiet_NaN();
}

} // namespace ActivityKitTesting
