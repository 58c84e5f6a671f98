/*
 * Runs CommonProcessor's steps. startProcessing holds the processing mutex for the whole run and
 * loads the measurement from disk when not live. It reads the processor id, runs goniometry or
 * stride-length work once over all devices, then runs the id's per-device steps in a loop that
 * checkDoProcess can stop. It finally emits AllProcessingsDone. Gyro compensation measures each
 * raw axis's resting mean and writes an offset copy chunk by chunk, releasing finished chunks as
 * it goes. abortProcessing can stop that work between axes and between chunks.
 */
#include "DSP/CommonProcessor.h"

#include "Controller/ProcessorController.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackChunk.h"
#include "Log/LoggingCategories.h"

#include <QMutexLocker>
#include <QQuaternion>
#include <QVector3D>
#include <QtDebug>

namespace {

// The three lists run in x, y, z order, so equal indexes pair a raw axis with its compensated
// output.
const QList<quint64> kRawGyrIds{Track::MPU9250_GYR_X_RAW, Track::MPU9250_GYR_Y_RAW, Track::MPU9250_GYR_Z_RAW};
const QList<quint64> kCompGyrIds{Track::DSP_GYR_X_COMP, Track::DSP_GYR_Y_COMP, Track::DSP_GYR_Z_COMP};
const QList<quint64> kIdealMagIds{Track::MAG_X_IDEAL, Track::MAG_Y_IDEAL, Track::MAG_Z_IDEAL};

// The gyroscope rests during the first seconds of a recording; its mean there is its offset.
constexpr quint32 kGyroOffsetLastSample = 5000;

// Lowercase hex serial, used only in log text.
QString hex(quint64 serial)
{
    return QString::number(serial, 16);
}

} // namespace

CommonProcessor::CommonProcessor() = default;

CommonProcessor::~CommonProcessor()
{
    qDebug() << " Destroy common Processor";
}

QString CommonProcessor::SetupIdentifier()
{
    return QStringLiteral("Common ");
}

QString CommonProcessor::AppIdentifier()
{
    return QStringLiteral("Common");
}

quint64 CommonProcessor::processorId() const
{
    // The id may arrive as hex text ("1a" gives 26) or as a number. Unparsable text gives 0.
    const QVariant id = getAttribute(QStringLiteral("ProcessorId"));
    if (id.type() == QVariant::String)
        return id.toString().toULongLong(nullptr, 16);
    return id.toULongLong();
}

void CommonProcessor::startProcessing()
{
    qCDebug(cvProcessing) << "Try to lock Common processor";
    // Locked and unlocked by hand; no path between here and the unlock returns early.
    processingMutex.lock();
    qCDebug(cvProcessing) << "Locked Common processor";

    // In live mode the samples are already in memory; otherwise they are loaded before any step
    // reads them.
    if (currentMeasurement && !getLiveMode())
        currentMeasurement->loadMeasurementDataFromDisk();

    const quint64 id = processorId();
    const QList<quint64> devices = getDevicesToProcess();
    // These two ids work across the whole device list and run before the loop, without a
    // checkDoProcess check.
    if (id == ProcessorController::KGonioMetry) {
        calcGoniometry(devices);
    } else if (id == ProcessorController::KStrideLength) {
        for (quint64 device : devices)
            calculateGCT(device);
    }

    for (quint64 device : devices) {
        // A stopped run (a session change, an abort) takes no further step.
        if (!checkDoProcess())
            break;
        // The goniometry and stride-length ids, and unknown ids, hit default here and do nothing
        // per device.
        switch (id) {
        case ProcessorController::KMagnetoCalibrationProcessor:
            magnetoMeterCalibration(device);
            magnetoMeterCompensationDynamic(device);
            generateIdealMagnetoSphere(device);
            break;
        case ProcessorController::KMagnetoCompensationProcessor:
            magnetoMeterCompensationDynamic(device);
            generateIdealMagnetoSphere(device);
            break;
        case ProcessorController::KMagnetoMagnitudeProcessor:
            calcVecMagMagnetometer(device, nullptr);
            break;
        case ProcessorController::KAccelerometerEarthReferenced:
            calcAccEarthReference(device, nullptr);
            break;
        case ProcessorController::KMagnetometerEarthReferenced:
            calcMagEarthReference(device, nullptr);
            break;
        case ProcessorController::KEarthReferencedAndCompensated:
            magnetoMeterCompensationDynamic(device);
            generateIdealMagnetoSphere(device);
            calcVecMagMagnetometer(device, nullptr);
            calcMagEarthReference(device, nullptr);
            calcAccEarthReference(device, nullptr);
            calcMagEarthAngle(device, nullptr);
            break;
        case ProcessorController::KCountTags:
            countTagTypes(device);
            break;
        case ProcessorController::KDecaSpeed:
            calculateSpeedDeca(device);
            break;
        case ProcessorController::KSprintsDetection:
            detectSprints(device);
            break;
        case ProcessorController::KGyroCompensatedProcessor:
            calcGyroCompensated(device);
            break;
        default:
            break;
        }
    }

    processingMutex.unlock();
    qCDebug(cvProcessing) << "Unlocked Common processor";
    // Emitted on every run, including ones stopped early or with an unknown id.
    emit AllProcessingsDone(this);
}

bool CommonProcessor::calcGyroCompensated(quint64 device)
{
    const QString name = QStringLiteral("bool CommonProcessor::calcGyroCompensated(quint64)");
    bool created = false;
    const QMap<quint64, Track*> outputs = addOutputTracks(device, kCompGyrIds, name, &created);
    qCDebug(cvDsp) << "Created outputtracks: " << created;
    bool found = false;
    const QMap<quint64, Track*> inputs = checkInputTracks(device, kRawGyrIds, name, &found);
    // If the input tracks are missing or the outputs were not created, nothing is written, yet the
    // result is still true.
    if (!found || !created)
        return true;
    clearResultData(outputs);
    // An abort between axes leaves the remaining outputs cleared and unwritten.
    for (int axis = 0; axis < kRawGyrIds.size() && !abortProcessing; ++axis) {
        Track* input = inputs.value(kRawGyrIds.at(axis));
        // Adding the negated mean removes the bias: with a mean of 0.8, a raw 1.3 becomes 0.5.
        const double offset = calcAverage(input, 0, kGyroOffsetLastSample, nullptr);
        calcOffsettedTrack(input, outputs.value(kCompGyrIds.at(axis)), -offset);
    }
    return true;
}

void CommonProcessor::calcOffsettedTrack(Track* input, Track* output, double offset)
{
    if (!input || !output)
        return;
    output->clearSamples();
    // Locking and at once unlocking only waits for any current holder to finish before the chunk
    // list is read.
    input->getChunkListMutex()->lock();
    input->getChunkListMutex()->unlock();
    // The buffers are reused across chunks and resized to each chunk's sample count.
    QVector<quint32> numbers;
    QVector<double> values;
    for (TrackChunk* chunk : input->getTrackChunks()) {
        // Aborting returns before saveResult, so a partially filled output is not saved.
        if (abortProcessing)
            return;
        const quint32 first = chunk->getMinSample();
        const quint32 last = chunk->getMaxSample();
        // The read of the chunk's sample range sits between requestData and releaseData.
        input->requestData(first, last);
        const auto pairs = input->getScalarSamplePairs(first, last);
        input->releaseData(first, last);
        const int count = pairs.first.size();
        numbers.resize(count);
        values.resize(count);
        for (int i = 0; i < count; ++i) {
            numbers[i] = pairs.first.at(i);
            values[i] = pairs.second.at(i) + offset;
        }
        output->addScalarSamples(numbers.constData(), values.constData(), count);
        // Full chunks are written as the output rolls past them: keep neither them nor the
        // input chunks behind in memory.
        releaseChunksUpTo(output, last);
        releaseChunksUpTo(input, last);
    }
    saveResult(output);
}

void CommonProcessor::generateIdealMagnetoSphere(quint64 device)
{
    qCDebug(cvDsp).noquote() << " Start generateIdealMagnetoSphere for device: " + hex(device);
    QList<Track*> axes;
    for (quint64 id : kIdealMagIds)
        axes << freshTrack(device, id);
    // If any of the three axis tracks could not be obtained, nothing is generated.
    if (axes.contains(nullptr))
        return;
    // Pitch 18·p and roll 18·r each step 0 to 342 degrees, rotating a length-20 vector, so every
    // point lies at radius 20. Sample numbers run from 1 to 400: p = 2, r = 5 gives 46.
    const QVector3D v(20.0f, 0.0f, 0.0f);
    for (int p = 0; p < 20; ++p) {
        for (int r = 0; r < 20; ++r) {
            const QQuaternion q = QQuaternion::fromEulerAngles(18.0f * p, 0.0f, 18.0f * r);
            const QVector3D w = q.rotatedVector(v);
            const quint32 n = quint32(20 * p + r + 1);
            axes.at(0)->addScalarSample(n, double(w.x()));
            axes.at(1)->addScalarSample(n, double(w.y()));
            axes.at(2)->addScalarSample(n, double(w.z()));
        }
    }
    for (Track* axis : axes)
        saveResult(axis);
    qCDebug(cvDsp).noquote() << " Done generateIdealMagnetoSphere for device: " + hex(device);
}
