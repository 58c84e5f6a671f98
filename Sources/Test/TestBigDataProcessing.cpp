/*
 * Builds one large activity measurement on the host for the first kit of the kit model. run()
 * creates and lists the measurement, copies the kit into it and works on that copy. It creates the
 * accelerometer tracks of the hip sensor, and of the backpack sensor when the kit has one, plus a
 * heart-rate track on the hip. It then writes the samples block by block and saves tracks, track
 * lists, kit and measurement. The measurement stays in activeMeasurement for
 * generatedMeasurement().
 */
#include "Test/TestBigDataProcessing.h"

#include "Controller/MeasurementController.h"
#include "Controller/TestController.h"
#include "Datalayer/KitModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackList.h"
#include "Datalayer/VeskaKit.h"

#include <QDateTime>
#include <QVector>

#include <cmath>

namespace {
const Track::TrackIDs kAccelerometer[] = {Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW};
// Samples handed to the tracks at once.
constexpr quint32 kBlock = 64 * 3600;
} // namespace

TestBigDataProcessing::TestBigDataProcessing(QObject* parent, TestController* runner)
    : TestCase(parent, runner)
{
    testParts << QStringLiteral("Part 1: Create measurement, add track, add samples, store, measure time");
}

double TestBigDataProcessing::sampleValue(quint32 i)
{
    // A sine of amplitude 16 at 5 Hz, sampled at kRate: i = 0 gives 0, and i = 3 gives
    // 16·sin(2π·15/64) ≈ 15.92. At every multiple of kHeartRateStep the phase is a whole number of
    // turns, so the value is about 0.
    return 16.0 * std::sin(2.0 * M_PI * 5.0 * double(i) / double(kRate));
}

bool TestBigDataProcessing::checkPreconditions()
{
    startLogPreconditions();
    // Only the first kit is looked at, and it needs a hip sensor; a backpack sensor is optional.
    auto* kit = qobject_cast<VeskaKit*>(testController->getKitsModel()->getKitByIndex(0));
    const bool ok = kit && kit->getHipSerial() != 0;
    if (ok)
        logPreconSuccess();
    else
        log() << " Test needs at least one VESKA Kitm, and hip sensor must be assigned." << endLine();
    endLogPreconditions();
    return ok;
}

void TestBigDataProcessing::run()
{
    TestCase::run();
    overallResult = RESULT_RUNNING;
    currentTestStep = 1;
    testStart();

    // Seven days by default; a multiple of the heart-rate step keeps the pattern whole.
    const quint32 count = quint32(qMax<qint64>(kHeartRateStep, scaledCount(kSamples) / kHeartRateStep * kHeartRateStep));
    MeasurementController* measurements = testController->getMeasurementController();
    activeMeasurement = measurements->generateMeasurementOnHost();
    Measurement* measurement = activeMeasurement;
    measurement->setLabel(QStringLiteral("VESKA Testcase BigData"));
    measurement->setMeasurementType(1);
    const QDateTime start = QDateTime::currentDateTime();
    measurement->setStartTime(start);
    // 38707200 samples / 64 Hz = 604800 s.
    measurement->setStopTime(start.addSecs(qint64(count) / kRate));
    measurement->saveToDiskImmediate();
    if (!measurements->addMeasurementOnHostToList(measurement)) {
        failWithReason(QStringLiteral("The test's activity measurement was not listed: the running edition lists no activity measurements."));
        return;
    }

    Kit* modelKit = testController->getKitsModel()->getKitByIndex(0);
    measurement->copyKitToMeasurement(modelKit);
    measurement->saveToDiskImmediate();
    measurement->loadKitsForMeasurement();
    // Tracks and kit state are written through the measurement's own copy of the kit, found by the
    // model kit's id, not through the model's kit.
    auto* kit = qobject_cast<VeskaKit*>(measurement->getKit(modelKit->getId()));
    if (!kit) {
        failWithReason(QStringLiteral("The measurement's copy of the kit could not be loaded."));
        return;
    }
    const quint64 hip = kit->getHipSerial();
    const quint64 backpack = kit->getBpSerial();
    // A kit without a backpack sensor gets the hip sensor's data only.
    if (backpack == 0)
        log() << "Kit has no backpack sensor: only the hip sensor's tracks are written." << endLine();

    QVector<Track*> hipAxes;
    QVector<Track*> backpackAxes;
    Track* heartRate = nullptr;
    TrackList* hipTracks = measurement->getTrackList(hip);
    TrackList* backpackTracks = backpack != 0 ? measurement->getTrackList(backpack) : nullptr;
    measurement->addDeviceToMeasurement(hip);
    for (Track::TrackIDs id : kAccelerometer)
        hipAxes << hipTracks->getTrackById(quint16(id), true);
    heartRate = hipTracks->getTrackById(quint16(Track::BLE_HEARTRATE), true);
    if (backpackTracks) {
        measurement->addDeviceToMeasurement(backpack);
        for (Track::TrackIDs id : kAccelerometer)
            backpackAxes << backpackTracks->getTrackById(quint16(id), true);
    }
    // Without a backpack the backpack list is empty and passes this check.
    if (hipAxes.contains(nullptr) || backpackAxes.contains(nullptr) || !heartRate) {
        failWithReason(QStringLiteral("The measurement's tracks could not be created."));
        return;
    }

    log() << " Adding " << quint64(count) << " samples to measurement" << endLine();
    QVector<quint32> numbers(static_cast<int>(kBlock));
    QVector<double> values(static_cast<int>(kBlock));
    QVector<quint32> heartNumbers;
    QVector<double> heartValues;
    for (quint32 first = 0; first < count; first += kBlock) {
        const int n = int(qMin<quint32>(kBlock, count - first));
        heartNumbers.clear();
        heartValues.clear();
        for (int k = 0; k < n; ++k) {
            const quint32 i = first + quint32(k);
            numbers[k] = i;
            values[k] = sampleValue(i);
            if (i % kHeartRateStep == 0) {
                heartNumbers << i;
                // The heart rate is 80 plus the sine, which is about 0 at these samples, so the
                // track holds about 80 throughout.
                heartValues << 80.0 + values[k];
            }
        }
        for (Track* axis : qAsConst(hipAxes))
            axis->addScalarSamples(numbers.constData(), values.constData(), n);
        heartRate->addScalarSamples(heartNumbers.constData(), heartValues.constData(), heartNumbers.size());
        for (Track* axis : qAsConst(backpackAxes))
            axis->addScalarSamples(numbers.constData(), values.constData(), n);
    }
    bool saved = true;
    for (Track* track : hipAxes + backpackAxes + QVector<Track*>{heartRate})
        saved = track->saveAndReleaseData() && saved;
    log() << "Done adding samples to measurement." << endLine();

    // The state is set on the measurement's kit copy. Each save result joins saved, so every file
    // is written before a single failure fails the test.
    kit->setKitAttribute(VeskaKit::ATTR_KIT_STATE, int(VeskaKit::STATE_UPLOADED));
    saved = kit->saveToDiskImmediate() && saved;
    saved = hipTracks->saveToDiskImmediate() && saved;
    measurement->setDeviceTrackList(hipTracks);
    if (backpackTracks) {
        saved = backpackTracks->saveToDiskImmediate() && saved;
        measurement->setDeviceTrackList(backpackTracks);
    }
    saved = measurement->saveToDiskImmediate() && saved;
    log() << QString(17, QLatin1Char('=')) << endLine();
    if (!saved) {
        failWithReason(QStringLiteral("The generated data could not be saved completely."));
        return;
    }
    overallResult = RESULT_PASS;
    testEnd();
}
