/*
 * Runs the DRIM processor end to end through ProcessorController on a measurement built in memory.
 * init() sets up a fresh session, a 1000 Hz measurement with a run window from 2 s to 20 s, and a
 * kit pairing a left and a right sensor. addFoot() and addMarks() add contact and split tracks,
 * and runProcessor() copies the kit in, saves, starts processing and waits for
 * allProcessingsFinished. The tests then read the kit's result tracks: contacts cut to the window,
 * stride rate and flight time from pairs of contacts, and per-split averages rendered as strings
 * by rows() and row(), so that six significant digits decide equality. Further cases cover missing
 * marks, a foot without contacts, sensors left with empty tracks, and a kit already marked
 * processed.
 */
#include "Controller/MeasurementController.h"
#include "Controller/ProcessorController.h"
#include "CorvenHelper.h"
#include "DSP/DrimProcessor.h"
#include "Datalayer/DrimKit.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MeasurementsModel.h"
#include "MeasurementTesting.h"
#include "MessageCapture.h"
#include "ProcessorTesting.h"
#include "TestSession.h"

#include <QFutureWatcher>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <memory>

using namespace ProcessorTesting;
using Values = QList<double>;

namespace {
// Where devices are named by string, these ids appear as lowercase hex; kLeft, for example,
// becomes "a1".
constexpr quint64 kMeasurementId = 0x3a;
constexpr quint64 kLeft = 0xa1;
constexpr quint64 kRight = 0xb2;
constexpr quint64 kKitId = 0x51;
const QDateTime kStart(QDate(2026, 5, 4), QTime(9, 0), Qt::UTC);

// The fixture's run at 1000 Hz: the left foot touches down at 1000 + 1200 k for 250 ms, the
// right foot at 1600 + 1200 k for 240 ms, until 21 s.
constexpr double kLeftContact = 250;
constexpr double kRightContact = 240;
// From a left contact to the next right one, and from a right to the next left.
const double kRateLeftRight = 1000.0 / ((1600 - kRightContact) - (1000 - kLeftContact));
// 1000 / ((2200 − 250) − (1600 − 240)) = 1000 / 590, about 1.695. The mean of the two rates, about
// 1.667, is what the averages expect.
const double kRateRightLeft = 1000.0 / ((2200 - kLeftContact) - (1600 - kRightContact));

QList<quint32> contactTimes(quint32 first)
{
    QList<quint32> times;
    // Produces first, first + 1200, ... below 21000: 17 times for the left foot (1000 to 20200)
    // and 17 for the right (1600 to 20800).
    for (quint32 t = first; t < 21000; t += 1200)
        times << t;
    return times;
}

// "n:v1/v2/..." per sample of a vector track, values with 6 significant digits.
QStringList rows(Track* track)
{
    QStringList out;
    // A missing track renders as a single marker line, so tests can expect its absence in the same
    // QStringList comparison.
    if (!track)
        return {QStringLiteral("<no track>")};
    const auto pairs = track->getVectorSamplePairs();
    for (int i = 0; i < pairs.first.size(); ++i) {
        QStringList v;
        for (double x : pairs.second.at(i))
            v << QString::number(x, 'g', 6);
        out << QString::number(pairs.first.at(i)) + QLatin1Char(':') + v.join(QLatin1Char('/'));
    }
    return out;
}

// Formats an expected averages sample exactly as rows() renders one: both feet, left, right,
// steps, rate.
QString row(quint32 n, double both, double left, double right, int steps, double rate)
{
    QStringList v;
    for (double x : {both, left, right, double(steps), rate})
        v << QString::number(x, 'g', 6);
    return QString::number(n) + QLatin1Char(':') + v.join(QLatin1Char('/'));
}
} // namespace

// The running-kit processor over a stored run of two feet, through the processor controller.
class tst_DrimProcessor : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void wholeRunEndToEnd();
    void contactPairs();
    void splitEdges_data();
    void splitEdges();
    void oneFootMissing();
    void footWithoutDataGetsNoResults_data();
    void footWithoutDataGetsNoResults();
    void processedKitIsSkipped();

private:
    void addFoot(quint64 serial, quint32 first, double contact);
    void addMarks(const QList<quint32>& marks);
    DrimKit* kitInMeasurement();
    // Runs id 257 through the controller and waits for its end.
    void runProcessor();

    QTemporaryDir tmp;
    std::unique_ptr<MeasurementTesting::TrackThread> trackThread;
    std::unique_ptr<MeasurementController> measurementController;
    std::unique_ptr<ProcessorController> controller;
    std::unique_ptr<Measurement> measurement;
    std::unique_ptr<DrimKit> kit;
};

void tst_DrimProcessor::initTestCase()
{
    QVERIFY(tmp.isValid());
    TestSupport::useProgramSettings();
    trackThread = std::make_unique<MeasurementTesting::TrackThread>();
}

void tst_DrimProcessor::init()
{
    QString name = QString::fromLatin1(QTest::currentTestFunction());
    // Each data row gets its own session directory; hashing the tag keeps its spaces and
    // punctuation out of the path.
    if (QTest::currentDataTag())
        name += QLatin1Char('_') + QString::number(qHash(QString::fromLatin1(QTest::currentDataTag())));
    QVERIFY(TestSession::use(tmp.path() + QLatin1Char('/') + name));
    // Debug output is silenced; oneFootMissing re-enables one category for its run.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    CorvenHelper::getInstance()->setSetting(QStringLiteral("selectedApp"), int(CorvenHelper::DRIM));
    measurementController = std::make_unique<MeasurementController>();
    // The processor controller is built on the measurement controller, which is why cleanup()
    // destroys it first.
    controller = std::make_unique<ProcessorController>(measurementController.get());
    measurement = std::make_unique<Measurement>(nullptr, kMeasurementId);
    measurement->setMeasurementType(int(CorvenHelper::DRIM));
    measurement->setSamplingRate(1000);
    measurement->setStartTime(kStart);
    // The run from 2 s to 20 s.
    measurement->setAttribute(QString::number(Measurement::ATTR_DRIM_RUN_START_TIME), kStart.addSecs(2));
    measurement->setAttribute(QString::number(Measurement::ATTR_DRIM_RUN_STOP_TIME), kStart.addSecs(20));
    kit = std::make_unique<DrimKit>(kKitId);
    kit->setKitAttribute(DrimKit::ATTR_LEFT_SERIAL, QString::number(kLeft, 16));
    kit->setKitAttribute(DrimKit::ATTR_RIGHT_SERIAL, QString::number(kRight, 16));
}

void tst_DrimProcessor::cleanup()
{
    // The processor controller goes first, while the measurement controller it was given still
    // exists. Flushing DeferredDelete then runs any pending deleteLater deletions before the rest
    // is torn down.
    controller.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    measurementController->getMeasurementsOnHostModel()->clear();
    measurementController.reset();
    measurement->unloadAllData();
    measurement.reset();
    kit.reset();
}

void tst_DrimProcessor::addFoot(quint64 serial, quint32 first, double contact)
{
    measurement->addDeviceToMeasurement(serial);
    // The sensor numbers its contacts; the time track holds when each happened.
    const QList<quint32> times = contactTimes(first);
    QList<quint32> numbers;
    Values values;
    Values stamps;
    for (int i = 0; i < times.size(); ++i) {
        // Contacts are numbered from 1. The value and time tracks share these numbers, so the n-th
        // contact time pairs with the n-th stamp.
        numbers << quint32(i + 1);
        values << contact;
        stamps << times.at(i);
    }
    addScalarTrack(measurement.get(), serial, Track::DSP_GROUND_CONTACT_TIME, numbers, values);
    addScalarTrack(measurement.get(), serial, Track::DSP_GROUND_CONTACT_TIME_TIME, numbers, stamps);
}

void tst_DrimProcessor::addMarks(const QList<quint32>& marks)
{
    // Split marks live on the kit's USER_TAG_ONE track, with one sample per mark at the mark's own
    // sample number.
    Track* tags = measurement->AddTrackFromID(kKitId, Track::USER_TAG_ONE, 0);
    for (quint32 mark : marks)
        tags->AddVariantMapSample(mark, {{QStringLiteral("split"), mark}});
    tags->saveAndReleaseData();
}

DrimKit* tst_DrimProcessor::kitInMeasurement()
{
    // Returns the first DrimKit among the measurement's kits, or nullptr when none has been copied
    // in.
    for (Storable* item : *measurement->getKitList()) {
        if (auto* k = qobject_cast<DrimKit*>(item))
            return k;
    }
    return nullptr;
}

void tst_DrimProcessor::runProcessor()
{
    // Copying only when the kit is absent lets processedKitIsSkipped copy and mark the kit itself
    // beforehand.
    if (!kitInMeasurement())
        QVERIFY(measurement->copyKitToMeasurement(kit.get()));
    // The measurement is saved and listed on the host model before processing is requested by its
    // id.
    QVERIFY(measurement->saveToDisk());
    measurementController->addMeasurementOnHostToList(measurement.get());
    QSignalSpy finished(controller.get(), &ProcessorController::allProcessingsFinished);
    controller->processMeasurement(kMeasurementId, ProcessorController::KDrimProcessor);
    // Spins the event loop for up to 60 s until exactly one allProcessingsFinished has been
    // emitted.
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
}

void tst_DrimProcessor::wholeRunEndToEnd()
{
    addFoot(kLeft, 1000, kLeftContact);
    addFoot(kRight, 1600, kRightContact);
    // Marks between contacts: every section holds 10 contacts, the whole run 20.
    addMarks({5100, 11100, 17100});
    runProcessor();

    // Contacts cut to the run window [2000, 20000], at their times.
    Track* left = track(measurement.get(), kKitId, Track::DSP_GROUND_CONTACT_TIME_LEFT);
    Track* right = track(measurement.get(), kKitId, Track::DSP_GROUND_CONTACT_TIME_RIGHT);
    QVERIFY(left && right);
    // Left contacts 2200 to 19000 fall in [2000, 20000], while 1000 and 20200 are cut. On the
    // right, 2800 to 19600 stay, and 1600 and 20800 are cut.
    QCOMPARE(left->getSampleNumbers().first(), 2200u);
    QCOMPARE(left->getSampleNumbers().last(), 19000u);
    QCOMPARE(right->getSampleNumbers().first(), 2800u);
    QCOMPARE(right->getSampleNumbers().last(), 19600u);

    // The alternating left-right and right-left rates average to about 1.667.
    const double rate = (kRateLeftRight + kRateRightLeft) / 2;
    // Row 0 spans the first to the last mark. After it comes one row per section, keyed at each
    // mark but the last: 5100 and 11100, with none at 17100. The both-feet mean is (250 + 240) / 2
    // = 245.
    QCOMPARE(rows(track(measurement.get(), kKitId, Track::DSP_SPLIT_BASED_AVERAGES)),
             (QStringList{row(0, 245, 250, 240, 20, rate), row(5100, 245, 250, 240, 10, rate),
                          row(11100, 245, 250, 240, 10, rate)}));
    // A complete run leaves the kit marked as processed.
    QVERIFY(!kitInMeasurement()->isProcessingNeeded(ProcessorController::KDrimProcessor));
}

void tst_DrimProcessor::contactPairs()
{
    addFoot(kLeft, 1000, kLeftContact);
    addFoot(kRight, 1600, kRightContact);
    runProcessor();
    const auto rate = track(measurement.get(), kKitId, Track::DSP_STRIDE_RATE)->getScalarSamplePairs();
    const auto flight = track(measurement.get(), kKitId, Track::DSP_FLIGHT_TIME)->getScalarSamplePairs();
    // The first contact in the window (left, 2200) has no predecessor.
    QCOMPARE(rate.first.first(), 2800u);
    QCOMPARE(rate.first.last(), 19600u);
    // 15 left plus 15 right contacts lie in the window; without the first one, that leaves 29.
    QCOMPARE(rate.first.size(), 29);
    // At 2800 the rate is 1000 / ((2800 − 240) − (2200 − 250)). The next rate, at 3400, pairs a
    // right contact with the left one after it.
    QCOMPARE(rate.second.at(0), kRateLeftRight);
    QCOMPARE(rate.second.at(1), kRateRightLeft);
    QCOMPARE(flight.first, rate.first);
    // Consecutive stamps are 600 apart, and the flight time is that gap minus the later foot's
    // contact: 600 − 240 = 360 at 2800.
    QCOMPARE(flight.second.at(0), 600 - kRightContact);
    QCOMPARE(flight.second.at(1), 600 - kLeftContact);
}

void tst_DrimProcessor::splitEdges_data()
{
    QTest::addColumn<QList<quint32>>("marks");
    QTest::addColumn<QStringList>("expected");
    const double rate = (kRateLeftRight + kRateRightLeft) / 2;
    // Fewer than two marks give no section, so no averages track is written.
    QTest::newRow("no marks") << QList<quint32>{} << QStringList{"<no track>"};
    QTest::newRow("one mark") << QList<quint32>{5100} << QStringList{"<no track>"};
    // From 0: 14 filtered stride rates from 2800 on; the first is the mean of three rates only.
    const double fromStart = (13 * rate + (2 * kRateLeftRight + kRateRightLeft) / 3) / 14;
    // Row 0 still covers 0 to 11100. The section starting at mark 0 is stored at sample 1 so that
    // it does not collide with row 0.
    QTest::newRow("a mark at 0 keeps the whole run at 0; its split follows at 1")
        << QList<quint32>{0, 11100}
        << QStringList{row(0, 245, 250, 240, 14, fromStart), row(1, 245, 250, 240, 14, fromStart)};
    // The filtered stride rate ends two contacts before the last one (18400).
    QTest::newRow("a mark past the end") << QList<quint32>{17100, 30000}
                                         << QStringList{row(0, 245, 250, 240, 3, rate),
                                                        row(17100, 245, 250, 240, 3, rate)};
}

void tst_DrimProcessor::splitEdges()
{
    QFETCH(QList<quint32>, marks);
    QFETCH(QStringList, expected);
    addFoot(kLeft, 1000, kLeftContact);
    addFoot(kRight, 1600, kRightContact);
    // An empty list adds no tag track at all.
    if (!marks.isEmpty())
        addMarks(marks);
    runProcessor();
    QCOMPARE(rows(track(measurement.get(), kKitId, Track::DSP_SPLIT_BASED_AVERAGES)), expected);
}

void tst_DrimProcessor::oneFootMissing()
{
    addFoot(kLeft, 1000, kLeftContact);
    // The right sensor is part of the measurement but has no contact tracks.
    measurement->addDeviceToMeasurement(kRight);
    addMarks({5100, 11100});
    // The cv.Dsp debug category is on only around the run, so its message reaches MessageCapture.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\ncv.Dsp.debug=true"));
    MessageCapture log;
    runProcessor();
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    QCOMPARE(log.countContaining(QStringLiteral("has contacts of one foot only")), 1);
    QVERIFY(!track(measurement.get(), kKitId, Track::DSP_GROUND_CONTACT_TIME_RIGHT));
    // With one foot there is no stride rate, and the averages carry 0 for the right foot, the
    // steps and the rate.
    QVERIFY(!track(measurement.get(), kKitId, Track::DSP_STRIDE_RATE));
    // Both feet's mean is the left foot's.
    QCOMPARE(rows(track(measurement.get(), kKitId, Track::DSP_SPLIT_BASED_AVERAGES)),
             (QStringList{row(0, 250, 250, 0, 0, 0), row(5100, 250, 250, 0, 0, 0)}));
}

void tst_DrimProcessor::footWithoutDataGetsNoResults_data()
{
    QTest::addColumn<bool>("leftMissing");
    QTest::addColumn<bool>("rightMissing");
    QTest::newRow("right foot's upload failed") << false << true;
    QTest::newRow("left foot's upload failed") << true << false;
    QTest::newRow("no foot uploaded") << true << true;
}

void tst_DrimProcessor::footWithoutDataGetsNoResults()
{
    QFETCH(bool, leftMissing);
    QFETCH(bool, rightMissing);
    // A foot whose upload failed keeps the tracks its set-up announced, without a sample.
    const QList<Track::TrackIDs> announced{
        Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW,
        Track::MPU9250_GYR_X_RAW, Track::MPU9250_GYR_Y_RAW, Track::MPU9250_GYR_Z_RAW,
        Track::MPU9250_MAG_X_RAW, Track::MPU9250_MAG_Y_RAW, Track::MPU9250_MAG_Z_RAW,
        Track::DSP_GROUND_CONTACT_TIME, Track::DSP_GROUND_CONTACT_TIME_TIME};
    // Adds the device and every announced track without samples.
    const auto announce = [this, &announced](quint64 serial) {
        measurement->addDeviceToMeasurement(serial);
        for (Track::TrackIDs id : announced)
            QVERIFY(measurement->AddTrackFromID(serial, id, 0));
    };
    if (leftMissing)
        announce(kLeft);
    else
        addFoot(kLeft, 1000, kLeftContact);
    if (rightMissing)
        announce(kRight);
    else
        addFoot(kRight, 1600, kRightContact);
    addMarks({5100, 11100});
    // Track ids are listed per device by its hex serial. They are taken before the run to show
    // afterwards that nothing was added.
    const QStringList leftBefore = measurement->getTrackIDsForDevice(QString::number(kLeft, 16));
    const QStringList rightBefore = measurement->getTrackIDsForDevice(QString::number(kRight, 16));

    // The signal carries the measurement id in hex and a reason text.
    QSignalSpy incomplete(controller.get(), &ProcessorController::processingIncomplete);
    runProcessor();

    // Said once, naming each sensor without data and only those.
    QCOMPARE(incomplete.count(), 1);
    QCOMPARE(incomplete.at(0).at(0).toString(), QString::number(kMeasurementId, 16));
    const QString reason = incomplete.at(0).at(1).toString();
    // The reason names a serial exactly when that foot lacks data.
    QCOMPARE(reason.contains(QString::number(kLeft, 16)), leftMissing);
    QCOMPARE(reason.contains(QString::number(kRight, 16)), rightMissing);
    // No result track for a foot without data, on the sensor or in the kit.
    if (leftMissing)
        QCOMPARE(measurement->getTrackIDsForDevice(QString::number(kLeft, 16)), leftBefore);
    if (rightMissing)
        QCOMPARE(measurement->getTrackIDsForDevice(QString::number(kRight, 16)), rightBefore);
    QCOMPARE(track(measurement.get(), kKitId, Track::DSP_GROUND_CONTACT_TIME_LEFT) != nullptr, !leftMissing);
    QCOMPARE(track(measurement.get(), kKitId, Track::DSP_GROUND_CONTACT_TIME_RIGHT) != nullptr, !rightMissing);
    // Stride rate needs both feet, so it is absent in every row.
    QVERIFY(!track(measurement.get(), kKitId, Track::DSP_STRIDE_RATE));
    // Due again once the missing data are uploaded.
    QVERIFY(kitInMeasurement()->isProcessingNeeded(ProcessorController::KDrimProcessor));
}

void tst_DrimProcessor::processedKitIsSkipped()
{
    addFoot(kLeft, 1000, kLeftContact);
    addFoot(kRight, 1600, kRightContact);
    // Copied and marked processed before runProcessor(), which then finds the kit and does not
    // copy it again.
    QVERIFY(measurement->copyKitToMeasurement(kit.get()));
    kitInMeasurement()->setIsProcessed(ProcessorController::KDrimProcessor);
    runProcessor();
    // No result track appears, so the processor did not run on this kit.
    QVERIFY(!track(measurement.get(), kKitId, Track::DSP_GROUND_CONTACT_TIME_LEFT));
}

// QTEST_MAIN creates an application object, which the event loop behind QTRY_COMPARE_WITH_TIMEOUT
// and the controller signals need; the kernel tests get by with QTEST_APPLESS_MAIN.
QTEST_MAIN(tst_DrimProcessor)
#include "tst_drimprocessor.moc"
