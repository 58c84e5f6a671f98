// Makes the sample data that the welcome dialog imports: a short synthetic walk recorded by the
// simulated sensor, set up, uploaded (and for the activity edition processed) by the program's own
// controllers, so the archive holds exactly the files the program stores.
//
//     corven_sampledata <MERKA|VESKA> <archive.zip>
//
// Runs on a throw-away home and session; the archive is written whole or not at all. The
// messages of the recording go to a log beside the archive (<archive without .zip>.log); the
// build shows one line.

#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "Controller/ProcessorController.h"
#include "Controller/RecordController.h"
#include "Controller/SetupController.h"
#include "Controller/SetupControllerMerka.h"
#include "Controller/UploadController.h"
#include "CorvenFactory.h"
#include "CorvenHelper.h"
#include "Datalayer/CorventeDevice.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/Kit.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MerkaKit.h"
#include "Datalayer/Track.h"
#include "Datalayer/VeskaKit.h"
#include "Datalayer/VeskaKitModel.h"
#include "SetupBench.h"
#include "SimulatedSampleGenerator.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>

#include <cmath>
#include <cstdio>
#include <memory>

namespace {

constexpr quint64 kMerkaSensor = Q_UINT64_C(0x00C0FFEE5A3D0001);
constexpr quint64 kHip = Q_UINT64_C(0x00C0FFEE5A3D00A1);
constexpr quint64 kBackpack = Q_UINT64_C(0x00C0FFEE5A3D00B2);
constexpr int kMerkaRate = 100;
constexpr int kActivityRate = 64; // the activity sensors' fixed rate
constexpr double kSeconds = 180;
constexpr int kWaitMs = 60000;

QMutex logLock;
std::FILE* logFile = nullptr; // none: standard error

void toLog(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const QByteArray line = qFormatLogMessage(type, context, message).toLocal8Bit();
    QMutexLocker locker(&logLock);
    std::fprintf(logFile ? logFile : stderr, "%s\n", line.constData());
    std::fflush(logFile ? logFile : stderr);
}

// Why the recording failed: in the log and in the build's output.
bool fail(const char* what)
{
    {
        QMutexLocker locker(&logLock);
        if (logFile) {
            std::fprintf(logFile, "corven_sampledata: %s\n", what);
            std::fflush(logFile);
        }
    }
    std::fprintf(stderr, "corven_sampledata: %s\n", what);
    return false;
}

// Small deterministic noise in [-1, 1].
double noise(quint32 sample, int salt)
{
    quint64 x = (quint64(sample) + 1) * Q_UINT64_C(0x9E3779B97F4A7C15) ^ quint64(salt + 1) * Q_UINT64_C(0xBF58476D1CE4E5B9);
    x ^= x >> 31;
    x *= Q_UINT64_C(0x94D049BB133111EB);
    x ^= x >> 29;
    return double(x % 20001) / 10000.0 - 1.0;
}

// Walking as a hip-worn sensor feels it: a few seconds standing, a walk, a pause and a brisk walk,
// with the step rhythm in acceleration and turn rates. `rate` is the sensor's base rate in Hz.
struct Walk
{
    double rate;

    static double cadence(double t) { return t < 110 ? 1.8 : 2.1; } // steps per second
    // 0 while standing, 1 while walking, with two-second ramps between.
    static double effort(double t)
    {
        auto ramp = [](double x) { return std::min(1.0, std::max(0.0, x / 2.0)); };
        return std::min(ramp(t - 5), ramp(95 - t)) + std::min(ramp(t - 110), ramp(kSeconds + 10 - t));
    }

    qint64 operator()(quint16 trackId, quint32 sample, int column) const
    {
        const double t = sample / rate;
        const double a = effort(t);
        const double f = cadence(t);
        const double phase = 2 * M_PI * f * t;
        const int axis = trackId >= 0x100 && trackId < 0x200 && (trackId & 0xF) == 3 ? column : trackId & 0xF;
        const int quantity = trackId & 0xFFF0;
        switch (quantity) {
        case Track::MPU9250_ACC_X_RAW: { // 2048 per g
            const double g[] = {0.22 * a * std::sin(phase + 1.2) + 0.03,
                                0.10 * a * std::sin(phase / 2),
                                1.0 + a * (0.35 * std::sin(phase) + 0.12 * std::sin(2 * phase + 0.6))};
            return std::lround((g[axis % 3] + 0.01 * noise(sample, axis)) * 2048);
        }
        case Track::MPU9250_GYR_X_RAW: { // 16.4 per deg/s
            const double dps[] = {35 * a * std::sin(phase / 2 + 0.3), 60 * a * std::sin(phase + 0.8),
                                  15 * a * std::sin(phase / 2 + 2.0)};
            return std::lround((dps[axis % 3] + 0.5 * noise(sample, 10 + axis)) * 16.4);
        }
        case Track::MPU9250_MAG_X_RAW: { // 0.15 uT each
            const double yaw = 0.12 * a * std::sin(phase / 2) + 0.3 * std::sin(t / 40);
            const double uT[] = {22 * std::cos(yaw) + 4 * std::sin(yaw), 4 * std::cos(yaw) - 22 * std::sin(yaw), -41};
            return std::lround((uT[axis % 3] + 0.2 * noise(sample, 20 + axis)) / 0.15);
        }
        default:
            break;
        }
        switch (trackId) {
        case Track::MS5637_PRESS: // 0.01 mbar
            return std::lround((1013.2 + 0.04 * std::sin(t / 15) + 0.01 * noise(sample, 30)) * 100);
        case Track::MS5637_TEMP: // 0.01 degrees Celsius
            return std::lround((24.0 + 0.6 * t / kSeconds) * 100);
        case Track::DSP_VESKA_COUNTS_X_TARGET: // counts per 2 s
            return std::lround(std::max(0.0, a * (260 * f - 60) + 12 * noise(sample, 40) + 4));
        case Track::DSP_VESKA_STEPS_TARGET: // steps per 2 s
            return std::lround(a * 2 * f);
        case Track::BLE_HEARTRATE:
            return std::lround(72 + 22 * a * f + 2 * std::sin(t / 9));
        case Track::BLE_RR_INTERVAL:
            return std::lround(60000.0 / (72 + 22 * a * f + 2 * std::sin(t / 9)));
        default:
            return 0;
        }
    }
};

// A throw-away home: the settings, documents and caches of whoever builds stay untouched.
bool isolate(const QString& home)
{
    const QStringList folders{"home/Documents", "config", "data", "cache", "runtime"};
    for (const QString& f : folders) {
        if (!QDir().mkpath(home + '/' + f))
            return false;
    }
    QFile::setPermissions(home + "/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray base = QFile::encodeName(home);
    qputenv("HOME", base + "/home");
    qputenv("XDG_CONFIG_HOME", base + "/config");
    qputenv("XDG_DATA_HOME", base + "/data");
    qputenv("XDG_CACHE_HOME", base + "/cache");
    qputenv("XDG_RUNTIME_DIR", base + "/runtime");
    qputenv("XDG_DOCUMENTS_DIR", base + "/home/Documents");
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    return true;
}

bool waitFor(const std::function<bool()>& done, const char* what)
{
    return QTest::qWaitFor(done, kWaitMs) || fail(what);
}

bool uploadAll(SetupBench& bench, UploadController& upload, const std::function<void()>& start)
{
    QSignalSpy uploaded(&upload, &UploadController::uploadDone);
    QSignalSpy aborted(&upload, &UploadController::uploadAborted);
    start();
    return waitFor([&] { return uploaded.count() + aborted.count() >= int(bench.sensors.size()); },
                   "the upload did not end")
           && (aborted.isEmpty() || fail("an upload failed"));
}

// Both kit kinds keep their state in the same attribute.
int kitState(Kit* kit)
{
    return kit->getKitAttribute(VeskaKit::ATTR_KIT_STATE).toInt();
}

// Waits until the host sees every sensor in that state (its kits follow what the host sees).
bool hostSeesAll(SetupBench& bench, CorventeDevice::DeviceState state, const char* what)
{
    for (const auto& s : bench.sensors) {
        CorventeDevice* device = bench.host->manager->getDeviceBySerial(s->sensor.serial());
        if (!device || !waitFor([&] { return device->getState() == state; }, what))
            return false;
    }
    return true;
}

// The raw-data edition: one sensor with every track its set-up offers, at 100 Hz.
bool recordMerka(SetupBench& bench, quint64* measurementId)
{
    auto* setup = qobject_cast<SetupControllerMerka*>(bench.setup);
    if (!setup)
        return fail("no raw-data set-up");
    SensorHost& host = *bench.host;
    std::unique_ptr<KitModel> inMeasurement(CorvenFactory::getKitModel(true, host.devices, host.measurements));
    Measurement* measurement = host.measurements->generateMeasurementOnHost();
    // As the measurement page starts one: named, stored and listed, so the upload fills this object.
    measurement->setLabel(QStringLiteral("Sample walk"));
    measurement->setMeasurementType(CorvenHelper::MERKA);
    // Recorded faster than real time: dated to the three minutes before the archive is made, so
    // that it has ended when it is packed.
    const QDateTime start = QDateTime::currentDateTime().addSecs(-1 - qint64(kSeconds));
    measurement->setStartTime(start);
    measurement->setStopTime(start);
    measurement->saveToDisk();
    if (!host.measurements->addMeasurementOnHostToList(measurement))
        return fail("the measurement was not listed");
    QSignalSpy done(setup, &SetupController::setupDone);
    QSignalSpy failed(setup, &SetupController::setupFailed);
    if (setup->setupMerka(measurement, true, true, true, false, false, true, true, false, true, true, false,
                          kMerkaRate)
            .isEmpty())
        return fail("the set-up was refused");
    // The kit follows its sensor from configured to running, stopped and uploaded, as on the page.
    if (!inMeasurement->loadKitsForMeasurement(measurement) || inMeasurement->rowCount() != 1)
        return fail("the measurement holds no kit");
    Kit* kit = inMeasurement->getKitByIndex(0);
    SimulatedSensor& sensor = bench.at(0).sensor;
    if (!waitFor([&] { return !done.isEmpty() || !failed.isEmpty(); }, "the set-up did not end")
        || !failed.isEmpty() || !sensor.isRecording())
        return fail("the sensor did not start recording");
    if (!hostSeesAll(bench, CorventeDevice::STATE_RUNNING, "the sensor did not start recording")
        || !waitFor([&] { return kitState(kit) == MerkaKit::STATE_RUNNING; }, "the kit did not start"))
        return false;
    sensor.runSamples(int(kSeconds * kMerkaRate));
    setup->stopRecording(measurement);
    if (!waitFor([&] { return !sensor.isRecording(); }, "the sensor did not stop")
        || !hostSeesAll(bench, CorventeDevice::STATE_IDLE, "the sensor did not stop")
        || !waitFor([&] { return kitState(kit) == MerkaKit::STATE_STOPPED; }, "the kit did not stop"))
        return false;
    measurement->setStopTime(start.addSecs(qint64(kSeconds)));
    measurement->saveToDisk();

    UploadController upload(host.manager, host.measurements, bench.record, nullptr);
    *measurementId = measurement->getMeasurementID();
    const bool uploaded = uploadAll(bench, upload, [&] { upload.uploadMeasurement(measurement); })
                          && waitFor([&] { return kitState(kit) == MerkaKit::STATE_UPLOADED; },
                                     "the kit was not marked uploaded");
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    inMeasurement->clearKitsInMeasurementList();
    return uploaded;
}

// The activity edition: a kit of hip and backpack sensor with a heart-rate belt, recorded in
// its window, uploaded and processed by the activity processor.
bool recordVeska(SetupBench& bench, quint64* measurementId)
{
    SensorHost& host = *bench.host;
    auto* kits = qobject_cast<VeskaKitModel*>(host.kits);
    std::unique_ptr<KitModel> inMeasurement(CorvenFactory::getKitModel(true, host.devices, host.measurements));
    auto* shown = qobject_cast<VeskaKitModel*>(inMeasurement.get());
    if (!kits || !shown)
        return fail("no activity kit model");
    const QString kitId = kits->createKitQML(QStringLiteral("Sample subject"), QString::number(kHip, 16),
                                             QString::number(kBackpack, 16), QStringLiteral("A0B1C2D3E4F5"),
                                             QStringLiteral("Heart rate belt"), QStringLiteral("t2"));
    Measurement* measurement = host.measurements->generateMeasurementOnHost();
    measurement->setMeasurementType(1);
    measurement->setLabel(QStringLiteral("Sample walk"));
    // The simulated sensors make the walk's samples faster than real time: it is dated to the
    // three minutes before the archive is made, so that it has ended when it is packed.
    const QDateTime start = QDateTime::currentDateTime().addSecs(-1 - qint64(kSeconds));
    measurement->setStartTime(start);
    measurement->setStopTime(start.addSecs(3600));
    if (!host.measurements->addMeasurementOnHostToList(measurement))
        return fail("the measurement was not listed");
    kits->setKitSelected(kits->getKitByIdString(kitId), true);
    kits->addSelectedKitsToMeasurement(QString::number(measurement->getMeasurementID(), 16));
    if (!shown->loadKitsForMeasurement(measurement))
        return fail("the kit did not join the measurement");
    Kit* kit = shown->getKitByIdString(kitId);
    if (!kit)
        return fail("the measurement holds no kit");

    QSignalSpy done(bench.setup, &SetupController::setupDone);
    QSignalSpy failed(bench.setup, &SetupController::setupFailed);
    bench.setup->setupVESKA(measurement, true, false, false, true, true);
    if (!waitFor([&] { return !done.isEmpty() || !failed.isEmpty(); }, "the set-up did not end") || !failed.isEmpty())
        return fail("the set-up failed");
    // The stop goes only to sensors that the host knows to record.
    if (!hostSeesAll(bench, CorventeDevice::STATE_RUNNING, "a sensor did not start recording")
        || !waitFor([&] { return kitState(kit) == VeskaKit::STATE_RUNNING; }, "the kit did not start"))
        return false;
    // The stored status rises only while the measurement's kits are loaded and the overview looks
    // at them, as it does during a recording. The imported walk is listed before anything loads
    // its kits: it must arrive finished, as a recording would have left it.
    measurement->updateMeasurementStatus();
    for (const auto& s : bench.sensors)
        s->sensor.runSamples(int(kSeconds * kActivityRate));
    bench.setup->stopVESKAKit(kit);
    for (const auto& s : bench.sensors) {
        if (!waitFor([&] { return s->sensor.state() == SimulatedSensor::STATE_IDLE; }, "a sensor did not stop"))
            return false;
    }
    if (!waitFor([&] { return kitState(kit) == VeskaKit::STATE_STOPPED; }, "the kit did not stop"))
        return false;
    measurement->updateMeasurementStatus();
    if (measurement->getStorableState() != Measurement::MEASUREMENT_FINISHED)
        return fail("the measurement did not finish");
    measurement->setStopTime(start.addSecs(qint64(kSeconds)));
    measurement->saveToDisk();

    ProcessorController processor(host.measurements);
    UploadController upload(host.manager, host.measurements, bench.record, &processor);
    if (!uploadAll(bench, upload, [&] { upload.uploadKit(measurement->getMeasurementID(), kit); }))
        return false;
    processor.processKit(measurement->getMeasurementID(), kit, ProcessorController::KVeskaProcessor);
    if (!waitFor([&] { return kitState(kit) == VeskaKit::STATE_PROCESSED; }, "the kit was not processed"))
        return false;
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    *measurementId = measurement->getMeasurementID();
    shown->clearKitsInMeasurementList();
    return true;
}

// The measurement's file and folder, named relative to the data folder, into a new archive.
bool writeArchive(const QString& dataFolder, quint64 measurementId, const QString& target)
{
    const QString id = QString::number(measurementId, 16);
    QStringList files;
    const QDir data(dataFolder);
    for (const QFileInfo& entry : data.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (entry.isFile() && entry.fileName().compare(id + QStringLiteral(".tsm"), Qt::CaseInsensitive) == 0)
            files << entry.fileName();
        if (!entry.isDir() || entry.fileName().compare(id, Qt::CaseInsensitive) != 0)
            continue;
        QDirIterator it(entry.filePath(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << data.relativeFilePath(it.next());
    }
    if (files.size() < 2)
        return fail("the measurement was not stored");
    files.sort();

    const QString part = target + QStringLiteral(".part");
    QFile::remove(part);
    bool ok = true;
    {
        QuaZip zip(part);
        if (!zip.open(QuaZip::mdCreate))
            return fail("cannot create the archive");
        for (const QString& name : files) {
            QFile in(dataFolder + '/' + name);
            QuaZipFile out(&zip);
            if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly, QuaZipNewInfo(name, in.fileName()))
                || out.write(in.readAll()) != in.size()) {
                ok = false;
                break;
            }
            out.close();
            ok = out.getZipError() == 0;
            if (!ok)
                break;
        }
        zip.close();
        ok = ok && zip.getZipError() == 0;
    }
    if (ok) {
        QFile::remove(target);
        ok = QFile::rename(part, target);
    }
    if (!ok) {
        QFile::remove(part);
        return fail("cannot write the archive");
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 || (qstrcmp(argv[1], "MERKA") != 0 && qstrcmp(argv[1], "VESKA") != 0)) {
        std::fprintf(stderr, "usage: corven_sampledata <MERKA|VESKA> <archive.zip>\n");
        return 2;
    }
    const bool merka = qstrcmp(argv[1], "MERKA") == 0;
    const QString target = QDir::current().absoluteFilePath(QString::fromLocal8Bit(argv[2]));
    const QFileInfo archive(target);
    const QString log = archive.dir().filePath(archive.completeBaseName() + QStringLiteral(".log"));
    logFile = std::fopen(QFile::encodeName(log).constData(), "w");
    if (!logFile)
        std::fprintf(stderr, "corven_sampledata: cannot write %s, messages follow here\n", qPrintable(log));
    qInstallMessageHandler(toLog);
    QTemporaryDir scratch;
    if (!scratch.isValid() || !isolate(scratch.path()))
        return fail("no temporary folder"), 1;
    // The program's debug chatter stays out of the build's output; warnings do not.
    if (!qEnvironmentVariableIsSet("QT_LOGGING_RULES"))
        qputenv("QT_LOGGING_RULES", "*.debug=false;*.info=false");
    QCoreApplication app(argc, argv);

    const QString session = scratch.path() + QStringLiteral("/session");
    if (!SetupBench::prepare(session, merka ? CorvenHelper::MERKA : CorvenHelper::VESKA))
        return fail("cannot prepare a session"), 1;
    TestSupport::setSetting("VESKA/AutomaticMode", false);
    // The sensors' state is asked often, so the host follows them quickly.
    TestSupport::setSetting("Interfaces/DeviceStateRefreshInterval", 300);
    SimulatedSampleGenerator::setSource(Walk{double(merka ? kMerkaRate : kActivityRate)});

    bool ok = false;
    quint64 measurementId = 0;
    {
        const QList<quint64> serials = merka ? QList<quint64>{kMerkaSensor} : QList<quint64>{kHip, kBackpack};
        SetupBench bench(serials, merka ? QStringLiteral("190101120000M1QE") : QStringLiteral("190101120000V1QE"));
        for (const auto& s : bench.sensors) {
            s->sensor.setTrackWidth(Track::MS5637_PRESS, 4);
            if (merka)
                continue;
            s->sensor.setBaseFrequency(kActivityRate);
            // The activity firmware's own figures come every two seconds, the belt's once a second.
            for (Track::TrackIDs id : {Track::DSP_VESKA_COUNTS_X_TARGET, Track::DSP_VESKA_STEPS_TARGET})
                s->sensor.setTrackInterval(id, 2 * kActivityRate);
            for (Track::TrackIDs id : {Track::BLE_HEARTRATE, Track::BLE_RR_INTERVAL})
                s->sensor.setTrackInterval(id, kActivityRate);
        }
        CorvenHelper::getInstance()->setDevicesModel(bench.host->devices);
        ok = bench.connectAll() || fail("the simulated sensors were not found");
        ok = ok && (merka ? recordMerka(bench, &measurementId) : recordVeska(bench, &measurementId));
        QThreadPool::globalInstance()->waitForDone();
        CorvenHelper::getInstance()->setDevicesModel(nullptr);
    }
    ok = ok && writeArchive(CorvenHelper::getDataPath(), measurementId, target);
    qInstallMessageHandler(nullptr);
    {
        QMutexLocker locker(&logLock);
        if (logFile)
            std::fclose(logFile);
        logFile = nullptr;
    }
    if (ok)
        std::printf("Sample data of the %s edition made: %s (messages in %s)\n", merka ? "raw-data" : "activity",
                    qPrintable(target), qPrintable(log));
    else
        std::fprintf(stderr, "corven_sampledata: no sample data made (messages in %s)\n", qPrintable(log));
    return ok ? 0 : 1;
}
