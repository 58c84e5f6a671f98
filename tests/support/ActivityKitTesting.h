#pragma once

#include "Datalayer/Track.h"
#include "ProcessorTesting.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

class Measurement;
class VeskaKit;

// Stored activity measurements (64 Hz) with activity kits for the activity processor's tests.
// Call TestSupport::useProgramSettings() and select a session first; the tests run a track
// thread as the program does (MeasurementTesting::TrackThread).
namespace ActivityKitTesting {

constexpr quint64 kHip = 0x4a1b;
constexpr quint64 kBackpack = 0x4a1c;
// 2 s in sample numbers.
constexpr quint32 kTwoSeconds = 128;

// A measurement of the activity edition that starts at `start` and stops `seconds` later; the
// edition setting is switched to the activity edition.
std::unique_ptr<Measurement> makeMeasurement(quint64 id, const QDateTime& start, qint64 seconds);

// A kit with these sensors (0: none) and subject name, copied into the measurement; the copy
// that the measurement holds. `attributes` maps attribute numbers to values set before the copy.
VeskaKit* addKit(Measurement* measurement, quint64 kitId, quint64 hip, quint64 backpack,
                 const QString& name = QString(), const QMap<int, QVariant>& attributes = {});

// Sample numbers first, first + step, ... (count of them) with the values of `value(k)`.
ProcessorTesting::Samples grid(quint32 first, quint32 step, int count, const std::function<double(int)>& value);
// The same value at every point.
ProcessorTesting::Samples constant(quint32 first, quint32 step, int count, double value);

// Saves every track list of the measurement and its tracks, so that a load from disk finds
// what the test put in.
void store(Measurement* measurement);

// The scalar samples of the device's track as "number=value" (see ProcessorTesting::describe).
QString describe(Measurement* measurement, quint64 serial, Track::TrackIDs id);
// The value at exactly that sample number; NaN when there is none (or no track).
double valueAt(Measurement* measurement, quint64 serial, Track::TrackIDs id, quint32 sampleNumber);

} // namespace ActivityKitTesting
