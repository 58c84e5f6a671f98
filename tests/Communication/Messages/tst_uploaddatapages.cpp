// The data-page upload against the simulated sensor: burst sizes and ends, progress, the end
// rules of completed and open measurements, resumption after a missing or damaged page, the
// failures that abort it, and round trips from a recording to tracks sample by sample; the
// same for the page-by-page form, and for pages stored on the upload's decoder thread.

#include "AnnouncedTracks.h"
#include "Communication/LinkTiming.h"
#include "Communication/Messages/GetComTest.h"
#include "Communication/Messages/GetFlashPages.h"
#include "Communication/Messages/GetState.h"
#include "Communication/Messages/UploadDataPage.h"
#include "Communication/Messages/UploadDataPages.h"
#include "Communication/Messages/UploadHeader.h"
#include "Communication/Messages/UploadMAT.h"
#include "Datalayer/Track.h"
#include "SensorBench.h"
#include "TrackSamples.h"
#include "TrackTesting.h"

#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QtTest>

namespace {
const QVector<SimulatedTrack> kTracks = {
    {Track::MPU9250_ACC_X_RAW, 1, 1, 0, 2},  {Track::MPU9250_ACC_Y_RAW, 1, 1, 2, 2},
    {Track::MPU9250_ACC_XYZ_RAW, 2, 1, 0, 6}, {Track::MS5637_PRESS, 4, 1, 0, 4},
    {Track::GPIO_FRQ_CH0, 1, 0, 0, 2},        {Track::MS5637_TEMP, 3, 1, 0, 8},
    {Track::BLE_HEARTRATE, 10, 1, 0, 1},
};

quint32 packed(quint32 linear)
{
    return SimulatedFlash::Address::fromLinear(linear).packed();
}

quint32 linear(const QByteArray& payload, int offset)
{
    return SimulatedFlash::Address::fromPayload(payload, offset).linear();
}

// The first page of the data blocks, as a linear page number.
quint32 firstDataPage()
{
    SimulatedFlash::Address a;
    a.block = 3;
    return a.linear();
}

// One page reply is spoilt by the fault: the page behind `skip` others.
void spoilOnePage(SensorBench& bench, SimulatedSensor::FaultKind kind, int value, int skip,
                  const QByteArray& command = "<GetFlashPages>")
{
    SimulatedSensor::Fault fault;
    fault.kind = kind;
    fault.command = command;
    fault.value = value;
    fault.skip = skip;
    fault.times = 1;
    bench.sensor.addFault(fault);
}

// Sends the message and waits for it to be settled, or for `done` to fire (the driver settles
// a done message right away, but an upload keeps going between bursts).
bool runUntil(SensorBench& bench, Message* m, QSignalSpy& until, int timeoutMs = 30000)
{
    bench.driver.send(m);
    return until.wait(timeoutMs);
}
} // namespace

class tst_UploadDataPages : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void bursts_data();
    void bursts();
    void roundTrip_data();
    void roundTrip();
    void openMeasurementEnds_data();
    void openMeasurementEnds();
    void missingPageResumes_data();
    void missingPageResumes();
    void damagedPageAskedAgain_data();
    void damagedPageAskedAgain();
    void abortsReported_data();
    void abortsReported();
    void pageByPage_data();
    void pageByPage();
    void pageStoringNothingEndsAndIsTaken();
    void givenUpBurstKeepsItsNumbers_data();
    void givenUpBurstKeepsItsNumbers();

private:
    // Reads the measurement's table entry, header and data pages into `tracks`; the data
    // upload's signals are spied on from its creation.
    struct Upload
    {
        ParseDataStream* pages = nullptr; // an UploadDataPages, or an UploadDataPage
        std::unique_ptr<QSignalSpy> pageDone, done, aborted;
    };
    Upload prepare(SensorBench& bench, quint64 id, AnnouncedTracks& tracks, bool pageByPage = false,
                   bool decoderThread = false);
    // A column "decoderThread": pages stored where they arrive, or on the decoder thread.
    static void addDecoderRows();
    QString compareAll(SensorBench& bench, quint64 id, AnnouncedTracks& tracks);

    QTemporaryDir tmp;
};

void tst_UploadDataPages::initTestCase()
{
    QVERIFY(tmp.isValid());
}

void tst_UploadDataPages::init()
{
    TrackTesting::beginSession(tmp.path(), QString::fromLatin1(QTest::currentTestFunction()));
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\ncv.Chunk.warning=false"));
    LinkTiming::setTimeScaleForTests(0.02);
}

void tst_UploadDataPages::cleanup()
{
    LinkTiming::setTimeScaleForTests(1.0);
}

void tst_UploadDataPages::addDecoderRows()
{
    QTest::addColumn<bool>("decoderThread");
    QTest::newRow("stored where they arrive") << false;
    QTest::newRow("stored on the decoder thread") << true;
}

tst_UploadDataPages::Upload tst_UploadDataPages::prepare(SensorBench& bench, quint64 id,
                                                         AnnouncedTracks& tracks, bool pageByPage,
                                                         bool decoderThread)
{
    Upload u;
    const quint64 serial = bench.sensor.serial();
    auto* mat = new UploadMAT(serial);
    QSignalSpy table(mat, &UploadMAT::deviceMATcomplete);
    if (!bench.run(mat) || table.count() != 1)
        return u;
    const MeasurementAddressMap found = table.at(0).at(1).value<MeasurementAddressMap>();
    if (!found.contains(id))
        return u;

    UploadDataPages* burst = pageByPage ? nullptr : new UploadDataPages(serial, id);
    UploadDataPage* single = pageByPage ? new UploadDataPage(serial, id) : nullptr;
    if (burst)
        burst->setDecodeOnOwnThread(decoderThread);
    u.pages = burst ? static_cast<ParseDataStream*>(burst) : single;
    // What the device record will give: the firmware revision of the sensor.
    const QString firmware = bench.sensor.firmware();
    u.pages->setFirmwareRevisionLookup(
        [firmware](quint64) { return ParseDataStream::firmwareRevisionFromText(firmware); });
    tracks.feed(u.pages);
    auto* header = new UploadHeader(serial, FlashAddress(found[id].first), id);
    tracks.listenTo(header);
    if (!bench.run(header) || tracks.completions() != 1)
        return Upload();

    FlashAddress start(found[id].first);
    start.incrementAddressByOnePage();
    if (burst) {
        burst->setStartAddress(start);
        burst->setStopAddress(found[id].second);
        u.pageDone = std::make_unique<QSignalSpy>(burst, &UploadDataPages::uploadPageDone);
        u.done = std::make_unique<QSignalSpy>(burst, &UploadDataPages::uploadDone);
        u.aborted = std::make_unique<QSignalSpy>(burst, &UploadDataPages::uploadAborted);
    } else {
        single->setStartAddress(start.toQuint32());
        single->setStopAddress(found[id].second);
        u.pageDone = std::make_unique<QSignalSpy>(single, &UploadDataPage::uploadPageDone);
        u.done = std::make_unique<QSignalSpy>(single, &UploadDataPage::uploadDone);
        u.aborted = std::make_unique<QSignalSpy>(single, &UploadDataPage::uploadAborted);
    }
    return u;
}

QString tst_UploadDataPages::compareAll(SensorBench& bench, quint64 id, AnnouncedTracks& tracks)
{
    const SimulatedRecorder::Measurement* m = bench.sensor.recorder().measurement(id);
    if (!m || m->ticks == 0)
        return QStringLiteral("nothing recorded");
    QStringList problems;
    for (const SimulatedTrack& t : m->tracks) {
        Track* track = tracks.track(bench.sensor.serial(), id, t.id);
        if (!t.visible || t.width == 0) {
            if (track)
                problems << QStringLiteral("invisible track %1 was created").arg(t.id);
            continue;
        }
        if (!track) {
            problems << QStringLiteral("track %1 missing").arg(t.id);
            continue;
        }
        const QString m = TrackSamples::mismatch(track, bench.sensor.expectedSamples(id, t.id));
        if (!m.isEmpty())
            problems << m;
    }
    return problems.join(QStringLiteral("; "));
}

void tst_UploadDataPages::bursts_data()
{
    QTest::addColumn<quint32>("first"); // pages behind the first data page
    QTest::addColumn<int>("pages");
    QTest::addColumn<QList<int>>("bursts");

    QTest::newRow("1 page: start equal to stop") << 1u << 1 << QList<int>{1};
    QTest::newRow("40 pages: one burst") << 1u << 40 << QList<int>{40};
    QTest::newRow("41 pages keep the last page") << 1u << 41 << QList<int>{40, 1};
    QTest::newRow("100 pages: 40, 40 and 20") << 1u << 100 << QList<int>{40, 40, 20};
    QTest::newRow("81 pages across a block end") << 50u << 81 << QList<int>{40, 40, 1};
}

void tst_UploadDataPages::bursts()
{
    QFETCH(quint32, first);
    QFETCH(int, pages);
    QFETCH(QList<int>, bursts);

    // Erased pages store nothing; a completed measurement is read to its stop address all the same.
    SensorBench bench;
    QVERIFY(bench.open());
    const quint32 start = firstDataPage() + first;
    const quint32 stop = start + quint32(pages) - 1;
    auto* upload = new UploadDataPages(bench.sensor.serial(), 0x42);
    upload->setFirmwareRevisionLookup([](quint64) { return Q_UINT64_C(190101120000); });
    upload->setStartAddress(packed(start));
    upload->setStopAddress(packed(stop));
    QSignalSpy pageDone(upload, &UploadDataPages::uploadPageDone);
    QSignalSpy done(upload, &UploadDataPages::uploadDone);
    QSignalSpy messageDone(upload, &Message::messageDone);
    QSignalSpy aborted(upload, &UploadDataPages::uploadAborted);
    QVERIFY(runUntil(bench, upload, done));
    QTRY_VERIFY(bench.driver.isIdle());

    const QList<QByteArray> requests = bench.payloadsOf("<GetFlashPages>");
    QCOMPARE(requests.size(), bursts.size());
    quint32 expectedFirst = start;
    for (int i = 0; i < bursts.size(); ++i) {
        QCOMPARE(linear(requests.at(i), 0), expectedFirst);
        QCOMPARE(linear(requests.at(i), 4), expectedFirst + quint32(bursts.at(i)) - 1);
        expectedFirst += quint32(bursts.at(i));
    }
    QCOMPARE(pageDone.count(), pages);
    for (int i = 0; i < pages; ++i) {
        QCOMPARE(pageDone.at(i).at(2).toUInt(), packed(start + quint32(i)));
        const float progress = pages == 1 ? 1.0f : float(i) / float(pages - 1);
        QCOMPARE(pageDone.at(i).at(3).toFloat(), progress);
    }
    QCOMPARE(done.count(), 1);
    QCOMPARE(messageDone.count(), 1);
    QCOMPARE(aborted.count(), 0);

    // The page replies took the request's number and the ones after it; the next request takes
    // the number behind the last reply's, so that no reply of one burst can pass for one of the
    // next.
    const QList<quint8> numbers = bench.numbersOf("<GetFlashPages>");
    for (int i = 1; i < numbers.size(); ++i)
        QCOMPARE(numbers.at(i), quint8(numbers.at(i - 1) + bursts.at(i - 1) + 1));
}

void tst_UploadDataPages::roundTrip_data()
{
    QTest::addColumn<QString>("firmware");
    QTest::addColumn<quint32>("ticks");
    QTest::addColumn<bool>("decoderThread");
    for (bool decoderThread : {false, true}) {
        const char* where = decoderThread ? "decoder thread" : "stored on arrival";
        QTest::addRow("%s: records with CRC, about 100 pages", where)
            << SimulatedSensor::kDefaultFirmware << 9000u << decoderThread;
        QTest::addRow("%s: records without CRC (firmware 170704000000)", where)
            << "170704000000M1QE" << 9000u << decoderThread;
        QTest::addRow("%s: a few ticks: one data page", where)
            << SimulatedSensor::kDefaultFirmware << 3u << decoderThread;
    }
    // Bursts arrive faster than a loaded machine stores them.
    QTest::newRow("decoder thread: records with CRC, about 1000 pages")
        << SimulatedSensor::kDefaultFirmware << 90000u << true;
}

void tst_UploadDataPages::roundTrip()
{
    QFETCH(QString, firmware);
    QFETCH(quint32, ticks);
    QFETCH(bool, decoderThread);

    SensorBench bench;
    bench.sensor.setFirmware(firmware);
    QVERIFY(bench.open());
    QVERIFY(bench.sensor.recordMeasurement(0x51, {kTracks.at(0)}, 100, 50)); // a neighbour
    QVERIFY(bench.sensor.recordMeasurement(0x52, kTracks, 200, ticks));
    QVERIFY(bench.sensor.recordMeasurement(0x53, {kTracks.at(1)}, 100, 50));

    AnnouncedTracks tracks;
    Upload u = prepare(bench, 0x52, tracks, false, decoderThread);
    QVERIFY(u.pages);
    QCOMPARE(tracks.baseFrequency(bench.sensor.serial(), 0x52), quint16(200));
    QVERIFY(runUntil(bench, u.pages, *u.done));
    QTRY_VERIFY(bench.driver.isIdle());

    const SimulatedRecorder::Measurement* m = bench.sensor.recorder().measurement(0x52);
    QCOMPARE(u.pageDone->count(), int(m->lastPage - m->headerPage));
    QCOMPARE(u.done->count(), 1);
    QCOMPARE(u.aborted->count(), 0);
    QCOMPARE(compareAll(bench, 0x52, tracks), QString());
}

void tst_UploadDataPages::openMeasurementEnds_data()
{
    addDecoderRows();
}

void tst_UploadDataPages::openMeasurementEnds()
{
    QFETCH(bool, decoderThread);
    // Recording still running: the table gives the flash end as stop address, and the upload
    // ends with the first burst whose last page stored nothing.
    SensorBench bench;
    QVERIFY(bench.open());
    SimulatedRecorder& recorder = bench.sensor.recorder();
    QVERIFY(recorder.begin(0x61, 100, 0, bench.sensor.serial(), kTracks, true));
    for (quint32 t = 0; t < 4000; ++t)
        recorder.appendTick(t);
    const quint32 written = recorder.measurement(0x61)->lastPage - recorder.measurement(0x61)->headerPage;

    AnnouncedTracks tracks;
    Upload u = prepare(bench, 0x61, tracks, false, decoderThread);
    QVERIFY(u.pages);
    QVERIFY(runUntil(bench, u.pages, *u.done));
    QTRY_VERIFY(bench.driver.isIdle());
    const int requests = bench.payloadsOf("<GetFlashPages>").size();
    QCOMPARE(requests, int(written / 40) + 1); // the burst that passes the last written page ends it
    QCOMPARE(u.done->count(), 1);
    QCOMPARE(compareAll(bench, 0x61, tracks), QString());
}

void tst_UploadDataPages::missingPageResumes_data()
{
    addDecoderRows();
}

void tst_UploadDataPages::missingPageResumes()
{
    QFETCH(bool, decoderThread);
    LinkTiming::setTimeScaleForTests(0.005); // a page is waited for 600 ms
    SensorBench bench;
    QVERIFY(bench.open());
    QVERIFY(bench.sensor.recordMeasurement(0x71, kTracks, 100, 6000));
    AnnouncedTracks tracks;
    Upload u = prepare(bench, 0x71, tracks, false, decoderThread);
    QVERIFY(u.pages);

    // The 21st page of the first burst is never sent.
    spoilOnePage(bench, SimulatedSensor::FaultKind::Silence, 0, 20);
    QSignalSpy timeout(u.pages, &Message::messageTimeout);
    QVERIFY(runUntil(bench, u.pages, *u.done));
    QTRY_VERIFY(bench.driver.isIdle());

    const QList<QByteArray> requests = bench.payloadsOf("<GetFlashPages>");
    const QList<quint8> numbers = bench.numbersOf("<GetFlashPages>");
    QVERIFY(requests.size() >= 2);
    QCOMPARE(timeout.count(), 1);
    // The repeat asks for a burst from the missing page on, numbered as that page's reply was
    // to be.
    QCOMPARE(linear(requests.at(1), 0), linear(requests.at(0), 0) + 20);
    QCOMPARE(linear(requests.at(1), 4), linear(requests.at(1), 0) + 39);
    QCOMPARE(numbers.at(1), quint8(numbers.at(0) + 20));
    QCOMPARE(u.done->count(), 1);
    QCOMPARE(compareAll(bench, 0x71, tracks), QString());
}

void tst_UploadDataPages::damagedPageAskedAgain_data()
{
    addDecoderRows();
}

void tst_UploadDataPages::damagedPageAskedAgain()
{
    QFETCH(bool, decoderThread);
    SensorBench bench;
    QVERIFY(bench.open());
    QVERIFY(bench.sensor.recordMeasurement(0x72, kTracks, 100, 3000));
    AnnouncedTracks tracks;
    Upload u = prepare(bench, 0x72, tracks, false, decoderThread);
    QVERIFY(u.pages);

    // The 6th page arrives one byte short: never a finished upload; asked for again at once.
    spoilOnePage(bench, SimulatedSensor::FaultKind::WrongLength, -1, 5);
    QSignalSpy failed(u.pages, &Message::messageFailed);
    QVERIFY(runUntil(bench, u.pages, *u.done));
    QTRY_VERIFY(bench.driver.isIdle());

    const QList<QByteArray> requests = bench.payloadsOf("<GetFlashPages>");
    QVERIFY(requests.size() >= 2);
    QCOMPARE(linear(requests.at(1), 0), linear(requests.at(0), 0) + 5);
    QCOMPARE(u.done->count(), 1);
    QCOMPARE(failed.count(), 0);
    QCOMPARE(u.aborted->count(), 0);
    QCOMPARE(compareAll(bench, 0x72, tracks), QString());
}

void tst_UploadDataPages::abortsReported_data()
{
    QTest::addColumn<QString>("cause");
    QTest::addColumn<bool>("pageByPage");
    for (bool pageByPage : {false, true}) {
        const char* form = pageByPage ? "page by page" : "bursts";
        QTest::addRow("%s: refusal", form) << "refusal" << pageByPage;
        QTest::addRow("%s: no reply at all: twenty tries", form) << "silence" << pageByPage;
        QTest::addRow("%s: damaged page every time", form) << "damaged" << pageByPage;
        QTest::addRow("%s: abort by its owner", form) << "abort" << pageByPage;
    }
}

void tst_UploadDataPages::abortsReported()
{
    QFETCH(QString, cause);
    QFETCH(bool, pageByPage);
    LinkTiming::setTimeScaleForTests(0.0002); // 24 ms between tries of a burst
    if (pageByPage)
        LinkTiming::setTimeScaleForTests(0.005); // 15 ms between tries of a single page
    SensorBench bench;
    QVERIFY(bench.open());
    const QByteArray command = pageByPage ? "<GetFlashPage>" : "<GetFlashPages>";
    SimulatedSensor::Fault fault;
    fault.command = command;
    if (cause == "refusal") {
        fault.kind = SimulatedSensor::FaultKind::Refuse;
        fault.value = SimulatedSensor::ERROR_ALREADY_UPLOADING;
        // Tries seconds apart: on a slow machine a retry due before the refusal arrived would
        // count as asking again.
        LinkTiming::setTimeScaleForTests(1.0);
    } else if (cause == "silence") {
        fault.kind = SimulatedSensor::FaultKind::Silence;
    } else if (cause == "damaged") {
        fault.kind = SimulatedSensor::FaultKind::WrongLength;
        fault.value = 3;
    } else {
        fault.kind = SimulatedSensor::FaultKind::Delay;
        fault.value = 10;
    }
    bench.sensor.addFault(fault);

    const quint64 serial = bench.sensor.serial();
    const FlashAddress start(packed(firstDataPage() + 1));
    const FlashAddress stop(packed(firstDataPage() + 30));
    Message* upload = nullptr;
    std::unique_ptr<QSignalSpy> done, aborted;
    if (pageByPage) {
        auto* single = new UploadDataPage(serial, 0x81, start, stop);
        done = std::make_unique<QSignalSpy>(single, &UploadDataPage::uploadDone);
        aborted = std::make_unique<QSignalSpy>(single, &UploadDataPage::uploadAborted);
        upload = single;
    } else {
        auto* burst = new UploadDataPages(serial, 0x81, start, stop);
        done = std::make_unique<QSignalSpy>(burst, &UploadDataPages::uploadDone);
        aborted = std::make_unique<QSignalSpy>(burst, &UploadDataPages::uploadAborted);
        upload = burst;
    }
    QSignalSpy messageAborted(upload, &Message::messageAborted);
    if (cause == "abort")
        upload->abort();
    QVERIFY(bench.run(upload));
    QCOMPARE(aborted->count(), 1);
    QCOMPARE(aborted->at(0).at(0).toULongLong(), serial);
    QCOMPARE(aborted->at(0).at(1).toULongLong(), quint64(0x81));
    QCOMPARE(messageAborted.count(), 1);
    QCOMPARE(done->count(), 0);
    // A refusal is final: never asked again.
    if (cause == "refusal")
        QCOMPARE(bench.payloadsOf(command).size(), 1);
}

void tst_UploadDataPages::pageByPage_data()
{
    QTest::addColumn<bool>("open");
    QTest::addColumn<int>("damaged"); // data page that arrives one byte short once; -1: none

    QTest::newRow("completed measurement: every page up to the stop address") << false << -1;
    QTest::newRow("open measurement ends at the first page storing nothing") << true << -1;
    QTest::newRow("damaged page asked for again") << false << 2;
    QTest::newRow("damaged last page asked for again") << false << 5;
}

void tst_UploadDataPages::pageByPage()
{
    QFETCH(bool, open);
    QFETCH(int, damaged);

    SensorBench bench;
    QVERIFY(bench.open());
    SimulatedRecorder& recorder = bench.sensor.recorder();
    if (open) {
        QVERIFY(recorder.begin(0x91, 100, 0, bench.sensor.serial(), kTracks, true));
        for (quint32 t = 0; t < 500; ++t)
            recorder.appendTick(t);
    } else {
        QVERIFY(bench.sensor.recordMeasurement(0x91, kTracks, 100, 500));
    }
    AnnouncedTracks tracks;
    Upload u = prepare(bench, 0x91, tracks, true);
    QVERIFY(u.pages);
    const int before = bench.payloadsOf("<GetFlashPage>").size(); // table and header pages
    if (damaged >= 0)
        spoilOnePage(bench, SimulatedSensor::FaultKind::WrongLength, -1, damaged, "<GetFlashPage>");
    QSignalSpy failed(u.pages, &Message::messageFailed);
    QVERIFY(runUntil(bench, u.pages, *u.done));
    QTRY_VERIFY(bench.driver.isIdle());

    const SimulatedRecorder::Measurement* m = recorder.measurement(0x91);
    const quint32 first = m->headerPage + 1;
    const int pages = int(m->lastPage - m->headerPage);
    QVERIFY(damaged < pages);
    // One "<GetFlashPage>" per data page, in order; the damaged one twice; an open measurement
    // also asks for the page behind its last one, which stores nothing.
    QList<quint32> expected;
    for (int i = 0; i < pages; ++i) {
        expected << first + quint32(i);
        if (i == damaged)
            expected << first + quint32(i);
    }
    if (open)
        expected << first + quint32(pages);
    QList<quint32> asked;
    const QList<QByteArray> requests = bench.payloadsOf("<GetFlashPage>");
    for (int i = before; i < requests.size(); ++i)
        asked << linear(requests.at(i), 0);
    QCOMPARE(asked, expected);
    QVERIFY(bench.payloadsOf("<GetFlashPages>").isEmpty());

    // Progress over the pages from start to stop address, the open one's stop being the flash
    // end (unit 1, block 4095, page 63).
    const double span = open ? double(2 * 4096 * 64 - 1 - first) : double(pages - 1);
    QCOMPARE(u.pageDone->count(), pages);
    for (int i = 0; i < pages; ++i) {
        QCOMPARE(u.pageDone->at(i).at(2).toUInt(), packed(first + quint32(i)));
        QCOMPARE(u.pageDone->at(i).at(3).toFloat(), float(double(i) / span));
    }
    QCOMPARE(u.done->count(), 1);
    QCOMPARE(u.aborted->count(), 0);
    QCOMPARE(failed.count(), 0);
    QCOMPARE(compareAll(bench, 0x91, tracks), QString());
}

void tst_UploadDataPages::pageStoringNothingEndsAndIsTaken()
{
    // An erased page: the upload ends, done, and the reply counts as this message's answer, so
    // that the command engine disposes of it instead of keeping the device busy.
    const quint64 serial = Q_UINT64_C(0x00D0000000000091);
    UploadDataPage upload(serial, 0x92, FlashAddress(0, 3, 1), FlashAddress(0, 3, 9));
    QSignalSpy pageDone(&upload, &UploadDataPage::uploadPageDone);
    QSignalSpy done(&upload, &UploadDataPage::uploadDone);
    QSignalSpy messageDone(&upload, &Message::messageDone);
    QSignalSpy failed(&upload, &Message::messageFailed);
    const QByteArray request = upload.Compose();
    const quint8 number = quint8(request.at(Message::kStartStreamToken.size()));
    QVERIFY(upload.tryToParse(sensorFrame(number, "<SndFlashPage>", QByteArray(2048, char(0xFF)))));
    QVERIFY(upload.done());
    QVERIFY(!upload.failed());
    QVERIFY(!upload.wantsToRetry());
    QCOMPARE(pageDone.count(), 0);
    QCOMPARE(done.count(), 1);
    QCOMPARE(messageDone.count(), 1);
    QCOMPARE(failed.count(), 0);
}

void tst_UploadDataPages::givenUpBurstKeepsItsNumbers_data()
{
    // The upload's bursts of 40 pages, the test runner's flash read in bursts of 10, and the
    // link test's 100 blocks.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("pagesBefore"); // pages received before the burst is given up
    QTest::addColumn<bool>("resent");     // asked again from the next page first
    QTest::addColumn<int>("lastOffset");  // the last page still on its way, behind the first number

    const QString upload = QStringLiteral("upload");
    const QString flashRead = QStringLiteral("flash read");
    const QString linkTest = QStringLiteral("link test");
    QTest::newRow("upload: before its first page") << upload << 0 << false << 39;
    QTest::newRow("upload: after 20 pages") << upload << 20 << false << 39;
    QTest::newRow("upload: resent after 20 pages") << upload << 20 << true << 59;
    QTest::newRow("flash read: after 3 pages") << flashRead << 3 << false << 9;
    QTest::newRow("flash read: resent after 3 pages") << flashRead << 3 << true << 12;
    QTest::newRow("link test: after 10 blocks") << linkTest << 10 << false << 99;
}

void tst_UploadDataPages::givenUpBurstKeepsItsNumbers()
{
    QFETCH(QString, kind);
    QFETCH(int, pagesBefore);
    QFETCH(bool, resent);
    QFETCH(int, lastOffset);

    // Numbers are counted per serial for the whole process: a serial of each row's own.
    static quint64 serial = Q_UINT64_C(0x00D00000000000A0);
    ++serial;
    const FlashAddress start(0, 3, 0);
    std::unique_ptr<Message> burst;
    QByteArray replyToken("<SndFlashPage>");
    int replySize = 2048;
    char replyByte = char(0xFF);
    if (kind == QLatin1String("flash read")) {
        burst = std::make_unique<GetFlashPages>(serial, start, FlashAddress(0, 5, 0));
    } else if (kind == QLatin1String("link test")) {
        burst = std::make_unique<GetComTest>(serial);
        replyToken = "<SndComTest>";
        replySize = 4096;
        replyByte = '{';
    } else {
        auto* pages = new UploadDataPages(serial, 0xA1, start, FlashAddress(0, 5, 0));
        pages->setFirmwareRevisionLookup([](quint64) { return Q_UINT64_C(190101120000); });
        burst.reset(pages);
    }
    const quint8 first = quint8(burst->Compose().at(Message::kStartStreamToken.size()));
    for (int i = 0; i < pagesBefore; ++i)
        QVERIFY(burst->tryToParse(sensorFrame(quint8(first + i), replyToken, QByteArray(replySize, replyByte))));
    if (resent) {
        burst->setIsARetry(true);
        QCOMPARE(quint8(burst->Compose().at(Message::kStartStreamToken.size())), quint8(first + pagesBefore));
    }

    // Given up with its pages still on their way: the device's next request takes none of
    // their numbers.
    GetState next(serial);
    const quint8 number = quint8(next.Compose().at(Message::kStartStreamToken.size()));
    QVERIFY2(quint8(number - first) > lastOffset,
             qPrintable(QStringLiteral("first page %1, last %2, next request %3")
                            .arg(first).arg(quint8(first + lastOffset)).arg(number)));
}

QTEST_GUILESS_MAIN(tst_UploadDataPages)
#include "tst_uploaddatapages.moc"
