/*
 * Tests the raw-data edition's set-up controller against one simulated sensor on a SetupBench.
 * init prepares a session folder for the MERKA edition; build() then makes the bench, gives the
 * sensor its stored features, connects it, clears the command log and creates a fresh host
 * measurement, so each check of tokens sees only what the set-up itself sent. window() places the
 * measurement's start and stop relative to now, which is what separates the immediate start from
 * the timed one. Each test calls setupMerka with a row of flags and a frequency, then checks the
 * commands and payloads the sensor received, the controller's signals and what was written to
 * disk.
 */
#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "Controller/RecordController.h"
#include "Controller/SetupControllerMerka.h"
#include "CorvenHelper.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MeasurementsModel.h"
#include "Datalayer/MerkaKit.h"
#include "SetupBench.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {
using Tokens = QList<QByteArray>;
using Mode = SetupControllerMerka::SamplingMode;

// The simulated sensor's default serial, so the bench's only sensor and the serial inside each
// expected AddTrack payload are the same.
constexpr quint64 kSerial = SimulatedSensor::kDefaultSerial;
const QString kFirmware = QStringLiteral("190101120000M1QE");
// Idle shut-down and Bluetooth are kept; the sensor's other stored features are not.
constexpr quint64 kStoredFeatures = Q_UINT64_C(0x80002) | Q_UINT64_C(0x1000) | Q_UINT64_C(0x4);
} // namespace

// Lets QTest::addColumn<Mode> and QFETCH carry the expected SamplingMode through the data rows of
// samplingMode.
Q_DECLARE_METATYPE(Mode)

// The raw-data edition's set-up: sampling-rate bands, the commands and payloads a sensor
// receives, immediate and timed starts, the stored measurement, and a failed set-up that
// must not start a recording later.
class tst_SetupControllerMerka : public QObject
{
    Q_OBJECT

    QTemporaryDir session;
    std::unique_ptr<SetupBench> bench;
    // The measurement being set up. rescanBeforeTheStart releases it to the measurement list, so
    // cleanup then resets an empty pointer.
    std::unique_ptr<Measurement> measurement;

    SetupBench::Sensor& sensor() { return bench->at(0); }
    // Reaches setupMerka through the bench's controller, which the bench holds as a
    // SetupController pointer.
    SetupControllerMerka* merka() { return qobject_cast<SetupControllerMerka*>(bench->setup); }

    void build()
    {
        bench = std::make_unique<SetupBench>(QList<quint64>{kSerial}, kFirmware);
        // Set before connecting. Of these bits, 0x80002 shows up in the expected SetFeatures
        // payload of both immediateStart and timedStart, and 0x4 shows up in neither.
        sensor().sensor.setStoredFeatures(kStoredFeatures);
        QVERIFY(bench->connectAll());
        // Drops the connection's queries, so expected command lists start with the set-up's first
        // command.
        bench->clearCommands();
        measurement.reset(bench->host->measurements->generateMeasurementOnHost());
    }

    void window(int startInSecs, int lengthSecs)
    {
        // Example: window(2, 1) starts 2 s from now and stops 3 s from now. window(0, 0) puts
        // start and stop at the same moment, which immediateStart relies on.
        const QDateTime start = QDateTime::currentDateTime().addSecs(startInSecs);
        measurement->setStartTime(start);
        measurement->setStopTime(start.addSecs(lengthSecs));
    }

private slots:
    void init()
    {
        // Every test starts from a new session folder set up for the MERKA edition.
        QVERIFY(SetupBench::prepare(session.path() + QStringLiteral("/session"), CorvenHelper::MERKA));
    }

    void cleanup()
    {
        // The measurement is reset before the bench that made it.
        measurement.reset();
        bench.reset();
    }

    void samplingMode_data()
    {
        QTest::addColumn<int>("frequency");
        // samplingMode turns this column into its two quaternion flags: 6 sets the first, 9 the
        // second and 0 sets neither.
        QTest::addColumn<int>("quaternions"); // 6 or 9, 0 for none
        QTest::addColumn<bool>("highSensitivity");
        // Mode is built as {baseFrequency, accelDownSampling, magDownSampling, configId}, the same
        // order in which samplingMode compares the fields.
        QTest::addColumn<Mode>("expected");
        // A quaternion row fixes the base at 200 Hz whatever is asked, 50 Hz here and 1000 Hz in
        // the next row, and has no down-sampling.
        QTest::newRow("9-axis quaternions run at 200 Hz, config 5") << 50 << 9 << false << Mode{200, 0, 0, 5};
        QTest::newRow("6-axis quaternions run at 200 Hz, config 3") << 1000 << 6 << true << Mode{200, 0, 0, 3};
        // Above 100 Hz the rows expect magDownSampling to be the base divided by 100, rounded up:
        // 1000 gives 10, 250 gives 3 (from 2.5), 201 gives 3 and 101 gives 2.
        QTest::newRow("1000 Hz: magnetometer every 10th") << 1000 << 0 << false << Mode{1000, 0, 10, 4};
        // The rows expect configId 4 above 200 Hz and 2 at or below it, or 1 and 0 with high
        // sensitivity. The two quaternion rows take 5 or 3 whatever the sensitivity.
        QTest::newRow("1000 Hz sensitive: config 1") << 1000 << 0 << true << Mode{1000, 0, 10, 1};
        QTest::newRow("250 Hz: magnetometer rounded up to 3") << 250 << 0 << false << Mode{250, 0, 3, 4};
        QTest::newRow("201 Hz is the upper band") << 201 << 0 << false << Mode{201, 0, 3, 4};
        QTest::newRow("200 Hz: magnetometer every 2nd") << 200 << 0 << false << Mode{200, 0, 2, 2};
        QTest::newRow("101 Hz: magnetometer every 2nd") << 101 << 0 << true << Mode{101, 0, 2, 0};
        QTest::newRow("100 Hz: no down-sampling") << 100 << 0 << false << Mode{100, 0, 0, 2};
        QTest::newRow("20 Hz: no down-sampling") << 20 << 0 << true << Mode{20, 0, 0, 0};
        // Below 20 Hz the base stays at 20 and the accelerometer keeps every n-th sample, with n
        // the whole quotient 20 / frequency: 10 Hz gives 2, 3 Hz gives 6 and 1 Hz gives 20.
        QTest::newRow("10 Hz runs at 20 Hz, every 2nd") << 10 << 0 << false << Mode{20, 2, 0, 2};
        QTest::newRow("1 Hz runs at 20 Hz, every 20th") << 1 << 0 << false << Mode{20, 20, 0, 2};
        QTest::newRow("3 Hz: whole quotient 6") << 3 << 0 << false << Mode{20, 6, 0, 2};
    }

    void samplingMode()
    {
        QFETCH(int, frequency);
        QFETCH(int, quaternions);
        QFETCH(bool, highSensitivity);
        QFETCH(Mode, expected);
        const Mode mode = SetupControllerMerka::samplingMode(quint16(frequency), quaternions == 6,
                                                             quaternions == 9, highSensitivity);
        QCOMPARE(mode.baseFrequency, expected.baseFrequency);
        QCOMPARE(mode.accelDownSampling, expected.accelDownSampling);
        QCOMPARE(mode.magDownSampling, expected.magDownSampling);
        QCOMPARE(mode.configId, expected.configId);
    }

    // Start and stop at the same moment: recording starts once the set-up is answered. The
    // stored measurement holds the kit with the sensor, and the visible tracks.
    void immediateStart()
    {
        build();
        window(0, 0);
        QSignalSpy done(bench->setup, &SetupController::setupDone);

        // setupMerka returns the new kit's id as a hex string, or an empty string when the set-up
        // is refused (see the refusal tests below).
        const QString kitId = merka()->setupMerka(measurement.get(), true, false, false, false, false, false,
                                                  true, false, false, true, false, 100);
        QVERIFY(!kitId.isEmpty());
        QVERIFY(done.wait(10000));
        QCOMPARE(done.count(), 1);
        QVERIFY(sensor().sensor.isRecording());

        // The measurement id, time and record switch are sent after the tracks and before
        // StoreSettings. There are four AddTracks: three with the first track settings and one for
        // 529.
        QCOMPARE(commandsOnly(sensor().tokens()),
                 Tokens({"<SetFeatures>", "<ResetTracks>", "<SetBaseFreq>", "<AddTrack>", "<AddTrack>",
                         "<AddTrack>", "<AddTrack>", "<SetMeasID>", "<SetTime>", "<SetFeature>",
                         "<StoreSettings>"}));
        // SetFeatures carries the whole feature word as 8 big-endian bytes. The stored bit 0x80002
        // is part of it.
        QCOMPARE(sensor().payloadsOf("<SetFeatures>"),
                 Tokens{bigEndian(Q_UINT64_C(0x80002) | Q_UINT64_C(0x40007800) | Q_UINT64_C(0x20000000), 8)});
        QCOMPARE(sensor().payloadsOf("<SetBaseFreq>"), Tokens{bigEndian(100, 2)});
        QCOMPARE(sensor().payloadsOf("<AddTrack>"),
                 Tokens({addTrackPayload(kSerial, 272, 0, true, 2), addTrackPayload(kSerial, 273, 0, true, 2),
                         addTrackPayload(kSerial, 274, 0, true, 2), addTrackPayload(kSerial, 529, 100, true, 0)}));
        const quint64 id = measurement->getMeasurementID();
        QCOMPARE(sensor().payloadsOf("<SetMeasID>"), Tokens{bigEndian(id, 8)});
        // Feature 6 with value 1. The running-edition tests count feature 6 with value 0 as
        // record-off, and isRecording above shows that this one started the recording.
        QCOMPARE(sensor().payloadsOf("<SetFeature>"), Tokens{QByteArray("\x06\x01")});
        QCOMPARE(sensor().sensor.measurementId(), id);
        // The state is asked for behind the start.
        QCOMPARE(sensor().tokens().mid(sensor().tokens().indexOf("<StoreSettings>") + 1).mid(0, 3),
                 Tokens({"<GetLastAddr>", "<GetIsCharging>", "<GetState>"}));

        // A second Measurement with the same id, read back from disk, checks what was written
        // rather than the in-memory object.
        Measurement stored(nullptr, id);
        QVERIFY(stored.loadSelfFromDisk());
        QCOMPARE(stored.getMeasurementType(), 0);
        QCOMPARE(stored.getSamplingRate(), quint16(100));
        QCOMPARE(stored.getDeviceSerialsInMeasurement(), QList<quint64>{kSerial});
        // The id that setupMerka returned is the hex form of the single kit id the stored
        // measurement lists.
        QCOMPARE(stored.getKitIDsInMeasurement(), QList<quint64>{Helper::quint64FromHexString(kitId)});
        QVERIFY(stored.loadKitsForMeasurement());
        auto* kit = qobject_cast<MerkaKit*>(stored.getKit(Helper::quint64FromHexString(kitId)));
        QVERIFY(kit);
        QCOMPARE(kit->getKitDeviceSerials(), QList<quint64>{kSerial});
        QCOMPARE(kit->getDevices().first()->getDevicePosition(), quint8(CorventeDevice::HUMAN_POS_LEFT_HAND));
        // The kit is the measurement's alone: its only record is in the measurement's folder.
        QVERIFY(QFileInfo::exists(CorvenHelper::getDataPath() + QString::number(id, 16) + QLatin1Char('/') + kitId
                                  + QStringLiteral(".tsmk")));
        // The shared kit folder holds no files at all, so no copy of the kit was written outside
        // the measurement's folder.
        QCOMPARE(QDir(CorvenHelper::getKitPath()).entryList(QDir::Files), QStringList());
        // Track ids come from the measurement data, so that data is loaded first. The ids are
        // sorted because the test does not depend on their order.
        stored.loadMeasurementDataFromDisk();
        QStringList tracks = stored.getTrackIDsForDevice(QString::number(kSerial, 16));
        tracks.sort();
        QCOMPARE(tracks, QStringList({"272", "273", "274", "529"}));
    }

    // A window ahead: the sensor is given the window and records inside it, by its own clock.
    void timedStart()
    {
        build();
        window(2, 1);
        // Seconds since the epoch cut to 32 bits, the same form as the 4-byte SetRecStart and
        // SetRecEnd payloads compared below.
        const quint32 start = quint32(measurement->getStartTime().toSecsSinceEpoch());
        const quint32 stop = quint32(measurement->getStopTime().toSecsSinceEpoch());
        QSignalSpy done(bench->setup, &SetupController::setupDone);
        // The connection lives only as long as this local object, so the lambda, which captures
        // locals by reference, is disconnected when the test returns.
        QObject context;
        QList<quint32> changedAt;
        SimulatedSensor* simulated = &sensor().sensor;
        // Each switch of the recording, on and then off, is stamped with the sensor's own clock
        // rather than the host's.
        connect(simulated, &SimulatedSensor::recordingChanged, &context,
                [&changedAt, simulated](bool) { changedAt << simulated->clock(); });

        merka()->setupMerka(measurement.get(), false, false, false, false, true, false, false, false, false,
                            false, true, 200);
        QVERIFY(done.wait(10000));

        // Only the commands after the first 15 are compared; the track payloads are checked
        // separately below.
        QCOMPARE(commandsOnly(sensor().tokens()).mid(15),
                 Tokens({"<SetFeature>", "<SetRecEnd>", "<SetRecStart>", "<StoreSettings>"}));
        QCOMPARE(sensor().payloadsOf("<SetFeatures>"), Tokens{bigEndian(Q_UINT64_C(0x80002) | Q_UINT64_C(0x40000000), 8)});
        // The 9-axis quaternion needs every raw track configured, shown only as quaternion.
        Tokens tracks;
        for (quint16 id : {272, 273, 274, 288, 289, 290, 304, 305, 306})
            tracks << addTrackPayload(kSerial, id, 0, false, 5);
        // Ten tracks in all: nine raw tracks with the flag false, and only 321 with it true. That
        // matches the single visible track the measurement lists below.
        tracks << addTrackPayload(kSerial, 321, 0, true, 5);
        QCOMPARE(sensor().payloadsOf("<AddTrack>"), tracks);
        // A timed start sends feature 0x10 switched on, not the feature 6 that immediateStart
        // uses.
        QCOMPARE(sensor().payloadsOf("<SetFeature>"), Tokens{QByteArray("\x10\x01")});
        QCOMPARE(sensor().payloadsOf("<SetRecEnd>"), Tokens{bigEndian(stop, 4)});
        QCOMPARE(sensor().payloadsOf("<SetRecStart>"), Tokens{bigEndian(start, 4)});
        QCOMPARE(measurement->getTrackIDsForDevice(QString::number(kSerial, 16)), QStringList{"321"});

        // The 8 s timeout covers the 2 s wait for the window plus its 1 s length, with a margin.
        QTRY_COMPARE_WITH_TIMEOUT(changedAt.size(), 2, 8000);
        QVERIFY(changedAt.at(0) >= start);
        QVERIFY(changedAt.at(1) >= stop);
    }

    // A refused set-up command ends the set-up: nothing of it follows, and the start step
    // waiting for it does not run at the next idle of the engine, though the sensor has its
    // tracks and would record.
    void failedSetupStartsNothing()
    {
        build();
        window(0, 0);
        SimulatedSensor::Fault refuse;
        refuse.kind = SimulatedSensor::FaultKind::Refuse;
        refuse.command = "<SetMeasID>";
        refuse.value = SimulatedSensor::ERROR_ALREADY_RECORDING;
        // Only the first SetMeasID is refused, so any later send of it would be answered.
        refuse.times = 1;
        sensor().sensor.addFault(refuse);
        QSignalSpy done(bench->setup, &SetupController::setupDone);
        QSignalSpy failed(bench->setup, &SetupController::setupFailed);
        QSignalSpy idle(bench->setup, &AppController::isIdle);

        merka()->setupMerka(measurement.get(), true, true, false, false, false, false, false, false, false,
                            false, false, 100);
        QVERIFY(failed.wait(10000));
        // The log ends at the refused SetMeasID: the SetTime, the SetFeature and the StoreSettings
        // that follow it in a good set-up never go out. The six AddTracks come from this call's
        // flags.
        const Tokens sent{"<SetFeatures>", "<ResetTracks>", "<SetBaseFreq>", "<AddTrack>", "<AddTrack>",
                          "<AddTrack>", "<AddTrack>", "<AddTrack>", "<AddTrack>", "<SetMeasID>"};
        QCOMPARE(commandsOnly(sensor().tokens()), sent);

        // A state refresh makes the engine idle again.
        idle.clear();
        bench->setup->requestAllDeviceState();
        QVERIFY(idle.wait(5000));
        // commandsOnly leaves out the refresh's state queries, so a start step running at this
        // idle would show up here as an extra command.
        QCOMPARE(commandsOnly(sensor().tokens()), sent);
        // The sensor has its tracks and could record.
        QCOMPARE(sensor().sensor.tracks().size(), 6);
        QVERIFY(!sensor().sensor.isRecording());
        QCOMPARE(done.count(), 0);
    }

    // The session folder is scanned again while the sensor still answers the set-up: the start
    // step finds its measurement whatever the scan listed. A cloud sync that removed its file
    // leaves it listed and the start stores it again; another session chosen stops the set-up
    // before anything of it is stored there or recorded, says so, and the measurement that was
    // never started goes from its own session too.
    void rescanBeforeTheStart_data()
    {
        QTest::addColumn<bool>("otherSession");
        QTest::newRow("the scan no longer finds its file") << false;
        QTest::newRow("another session is chosen") << true;
    }

    void rescanBeforeTheStart()
    {
        QFETCH(bool, otherSession);
        build();
        window(0, 0);
        MeasurementController* list = bench->host->measurements;
        // The list now holds the measurement. Once released, cleanup cannot delete it, and the
        // QPointer below becomes null if anything else deletes it.
        Measurement* listed = measurement.release();
        listed->setLabel(QStringLiteral("Walk"));
        QVERIFY(listed->saveToDiskImmediate());
        QVERIFY(list->addMeasurementOnHostToList(listed));
        QPointer<Measurement> guard(listed);
        const quint64 id = listed->getMeasurementID();
        const QString file = listed->getAbsoluteFileName();
        // The last set-up command's answer comes late: the scan ends before the start step.
        SimulatedSensor::Fault late;
        late.kind = SimulatedSensor::FaultKind::Delay;
        late.command = "<SetTime>";
        // 1.5 s of delay on SetTime keeps the set-up waiting, so the rescan below finishes before
        // the start step can run.
        late.value = 1500;
        late.times = 1;
        sensor().sensor.addFault(late);
        QSignalSpy done(bench->setup, &SetupController::setupDone);
        QSignalSpy failed(bench->setup, &SetupController::setupFailed);
        QSignalSpy scans(list, &MeasurementController::measurementsChanged);
        QSignalSpy notStarted(bench->setup, &SetupController::measurementNotStarted);

        const QString kitId = merka()->setupMerka(listed, true, false, false, false, false, false, false, false,
                                                  false, false, false, 100);
        QVERIFY(!kitId.isEmpty());
        const QString other = session.path() + QStringLiteral("/other");
        if (otherSession) {
            QTest::ignoreMessage(QtWarningMsg,
                                 "Set-up stopped: another session was chosen before the sensors had answered it");
            QSignalSpy left(list, &MeasurementController::sessionLeft);
            // The old session is left, and its sessionLeft is awaited, before the session settings
            // are changed. The sessions setting then lists both folders and selectedSession 1
            // picks the second one.
            list->leaveSession();
            QVERIFY(left.wait(5000));
            QVERIFY(QDir().mkpath(other));
            CorvenHelper* helper = CorvenHelper::getInstance();
            helper->setSetting(QStringLiteral("sessions"),
                               QStringList{QUrl::fromLocalFile(session.path() + QStringLiteral("/session")).toString(),
                                           QUrl::fromLocalFile(other).toString()});
            helper->setSetting(QStringLiteral("selectedSession"), 1);
            QVERIFY(helper->assureAllDirectoriesExist());
        } else {
            // Stands for a sync that deleted the measurement's file while the measurement is still
            // in the list.
            QVERIFY(QFile::remove(file));
        }
        // The rescan is over once measurementsChanged fires. Until then the delayed SetTime has
        // held off the start, which the recording check confirms.
        list->reloadStorables();
        QVERIFY(scans.wait(5000));
        QVERIFY(!sensor().sensor.isRecording());

        if (otherSession) {
            QCOMPARE(failed.count(), 1);
            // In the other-session case the controller deletes the measurement it never started,
            // and the guard becomes null.
            QTRY_VERIFY_WITH_TIMEOUT(!guard, 5000);
            bench->setup->requestAllDeviceState();
            QTRY_COMPARE_WITH_TIMEOUT(bench->pendingMessages, 0, 5000);
            QVERIFY(!sensor().sensor.isRecording());
            QCOMPARE(done.count(), 0);
            QVERIFY(list->getMeasurementsOnHost().isEmpty());
            // The new session's Data folder holds no files, so nothing of the set-up was written
            // there.
            QVERIFY(QDir(other + QStringLiteral("/Data")).entryList(QDir::Files).isEmpty());
            QCOMPARE(notStarted.count(), 1);
            QCOMPARE(notStarted.first().at(0).toString(), QStringLiteral("Walk"));
            QCOMPARE(notStarted.first().at(1).toString(), QStringLiteral("another session was chosen"));
            // Nothing of it is left in the first session: no record, no folder.
            QVERIFY(!QFile::exists(file));
            QVERIFY(!QFileInfo::exists(QFileInfo(file).absolutePath() + QLatin1Char('/') + QString::number(id, 16)));
            return;
        }
        QVERIFY(done.wait(10000));
        QCOMPARE(failed.count(), 0);
        QVERIFY(sensor().sensor.isRecording());
        QVERIFY(guard);
        // After the file was removed, the list still returns the same object by id, and the start
        // step wrote its record to disk again.
        QCOMPARE(list->getMeasurementOnHostById(id), guard.data());
        Measurement stored(nullptr, id);
        QVERIFY(stored.loadSelfFromDisk());
        QCOMPARE(stored.getKitIDsInMeasurement(), QList<quint64>{Helper::quint64FromHexString(kitId)});
        QCOMPARE(stored.getDeviceSerialsInMeasurement(), QList<quint64>{kSerial});
        // The test owns the released measurement and deletes it itself, after emptying the list's
        // model.
        list->getMeasurementsOnHostModel()->clear();
        delete guard.data();
    }

    void zeroFrequencyIsRefused()
    {
        build();
        QSignalSpy failed(bench->setup, &SetupController::setupFailed);
        // With frequency 0 the call returns no kit id, fails once and leaves the measurement with
        // no kit.
        QCOMPARE(merka()->setupMerka(measurement.get(), true, false, false, false, false, false, false, false,
                                     false, false, false, 0),
                 QString());
        QCOMPARE(failed.count(), 1);
        QCOMPARE(measurement->getKitIDsInMeasurement(), QList<quint64>());
        bench->setup->requestAllDeviceState();
        QTRY_COMPARE_WITH_TIMEOUT(bench->pendingMessages, 0, 5000);
        // Even after a state refresh has gone through the engine, no set-up command was ever sent.
        QCOMPARE(commandsOnly(sensor().tokens()), Tokens());
    }

    // Nothing would record it, and no reply would ever run its start step: refused at once with
    // the reason, before a kit is made or anything is sent.
    void noSensorIsRefused()
    {
        // The bench is built without connectAll, so no sensor is connected when setupMerka is
        // called.
        bench = std::make_unique<SetupBench>(QList<quint64>{kSerial}, kFirmware);
        measurement.reset(bench->host->measurements->generateMeasurementOnHost());
        QSignalSpy failed(bench->setup, &SetupController::setupFailed);
        QSignalSpy done(bench->setup, &SetupController::setupDone);
        QSignalSpy notStarted(bench->setup, &SetupController::measurementNotStarted);
        QTest::ignoreMessage(QtWarningMsg, "Raw-data set-up refused: no sensor is connected");
        QCOMPARE(merka()->setupMerka(measurement.get(), true, false, false, false, false, false, false, false,
                                     false, false, false, 100),
                 QString());
        QCOMPARE(failed.count(), 1);
        QCOMPARE(notStarted.count(), 1);
        QCOMPARE(notStarted.first().at(1).toString(), QStringLiteral("no sensor is connected"));
        QCOMPARE(measurement->getKitIDsInMeasurement(), QList<quint64>());
        // The refusal comes before a kit is made, so the kit folder stays empty.
        QCOMPARE(QDir(CorvenHelper::getKitPath()).entryList(QDir::Files), QStringList());
        QCOMPARE(done.count(), 0);
    }

    void unwritableSessionIsRefused()
    {
        build();
        // The session moves below a plain file: nothing can be made or written there, even by root.
        const QString blocker = session.path() + QStringLiteral("/blocker");
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // This folder sits below a plain file, so it can never be created. The expected warning
        // names it with a trailing slash.
        const QString folder = blocker + QStringLiteral("/session");
        CorvenHelper::getInstance()->setSetting(QStringLiteral("sessions"), QUrl::fromLocalFile(folder).toString());
        QSignalSpy failed(bench->setup, &SetupController::setupFailed);
        QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("Raw-data set-up refused: Storage path not writable: ")
                                                      + folder + QLatin1Char('/')));
        QCOMPARE(merka()->setupMerka(measurement.get(), true, false, false, false, false, false, false, false,
                                     false, false, false, 100),
                 QString());
        QCOMPARE(failed.count(), 1);
        QCOMPARE(measurement->getKitIDsInMeasurement(), QList<quint64>());
        bench->setup->requestAllDeviceState();
        QTRY_COMPARE_WITH_TIMEOUT(bench->pendingMessages, 0, 5000);
        // As with the zero frequency, the refusal leaves the sensor with no command sent and no
        // recording.
        QCOMPARE(commandsOnly(sensor().tokens()), Tokens());
        QVERIFY(!sensor().sensor.isRecording());
    }
};

// Runs every private slot of the class as a test, calling init before each one and cleanup after
// it.
QTEST_MAIN(tst_SetupControllerMerka)
#include "tst_setupcontrollermerka.moc"
