/*
 * Tests the plot back-end against one measurement in a fresh temporary session. Helpers build
 * scalar tracks whose sample n holds n * 0.5. send() fills a parameters object, calls one update
 * slot and waits for the global thread pool and for posted events; only then is the series or set
 * compared. expectedLine() works out a line fill independently, so thinned and windowed reads of
 * chunk files can be checked against it. Several tests hold a track's chunk list mutex or pin the
 * pool to one thread to force an order between fills. cleanup() deletes the back-end and drains
 * deferred deletes before the controller and the measurement go.
 */
#include "Controller/MeasurementController.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MeasurementsModel.h"
#include "Datalayer/PlotterBackend.h"
#include "Datalayer/PlotterBackendParameters.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackChunk.h"
#include "Datalayer/TrackList.h"
#include "TrackTesting.h"

#include <QFile>
#include <QLoggingCategory>
#include <QPointer>
#include <QtEndian>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtCharts/QBarSet>
#include <QtCharts/QLineSeries>
#include <QtCharts/QPieSeries>
#include <QtCharts/QPieSlice>
#include <QtCharts/QScatterSeries>
#include <QtDataVisualization/QBar3DSeries>
#include <QtDataVisualization/QScatter3DSeries>
#include <QtDataVisualization/QScatterDataProxy>
#include <QSemaphore>
#include <QScopeGuard>
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest>

#include <functional>
#include <memory>

using namespace QtCharts;
using namespace QtDataVisualization;
using namespace TrackTesting;

namespace {

// Start of the test measurement; the time-axis row uses it as the origin in milliseconds.
const QDateTime kStart(QDate(2019, 3, 4), QTime(10, 0), Qt::UTC);

// The value stored at every sample number; sample 0 holds 0.0.
double value(quint32 n)
{
    // Every expected point is rebuilt from this, e.g. sample 7 holds 3.5.
    return n * 0.5;
}

QList<quint32> numbers(quint32 from, quint32 to)
{
    QList<quint32> list;
    // Both ends are included: numbers(0, 99) gives 100 values.
    for (quint32 n = from; n <= to; ++n)
        list << n;
    return list;
}

QPointF at(quint32 n)
{
    // x is the sample number and y the value stored there.
    return QPointF(n, value(n));
}

QVector<QPointF> points(quint32 from, quint32 to)
{
    QVector<QPointF> list;
    for (quint32 n = from; n <= to; ++n)
        list << at(n);
    return list;
}

// Points put into a series before a request; tests that expect a refused request check that they
// are still there.
const QVector<QPointF> kOldPoints{{1, 1}, {2, 2}};

// The points of a line fill on the sample axis, worked out here one rule after another: the
// window (both edges 0: the whole track), the neighbours beyond its edges, every step-th sample
// and, with gap handling, drops to `gapValue` beside steps of more than gapSecs * rate samples
// (the end of the data is no gap).
QVector<QPointF> expectedLine(const QList<quint32>& samples, qint64 left, qint64 right, quint32 step,
                              quint32 gapSecs = 0, double gapValue = -1, quint32 rate = 100)
{
    // Example: samples 500..599 with both edges 0 give the window [500, 599].
    if (left == 0 && right == 0) {
        left = samples.first();
        right = samples.last();
    }
    QList<quint32> in;
    for (quint32 n : samples) {
        // A negative left edge selects from 0, but `left` itself stays negative and can become the
        // x of a left gap mark below.
        if (qint64(n) >= std::max<qint64>(0, left) && qint64(n) <= right)
            in << n;
    }
    QVector<QPointF> result;
    // A window with no samples gives no points at all, not even neighbours.
    if (in.isEmpty())
        return result;
    QPointF leftPoint;
    QPointF rightPoint;
    // With no sample before the window, leftN stays 0, so the gap before the first drawn sample is
    // measured from 0. For samples 500..599, left -50 and gapSecs 1: 500 - 0 > 100, giving (-50,
    // -2) and (499, -2).
    quint32 leftN = 0;
    bool rightFound = false;
    quint32 rightN = 0;
    // The left neighbour is the last sample before the window; the right neighbour is the first
    // sample after it.
    for (quint32 n : samples) {
        if (qint64(n) < left) {
            leftN = n;
            leftPoint = at(n);
        }
        if (qint64(n) > right && !rightFound) {
            rightFound = true;
            rightN = n;
            rightPoint = at(n);
        }
    }
    // 1 s at 100 Hz gives 100: a step of 101 samples is a gap, a step of 100 is not.
    const quint64 threshold = quint64(gapSecs) * rate;
    // gapSecs 0 turns gap handling off.
    auto gap = [&](quint32 from, quint32 to) { return gapSecs != 0 && quint64(to - from) > threshold; };
    const int last = in.size() - 1;
    // The walk steps over positions in the window, not over sample numbers, and takes the last
    // sample only if a step lands on it: 11 samples at step 3 give indices 0, 3, 6 and 9.
    for (int i = 0; i <= last; i += int(step)) {
        const quint32 n = in.at(i);
        // A gap is measured from the sample just before in the window, drawn or not. For 0..9 and
        // 300..309 at step 5, 300 sits at index 10 and its predecessor 9 is 291 away, so (299, -1)
        // is added.
        if (i == 0 ? gap(leftN, n) : gap(in.at(i - 1), n)) {
            if (i == 0)
                leftPoint = QPointF(left, gapValue);
            // The mark sits one sample before the drawn one, at the gap value.
            result << QPointF(n - 1.0, gapValue);
        }
        result << at(n);
        // After the last sample, a gap counts only when a right neighbour exists, so the end of
        // the data is never a gap.
        if (i == last ? rightFound && gap(n, rightN) : gap(n, in.at(i + 1))) {
            if (i == last)
                rightPoint = QPointF(right, gapValue);
            result << QPointF(n + 1.0, gapValue);
        }
    }
    // A default point and a neighbour at (0, 0) both count as null and are not added.
    if (!leftPoint.isNull())
        result.prepend(leftPoint);
    if (!rightPoint.isNull())
        result << rightPoint;
    return result;
}

// Saves the track and lets every chunk of it leave memory, as in a measurement just opened.
void storeAndRelease(Track* track)
{
    // Every chunk left in memory after saving is released, and the track must end up with none
    // loaded.
    QVERIFY(track->saveAndReleaseData());
    for (TrackChunk* chunk : track->getLoadedTrackChunks())
        QVERIFY(track->releaseChunk(chunk));
    QVERIFY(track->getLoadedTrackChunks().isEmpty());
}

// The first sample numbers of the chunks in memory.
QList<quint32> loadedChunks(Track* track)
{
    // The keys are the first sample numbers of the chunks.
    return track->getLoadedTrackChunks().keys();
}

// Rewrites a chunk file with its scalar pairs in ascending order, an order the loader accepts.
void reverseChunkRecords(const QString& path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    // The record count is stored big-endian right after the header, and 12-byte records follow it.
    const int pairsAt = int(TrackChunk::kHeaderBytes) + 4;
    const int count = int(qFromBigEndian<quint32>(bytes.constData() + TrackChunk::kHeaderBytes));
    QByteArray reversed;
    for (int i = count - 1; i >= 0; --i)
        reversed += bytes.mid(pairsAt + 12 * i, 12);
    // The records are replaced in place with the same total length, so the file keeps its size and
    // is rewritten from the start.
    bytes.replace(pairsAt, 12 * count, reversed);
    QVERIFY(file.seek(0));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

using ParamsSetup = std::function<void(PlotterBackendParameters*)>;
using UpdateSlot = void (PlotterBackend::*)(PlotterBackendParameters*);

} // namespace

// The plot back-end on a temporary session: line points from a stored track with its window,
// neighbours, gap marks and thinning; 3D scatter, pie and bar fills; requests it refuses; and
// series or the back-end going away while pool fills still run.
class tst_PlotterBackend : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void lineWindow_data();
    void lineWindow();
    void lineRequestsThatLeaveTheSeries_data();
    void lineRequestsThatLeaveTheSeries();
    void thinnedWindowFromChunkFiles_data();
    void thinnedWindowFromChunkFiles();
    void scrollingWithReadAhead_data();
    void scrollingWithReadAhead();
    void everyListedLineSeriesGetsThePoints();
    void seriesDeletedWhileTheirFillsRun();
    void aLateOlderFillDoesNotOverwriteANewerOne();
    void onlyTheLastOfQuickRequestsIsRead();
    void aFillThatHasReadIsShownUntilTheNewerOneArrives();
    void backendDeletedWhileItsFillsRun();
    void rescanWhileAFillWaits();
    void scatterPairsThreeTracksByPosition();
    void scatterWithoutAllTracksIsEmptied();
    void scatterRequestsThatLeaveTheSeries();
    void pieFromMapSamples_data();
    void pieFromMapSamples();
    void barSetFromTrack();
    void barSetRequestsRefused();
    void parameters();

private:
    // With a chunk capacity of 0 the measurement makes the track; otherwise a SmallChunkTrack with
    // that capacity is put into the device's track list.
    Track* scalarTrack(const QList<quint32>& sampleNumbers, Track::TrackIDs id = Track::MPU9250_ACC_X_RAW,
                       quint32 chunkCapacity = 0);
    // Sends one request for the test measurement and device, waits until the pool has finished
    // and the results are written, and checks that the request object is gone.
    void send(UpdateSlot slot, const ParamsSetup& setup);
    // The pool is waited for first and the posted events delivered after: results of finished
    // fills only reach the series when those events are delivered.
    void settle();

    // Root folder of the per-test sessions.
    QTemporaryDir tmp;
    std::unique_ptr<MeasurementController> controller;
    std::unique_ptr<Measurement> measurement;
    std::unique_ptr<PlotterBackend> backend;
};

void tst_PlotterBackend::initTestCase()
{
    QVERIFY(tmp.isValid());
}

void tst_PlotterBackend::init()
{
    // Each test function gets its own session folder.
    beginSession(tmp.path(), QString::fromLatin1(QTest::currentTestFunction()));
    // The back-end reports refusals on the default category.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\ndefault.debug=true\ncv.Chunk.warning=false"));
    controller = std::make_unique<MeasurementController>();
    // send() names this measurement by the text "5e".
    measurement = std::make_unique<Measurement>(nullptr, kMeasurement);
    measurement->setStartTime(kStart);
    // 100 Hz, so a 1 s gap threshold is 100 samples.
    measurement->setSamplingRate(100);
    controller->addMeasurementOnHostToList(measurement.get());
    // The measurement must be listed, or requests for "5e" end up in the not-found branch.
    QCOMPARE(controller->getMeasurementOnHostById(kMeasurement), measurement.get());
    backend = std::make_unique<PlotterBackend>(controller.get());
}

void tst_PlotterBackend::cleanup()
{
    // The back-end goes first, and deferred deletes run before the controller goes, so nothing the
    // back-end scheduled outlives it. The list is cleared before the controller is reset, and the
    // measurement unloads its data before it is freed.
    backend.reset();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    controller->getMeasurementsOnHostModel()->clear();
    controller.reset();
    measurement->unloadAllData();
    measurement.reset();
}

Track* tst_PlotterBackend::scalarTrack(const QList<quint32>& sampleNumbers, Track::TrackIDs id,
                                       quint32 chunkCapacity)
{
    Track* track = nullptr;
    if (chunkCapacity) {
        track = new SmallChunkTrack(id, chunkCapacity);
        measurement->getTrackList(kDevice)->AddTrack(track, false);
    } else {
        track = measurement->AddTrackFromID(kDevice, quint16(id), 0);
    }
    // Sample n stores value(n), so each expected point follows from its sample number alone.
    for (quint32 n : sampleNumbers)
        track->addScalarSample(n, value(n));
    return track;
}

void tst_PlotterBackend::settle()
{
    QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));
    QCoreApplication::sendPostedEvents();
}

void tst_PlotterBackend::send(UpdateSlot slot, const ParamsSetup& setup)
{
    // Each request is a fresh object; send() sets the measurement and device text first so that
    // setup can overwrite them.
    PlotterBackendParameters* params = backend->getParams();
    params->MeasurementIdStr = QStringLiteral("5e");
    params->DeviceIdStr = QStringLiteral("abc");
    setup(params);
    // The guard shows whether the back-end disposed of the request object once the fill was done.
    QPointer<PlotterBackendParameters> guard(params);
    (backend.get()->*slot)(params);
    settle();
    // The request object is deleted later, so deferred deletes must run before the guard is
    // checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(guard.isNull());
}

void tst_PlotterBackend::lineWindow_data()
{
    QTest::addColumn<QList<quint32>>("samples");
    QTest::addColumn<int>("chunkCapacity");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("left");
    QTest::addColumn<int>("right");
    QTest::addColumn<uint>("gapSecs");
    QTest::addColumn<double>("gapValue");
    QTest::addColumn<uint>("step");
    QTest::addColumn<bool>("timeAxis");
    QTest::addColumn<QVector<QPointF>>("expected");

    // Two blocks with a step of 101 from 99 to 200, more than one second at 100 Hz.
    const QList<quint32> twoBlocks = numbers(0, 99) + numbers(200, 299);
    QTest::newRow("both edges 0 take the whole track")
        << twoBlocks << 0 << 100 << 0 << 0 << 0u << 0.0 << 1u << false << points(0, 99) + points(200, 299);
    // Without gap handling, the neighbours just outside the window are added as they are.
    QTest::newRow("window [50, 250] adds the neighbours 49 and 251")
        << twoBlocks << 0 << 100 << 50 << 250 << 0u << 0.0 << 1u << false
        << QVector<QPointF>{at(49)} + points(50, 99) + points(200, 250) + QVector<QPointF>{at(251)};
    QTest::newRow("a gap over 1 s at 100 Hz drops to the gap value; the end of the track is no gap")
        << twoBlocks << 0 << 100 << 0 << 0 << 1u << -1.0 << 1u << false
        << points(0, 99) + QVector<QPointF>{{100, -1}, {199, -1}} + points(200, 299);
    // Nothing lies before sample 0, so there is no left neighbour. The right neighbour is 200 and
    // is drawn, because gap handling is off.
    QTest::newRow("a negative left edge reads from 0; the right neighbour lies past a gap")
        << twoBlocks << 0 << 100 << -50 << 120 << 0u << 0.0 << 1u << false << points(0, 99) + QVector<QPointF>{at(200)};
    // The first sample, 500, is far past 0, so the left mark goes to the negative edge and (499,
    // -2) is added.
    QTest::newRow("a gap before the first sample puts the left point at the negative edge; the track's end is no gap")
        << numbers(500, 599) << 0 << 100 << -50 << 700 << 1u << -2.0 << 1u << false
        << QVector<QPointF>{{-50, -2}, {499, -2}} + points(500, 599);
    QTest::newRow("a gap after the window's last sample is marked when the data go on beyond it")
        << twoBlocks << 0 << 100 << 0 << 120 << 1u << -1.0 << 1u << false
        << points(0, 99) + QVector<QPointF>{{100, -1}, {120, -1}};
    // Sample 0 holds (0, 0), which counts as no point.
    QTest::newRow("a left neighbour at (0, 0) is not drawn")
        << numbers(0, 9) << 0 << 100 << 1 << 9 << 0u << 0.0 << 1u << false << points(1, 9);
    // Chunks of 10: the window ends in the first chunk, and the right neighbour 20 comes from the
    // next one.
    QTest::newRow("the right neighbour is found in the next chunk")
        << numbers(0, 9) + numbers(20, 29) << 10 << 100 << 0 << 12 << 1u << -1.0 << 1u << false
        << points(0, 9) + QVector<QPointF>{at(20)};
    // Indices 0, 3, 6 and 9 of the window; 9 is its last sample.
    QTest::newRow("step 3 over 10 samples takes 0, 3, 6, 9")
        << numbers(0, 9) << 0 << 100 << 0 << 0 << 0u << 0.0 << 3u << false
        << QVector<QPointF>{at(0), at(3), at(6), at(9)};
    // Index 10 is not reached by a step of 3, so sample 10 is left out.
    QTest::newRow("step 3 over 11 samples leaves the last one out")
        << numbers(0, 10) << 0 << 100 << 0 << 0 << 0u << 0.0 << 3u << false
        << QVector<QPointF>{at(0), at(3), at(6), at(9)};
    QTest::newRow("a thinned walk measures a gap from the sample before in the track")
        << numbers(0, 9) + numbers(300, 309) << 0 << 100 << 0 << 0 << 1u << -1.0 << 5u << false
        << QVector<QPointF>{at(0), at(5), {299, -1}, at(300), at(305)};
    // Chunks of 10: the window 5..33 spans three chunks, and its neighbours 4 and 34 lie in the
    // first and the fourth.
    QTest::newRow("a window over three chunks takes their samples in order")
        << numbers(0, 39) << 10 << 100 << 5 << 33 << 0u << 0.0 << 1u << false
        << QVector<QPointF>{at(4)} + points(5, 33) + QVector<QPointF>{at(34)};
    QTest::newRow("a thinned walk looks back into the chunk before for a gap")
        << numbers(0, 9) + numbers(300, 309) << 10 << 100 << 0 << 0 << 1u << -1.0 << 5u << false
        << QVector<QPointF>{at(0), at(5), {299, -1}, at(300), at(305)};
    // The drawn sample 9 is followed by 300, 291 away, so (10, -1) is added. 302 follows 301, so
    // no mark comes before it.
    QTest::newRow("a gap mark looks ahead into the next chunk")
        << numbers(0, 9) + numbers(300, 309) << 10 << 100 << 0 << 0 << 1u << -1.0 << 3u << false
        << QVector<QPointF>{at(0), at(3), at(6), at(9), {10, -1}, at(302), at(305), at(308)};
    // x = start + n * 1000 / rate, cut to whole milliseconds: at 64 Hz sample 1 gives 15.625 → 15,
    // sample 2 gives 31.25 → 31, and sample 64 gives 1000.
    const double start = double(kStart.toMSecsSinceEpoch());
    QTest::newRow("time axis at 64 Hz truncates to whole milliseconds")
        << QList<quint32>{0, 1, 2, 64} << 0 << 64 << 0 << 0 << 0u << 0.0 << 1u << true
        << QVector<QPointF>{{start, value(0)}, {start + 15, value(1)}, {start + 31, value(2)}, {start + 1000, value(64)}};
}

void tst_PlotterBackend::lineWindow()
{
    QFETCH(QList<quint32>, samples);
    QFETCH(int, chunkCapacity);
    QFETCH(int, rate);
    QFETCH(int, left);
    QFETCH(int, right);
    QFETCH(uint, gapSecs);
    QFETCH(double, gapValue);
    QFETCH(uint, step);
    QFETCH(bool, timeAxis);
    QFETCH(QVector<QPointF>, expected);

    // The rate is set before the track is built and the request sent.
    measurement->setSamplingRate(quint16(rate));
    scalarTrack(samples, Track::MPU9250_ACC_X_RAW, quint32(chunkCapacity));
    QLineSeries series;
    // The fill must replace these points, not add to them.
    series.replace(kOldPoints);
    send(&PlotterBackend::updateXYParallel, [&](PlotterBackendParameters* p) {
        p->series2D = {QVariant::fromValue(&series)};
        // These go through the property system, the way QML sets them.
        p->setProperty("trackId", uint(Track::MPU9250_ACC_X_RAW));
        p->setProperty("rangeLeft", left);
        p->setProperty("rangeRight", right);
        p->setProperty("correctGapsAfterSecs", gapSecs);
        p->setProperty("gapCorrectionValue", gapValue);
        p->setProperty("downsamplingFactor", step);
        p->setProperty("xAxisTimeFormat", timeAxis);
    });
    QCOMPARE(series.pointsVector(), expected);
}

void tst_PlotterBackend::thinnedWindowFromChunkFiles_data()
{
    QTest::addColumn<QList<quint32>>("samples");
    QTest::addColumn<int>("left");
    QTest::addColumn<int>("right");
    QTest::addColumn<uint>("step");
    QTest::addColumn<uint>("gapSecs");
    QTest::addColumn<bool>("reorderedFile");
    // Chunks of 1000 samples, at most the two at the window's edges brought into memory.
    QTest::newRow("whole track of 20 chunks, every 300th sample") << numbers(0, 19999) << 0 << 0 << 300u << 0u << false;
    QTest::newRow("window edges inside chunks") << numbers(0, 19999) << 1234 << 17890 << 300u << 0u << false;
    // 0..12000 is 12001 samples, and 12000 = 40 × 300, so the last step lands on the last sample.
    QTest::newRow("step landing on the last sample, gap handling on")
        << numbers(0, 12000) << 0 << 0 << 300u << 1u << false;
    QTest::newRow("a gap between chunks is marked from the samples beside the drawn ones")
        << numbers(0, 9999) + numbers(12000, 19999) << 0 << 0 << 256u << 1u << false;
    // 4499 to 4700 is a step of 201, more than 100, inside the chunk of 4000..4999.
    QTest::newRow("a gap inside a chunk, window edges inside chunks")
        << numbers(0, 4499) + numbers(4700, 19999) << 333 << 18000 << 257u << 1u << false;
    // At step 1000 the drawn samples are 4000 and 5200, and neither sits beside the gap between
    // 4499 and 4700, so no mark appears.
    QTest::newRow("a gap only beside a sample that is not drawn is not marked")
        << numbers(0, 4499) + numbers(4700, 19999) << 0 << 0 << 1000u << 1u << false;
    QTest::newRow("a chunk file in another order is loaded instead")
        << numbers(0, 19999) << 0 << 0 << 300u << 1u << true;
}

void tst_PlotterBackend::thinnedWindowFromChunkFiles()
{
    QFETCH(QList<quint32>, samples);
    QFETCH(int, left);
    QFETCH(int, right);
    QFETCH(uint, step);
    QFETCH(uint, gapSecs);
    QFETCH(bool, reorderedFile);

    // Chunks of 1000, stored and released, so the fill must read everything from chunk files.
    Track* track = scalarTrack(samples, Track::MPU9250_ACC_X_RAW, 1000);
    storeAndRelease(track);
    if (reorderedFile)
        reverseChunkRecords(chunkFile(Track::MPU9250_ACC_X_RAW, 3));
    QLineSeries series;
    send(&PlotterBackend::updateXYParallel, [&](PlotterBackendParameters* p) {
        p->series2D = {QVariant::fromValue(&series)};
        p->trackId = Track::MPU9250_ACC_X_RAW;
        p->rangeLeft = left;
        p->rangeRight = right;
        p->downsamplingFactor = step;
        p->correctGapsAfterSecs = gapSecs;
        p->gapCorrectionValue = -1;
    });
    // expectedLine() is given the default rate of 100, the same rate the measurement was set to in
    // init().
    QCOMPARE(series.pointsVector(), expectedLine(samples, left, right, step, gapSecs));
    // The memory bound is only checked when no chunk file was rewritten.
    if (!reorderedFile)
        QVERIFY2(loadedChunks(track).size() <= 2, qPrintable(QString::number(loadedChunks(track).size())));
}

void tst_PlotterBackend::scrollingWithReadAhead_data()
{
    QTest::addColumn<QList<int>>("lefts");
    // 40 chunks of 100 samples; windows of 150 samples.
    QTest::newRow("forward in steps of two chunks") << QList<int>{0, 200, 400, 600, 800, 1000};
    // After moving forward the read-ahead holds the next chunks, and moving back must still give
    // the right points.
    QTest::newRow("a scroll back after read-ahead") << QList<int>{1000, 1250, 1500, 1250, 1000, 750};
    QTest::newRow("backwards to the track's start") << QList<int>{900, 600, 300, 0, 300};
    QTest::newRow("steps inside one chunk") << QList<int>{510, 520, 530, 540, 550, 560};
    QTest::newRow("a jump far ahead and back again") << QList<int>{100, 150, 3500, 3550, 100, 150};
    // Windows starting at 4000 or later hold no samples, so those requests must leave the series
    // as it was.
    QTest::newRow("past the end of the track, then back") << QList<int>{3700, 3800, 3900, 4000, 3800};
    QTest::newRow("many steps keep a bounded set of chunks")
        << QList<int>{0, 300, 600, 900, 1200, 1500, 1800, 2100, 2400, 2700, 3000, 3300, 3600, 3300, 3000};
}

void tst_PlotterBackend::scrollingWithReadAhead()
{
    QFETCH(QList<int>, lefts);
    // 150 samples in chunks of 100, so each window touches two or three chunks.
    const int width = 150;
    const QList<quint32> samples = numbers(0, 3999);
    Track* track = scalarTrack(samples, Track::MPU9250_ACC_X_RAW, 100);
    // Every chunk starts on disk, so the loaded set shows what the fills chose to read.
    storeAndRelease(track);
    QLineSeries series;
    QVector<QPointF> shown;
    for (int i = 0; i < lefts.size(); ++i) {
        const int left = lefts.at(i);
        send(&PlotterBackend::updateXYParallel, [&](PlotterBackendParameters* p) {
            p->series2D = {QVariant::fromValue(&series)};
            p->trackId = Track::MPU9250_ACC_X_RAW;
            p->rangeLeft = left;
            p->rangeRight = left + width;
        });
        // A window without samples leaves the points before.
        const QVector<QPointF> expected = expectedLine(samples, left, left + width, 1);
        if (!expected.isEmpty())
            shown = expected;
        QCOMPARE(series.pointsVector(), shown);
        const QList<quint32> loaded = loadedChunks(track);
        // However long the scroll goes on, no more than kKeptChunksPerTrack chunks may stay
        // loaded.
        QVERIFY2(loaded.size() <= PlotterBackend::kKeptChunksPerTrack,
                 qPrintable(QStringLiteral("%1 chunks in memory").arg(loaded.size())));
        // The window one step further on is in memory before it is asked for.
        const int stride = i > 0 ? left - lefts.at(i - 1) : 0;
        // Example: lefts 200 then 400 give stride 200 and ahead 600, so the chunk starting at 600
        // must be loaded. ahead / 100 * 100 rounds down to a chunk start: 1250 → 1200.
        const int ahead = left + stride;
        // Skipped for the first window, for targets before 0 or past the end, and for empty
        // windows.
        if (stride != 0 && ahead >= 0 && ahead < 4000 && !expected.isEmpty())
            QVERIFY2(loaded.contains(quint32(ahead / 100 * 100)), qPrintable(QString::number(ahead)));
    }
}

void tst_PlotterBackend::lineRequestsThatLeaveTheSeries_data()
{
    QTest::addColumn<QString>("measurementText");
    QTest::addColumn<QString>("deviceText");
    QTest::addColumn<uint>("trackId");
    QTest::addColumn<int>("left");
    QTest::addColumn<int>("right");
    QTest::addColumn<bool>("withSeries");
    QTest::addColumn<QStringList>("logs");

    const uint acc = Track::MPU9250_ACC_X_RAW;
    // The device text "abc" and the measurement text "5e" are valid here, so only the track ID is
    // refused.
    QTest::newRow("track id 0") << "5e" << "abc" << 0u << 0 << 0 << true << QStringList{"invalid track id, abort"};
    QTest::newRow("device text not hexadecimal")
        << "5e" << "xyz" << acc << 0 << 0 << true << QStringList{"invalid device id, abort"};
    QTest::newRow("no series") << "5e" << "abc" << acc << 0 << 0 << false
                               << QStringList{"invalid series passed to plotterbackend update, abort"};
    // Two lines are logged: the controller's, then the back-end's.
    QTest::newRow("unknown measurement")
        << "77" << "abc" << acc << 0 << 0 << true
        << QStringList{" MeasurementController was asked for non-existing measurement: 77",
                       "Measurement 77 not found in plotter backend, abort."};
    // No track list for this device and no log line expected; the series still keeps its points.
    QTest::newRow("device without a track list") << "5e" << "def" << acc << 0 << 0 << true << QStringList();
    QTest::newRow("track the device does not have")
        << "5e" << "abc" << uint(Track::MPU9250_GYR_X_RAW) << 0 << 0 << true << QStringList();
    QTest::newRow("track without samples")
        << "5e" << "abc" << uint(Track::MPU9250_GYR_Y_RAW) << 0 << 0 << true << QStringList();
    // A track of vector samples has no scalar values to draw.
    QTest::newRow("vector track: no scalar samples to draw")
        << "5e" << "abc" << uint(Track::MPU9250_ACC_XYZ_RAW) << 0 << 0 << true << QStringList();
    QTest::newRow("window after the data") << "5e" << "abc" << acc << 1000 << 2000 << true << QStringList();
    QTest::newRow("window before sample 0") << "5e" << "abc" << acc << -10 << -1 << true << QStringList();
    // A window whose right edge lies before its left edge selects nothing.
    QTest::newRow("window ending before it starts") << "5e" << "abc" << acc << 8 << 3 << true << QStringList();
}

void tst_PlotterBackend::lineRequestsThatLeaveTheSeries()
{
    QFETCH(QString, measurementText);
    QFETCH(QString, deviceText);
    QFETCH(uint, trackId);
    QFETCH(int, left);
    QFETCH(int, right);
    QFETCH(bool, withSeries);
    QFETCH(QStringList, logs);

    // An X track with 10 samples, an empty gyro Y track and a vector XYZ track; gyro X is never
    // added.
    scalarTrack(numbers(0, 9));
    scalarTrack({}, Track::MPU9250_GYR_Y_RAW);
    Track* vector = measurement->AddTrackFromID(kDevice, Track::MPU9250_ACC_XYZ_RAW, 0);
    for (quint32 n = 0; n < 10; ++n)
        vector->AddVectorSample(n, QList<double>{1.0, 2.0, 3.0});
    QLineSeries series;
    series.replace(kOldPoints);
    // Each listed message must be logged, or the test fails.
    for (const QString& log : logs)
        QTest::ignoreMessage(QtDebugMsg, qPrintable(log));
    send(&PlotterBackend::updateXYParallel, [&](PlotterBackendParameters* p) {
        p->MeasurementIdStr = measurementText;
        p->DeviceIdStr = deviceText;
        p->setProperty("trackId", trackId);
        p->rangeLeft = left;
        p->rangeRight = right;
        if (withSeries)
            p->series2D = {QVariant::fromValue(&series)};
    });
    // Every refused or empty request leaves the preset points untouched.
    QCOMPARE(series.pointsVector(), kOldPoints);
}

void tst_PlotterBackend::everyListedLineSeriesGetsThePoints()
{
    scalarTrack(numbers(0, 4));
    QLineSeries first;
    QScatterSeries second;
    QPieSeries notALine;
    // The pie series in the list is logged and skipped, and the series after it is still filled.
    QTest::ignoreMessage(QtDebugMsg, " invalid line series to update...");
    send(&PlotterBackend::updateXYParallel, [&](PlotterBackendParameters* p) {
        p->series2D = {QVariant::fromValue(&first), QVariant::fromValue(&notALine), QVariant::fromValue(&second)};
        p->trackId = Track::MPU9250_ACC_X_RAW;
    });
    QCOMPARE(first.pointsVector(), points(0, 4));
    // A scatter series takes the same points as the line series.
    QCOMPARE(second.pointsVector(), points(0, 4));
    QCOMPARE(notALine.count(), 0);
}

// The older fill is held at its track's chunk lock until the newer one has been written;
// when it then finishes, the series keeps the newer points.
void tst_PlotterBackend::aLateOlderFillDoesNotOverwriteANewerOne()
{
    Track* slow = scalarTrack(numbers(0, 99));
    scalarTrack(numbers(500, 509), Track::MPU9250_ACC_Y_RAW);
    QLineSeries series;
    QLineSeries other;
    auto request = [this](QVariantList targets, Track::TrackIDs id) {
        PlotterBackendParameters* p = backend->getParams();
        p->MeasurementIdStr = QStringLiteral("5e");
        p->DeviceIdStr = QStringLiteral("abc");
        p->series2D = targets;
        p->trackId = quint16(id);
        backend->updateXYParallel(p);
    };
    // Holding the slow track's lock keeps the first fill from reading, so the second request
    // finishes first.
    slow->getChunkListMutex()->lock();
    // The old fill also fills a second series that nothing newer asked for.
    request({QVariant::fromValue(&series), QVariant::fromValue(&other)}, Track::MPU9250_ACC_X_RAW);
    request({QVariant::fromValue(&series)}, Track::MPU9250_ACC_Y_RAW);
    // The newer fill is written while the older one is still blocked.
    QTRY_COMPARE_WITH_TIMEOUT(series.pointsVector(), points(500, 509), 20000);
    slow->getChunkListMutex()->unlock();
    settle();
    // Once released, the older fill does not replace the newer points.
    QCOMPARE(series.pointsVector(), points(500, 509));
    // A series that only the older request listed still gets the older points.
    QCOMPARE(other.pointsVector(), points(0, 99));
    // A fill asked for after both is written again.
    request({QVariant::fromValue(&series)}, Track::MPU9250_ACC_X_RAW);
    settle();
    QCOMPARE(series.pointsVector(), points(0, 99));
}

// Play mode asks faster than a fill can read: a fill that has read its window is shown while the
// newer one still reads, and the newer one replaces it when it ends.
void tst_PlotterBackend::aFillThatHasReadIsShownUntilTheNewerOneArrives()
{
    scalarTrack(numbers(0, 99));
    Track* newer = scalarTrack(numbers(500, 509), Track::MPU9250_ACC_Y_RAW);
    QLineSeries series;
    QSignalSpy replaced(&series, &QXYSeries::pointsReplaced);
    auto request = [this, &series](Track::TrackIDs id) {
        PlotterBackendParameters* p = backend->getParams();
        p->MeasurementIdStr = QStringLiteral("5e");
        p->DeviceIdStr = QStringLiteral("abc");
        p->series2D = {QVariant::fromValue(&series)};
        p->trackId = quint16(id);
        backend->updateXYParallel(p);
    };
    request(Track::MPU9250_ACC_X_RAW);
    // The first fill has read and waits to be written; the second is asked for and held.
    QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));
    // Holding this track's lock keeps the second fill from reading.
    newer->getChunkListMutex()->lock();
    request(Track::MPU9250_ACC_Y_RAW);
    // The wait delivers events, so the first fill's points show while the second fill is still
    // blocked.
    QTRY_COMPARE_WITH_TIMEOUT(series.pointsVector(), points(0, 99), 20000);
    newer->getChunkListMutex()->unlock();
    settle();
    QCOMPARE(series.pointsVector(), points(500, 509));
    // One replacement for each fill, and none dropped.
    QCOMPARE(replaced.count(), 2);
    QCOMPARE(backend->droppedFills(), quint64(0));
}

// Scrolling: many requests for one series while its first fill waits at the track's lock. The
// newest is drawn; every one before it is dropped without reading, and the first one, taken up
// before the others came, stops before its first chunk.
void tst_PlotterBackend::onlyTheLastOfQuickRequestsIsRead()
{
    // 1000 samples in chunks of 100.
    Track* track = scalarTrack(numbers(0, 999), Track::MPU9250_ACC_X_RAW, 100);
    QLineSeries series;
    QSignalSpy replaced(&series, &QXYSeries::pointsReplaced);
    const int count = 10;
    // The lock keeps the first fill waiting while all the other requests arrive.
    track->getChunkListMutex()->lock();
    for (int i = 0; i < count; ++i) {
        PlotterBackendParameters* p = backend->getParams();
        p->MeasurementIdStr = QStringLiteral("5e");
        p->DeviceIdStr = QStringLiteral("abc");
        p->series2D = {QVariant::fromValue(&series)};
        p->trackId = Track::MPU9250_ACC_X_RAW;
        // The last one asks for the whole track.
        if (i < count - 1) {
            // Windows [100, 300], [150, 350] and so on up to [500, 700] for the first nine
            // requests.
            p->rangeLeft = 100 + 50 * i;
            p->rangeRight = 300 + 50 * i;
        }
        backend->updateXYParallel(p);
    }
    track->getChunkListMutex()->unlock();
    settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(series.pointsVector(), points(0, 999));
    // Only the last request's points are written: one replacement, and nine fills dropped.
    QCOMPARE(replaced.count(), 1);
    QCOMPARE(backend->droppedFills(), quint64(count - 1));
}

void tst_PlotterBackend::seriesDeletedWhileTheirFillsRun()
{
    // 200000 samples keep the fills running while the series are deleted.
    scalarTrack(numbers(0, 199999));
    scalarTrack(numbers(0, 99), Track::MPU9250_ACC_Y_RAW);
    scalarTrack(numbers(0, 99), Track::MPU9250_ACC_Z_RAW);
    Track* tags = measurement->AddTrackFromID(kDevice, Track::USER_TAG_ONE, 0);
    // One map sample at sample 1 gives the pie request something to read.
    tags->AddVariantMapSample(1, {{QStringLiteral("a"), 1}});

    auto survivor = std::make_unique<QLineSeries>();
    QList<QLineSeries*> doomed;
    auto* scatter = new QScatter3DSeries;
    auto* pie = new QPieSeries;
    auto request = [this](const ParamsSetup& setup) {
        PlotterBackendParameters* p = backend->getParams();
        p->MeasurementIdStr = QStringLiteral("5e");
        p->DeviceIdStr = QStringLiteral("abc");
        setup(p);
        return p;
    };
    for (int i = 0; i < 8; ++i) {
        doomed << new QLineSeries;
        QVariantList series{QVariant::fromValue(doomed.last())};
        // Only the first request also lists the survivor.
        if (i == 0)
            series << QVariant::fromValue(survivor.get());
        backend->updateXYParallel(request([&](PlotterBackendParameters* p) {
            p->series2D = series;
            p->trackId = Track::MPU9250_ACC_X_RAW;
        }));
    }
    backend->updateXYZParallel(request([&](PlotterBackendParameters* p) {
        p->Series3D = scatter;
        p->trackXId = Track::MPU9250_ACC_X_RAW;
        p->trackYId = Track::MPU9250_ACC_Y_RAW;
        p->trackZId = Track::MPU9250_ACC_Z_RAW;
    }));
    backend->updatePieSeriesParallel(request([&](PlotterBackendParameters* p) {
        p->seriesPie = pie;
        p->trackId = Track::USER_TAG_ONE;
    }));
    // Watches the pie completion from here on, while the pie fill may still be running.
    QSignalSpy pieDone(backend.get(), &PlotterBackend::pieSeriesUpdateComplete);
    // The series are deleted while their fills are queued or running.
    qDeleteAll(doomed);
    delete scatter;
    delete pie;
    settle();
    // The fill shared with deleted series still writes every point to the series that is left.
    QCOMPARE(survivor->count(), 200000);
    // A pie whose series has been deleted is never announced as done.
    QCOMPARE(pieDone.count(), 0);
}

void tst_PlotterBackend::backendDeletedWhileItsFillsRun()
{
    scalarTrack(numbers(0, 199999));
    QLineSeries series;
    for (int i = 0; i < 8; ++i) {
        PlotterBackendParameters* p = backend->getParams();
        p->MeasurementIdStr = QStringLiteral("5e");
        p->DeviceIdStr = QStringLiteral("abc");
        p->trackId = Track::MPU9250_ACC_X_RAW;
        p->series2D = {QVariant::fromValue(&series)};
        backend->updateXYParallel(p);
    }
    // The back-end is deleted while its eight fills are queued or running.
    backend.reset();
    settle();
    // Results of fills that end after the back-end are dropped; the series keeps what it had.
    QCOMPARE(series.count(), 0);
}

// The session folder is scanned again while a fill waits for the pool, and the scan does not
// find the measurement's file: the fill still reads the measurement it was asked for, which
// lives on (listed) until the fill is done with it.
void tst_PlotterBackend::rescanWhileAFillWaits()
{
    // The measurement from init() is taken off the list and replaced by one the test deletes
    // itself.
    controller->getMeasurementsOnHostModel()->clear();
    auto* listed = new Measurement(nullptr, kMeasurement);
    listed->setStartTime(kStart);
    listed->setSamplingRate(100);
    QVERIFY(controller->addMeasurementOnHostToList(listed));
    QPointer<Measurement> guard(listed);
    // 1000 samples in one track of the listed measurement.
    Track* track = listed->AddTrackFromID(kDevice, Track::MPU9250_ACC_X_RAW, 0);
    for (quint32 n = 0; n < 1000; ++n)
        track->addScalarSample(n, value(n));

    // One pool thread, taken in turn by: a gate, the scan, a second gate, the fill.
    QThreadPool* pool = QThreadPool::globalInstance();
    // The pool's size is saved, and it is waited for to be idle, before it is cut to one thread;
    // the scope guard restores the size on every exit.
    const int threads = pool->maxThreadCount();
    QVERIFY(pool->waitForDone(30000));
    pool->setMaxThreadCount(1);
    const auto restore = qScopeGuard([pool, threads]() { pool->setMaxThreadCount(threads); });
    QSemaphore first;
    QSemaphore second;
    // This gate holds the only thread, so everything sent after it waits in order.
    QtConcurrent::run(pool, [&first]() { first.acquire(); });
    QSignalSpy scans(controller.get(), &MeasurementController::measurementsChanged);
    // With the file gone, the scan will not find the measurement.
    QFile::remove(listed->getAbsoluteFileName());
    // The scan is queued behind the first gate.
    controller->reloadStorables();
    // This gate sits between the scan and the fill.
    QtConcurrent::run(pool, [&second]() { second.acquire(); });
    QLineSeries series;
    PlotterBackendParameters* params = backend->getParams();
    params->MeasurementIdStr = QStringLiteral("5e");
    params->DeviceIdStr = QStringLiteral("abc");
    params->series2D = {QVariant::fromValue(&series)};
    params->setProperty("trackId", uint(Track::MPU9250_ACC_X_RAW));
    // The fill is queued last, after the second gate.
    backend->updateXYParallel(params);

    first.release();
    // Releasing the first gate lets the scan run; its signal shows that it finished.
    QVERIFY(scans.wait(10000));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The measurement is still alive after the scan and its deferred deletes.
    QVERIFY(guard);
    // Releasing the second gate lets the fill run.
    second.release();
    settle();
    QCOMPARE(series.count(), 1000);
    // The fill read the whole track: 1000 points, the last one at sample 999.
    QCOMPARE(series.at(999), at(999));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(guard);
    // After the fill, the measurement is still listed under the same ID.
    QCOMPARE(controller->getMeasurementOnHostById(kMeasurement), listed);
    // The list is cleared before the measurement is deleted by hand, because no owner here frees
    // it.
    controller->getMeasurementsOnHostModel()->clear();
    listed->unloadAllData();
    delete listed;
}

void tst_PlotterBackend::scatterPairsThreeTracksByPosition()
{
    scalarTrack(numbers(0, 99), Track::MPU9250_ACC_X_RAW);
    // The tracks differ in length: X has 100 samples, Y 98 and Z 99.
    scalarTrack(numbers(2, 99), Track::MPU9250_ACC_Y_RAW);
    scalarTrack(numbers(1, 99), Track::MPU9250_ACC_Z_RAW);
    QScatter3DSeries series;
    send(&PlotterBackend::updateXYZParallel, [&](PlotterBackendParameters* p) {
        // Set through the property system as a QAbstract3DSeries pointer, the type QML passes.
        p->setProperty("series3D", QVariant::fromValue(static_cast<QAbstract3DSeries*>(&series)));
        p->trackXId = Track::MPU9250_ACC_X_RAW;
        p->trackYId = Track::MPU9250_ACC_Y_RAW;
        p->trackZId = Track::MPU9250_ACC_Z_RAW;
        // The window is not used: the whole tracks are read.
        p->rangeLeft = 10;
        p->rangeRight = 20;
    });
    QScatterDataProxy* proxy = series.dataProxy();
    // Items pair samples by position, not by sample number, and their count is that of the
    // shortest track: 98.
    QCOMPARE(proxy->itemCount(), 98);
    QCOMPARE(proxy->itemAt(0)->position(), QVector3D(float(value(0)), float(value(2)), float(value(1))));
    // Item 97 takes the 98th sample of each track: X 97, Y 99, Z 98.
    QCOMPARE(proxy->itemAt(97)->position(), QVector3D(float(value(97)), float(value(99)), float(value(98))));
}

void tst_PlotterBackend::scatterWithoutAllTracksIsEmptied()
{
    scalarTrack(numbers(0, 9), Track::MPU9250_ACC_X_RAW);
    scalarTrack(numbers(0, 9), Track::MPU9250_ACC_Y_RAW);
    QScatter3DSeries series;
    // Three preset items; without a Z track the series is emptied but keeps its proxy.
    series.dataProxy()->resetArray(new QScatterDataArray(3));
    send(&PlotterBackend::updateXYZParallel, [&](PlotterBackendParameters* p) {
        p->Series3D = &series;
        p->trackXId = Track::MPU9250_ACC_X_RAW;
        p->trackYId = Track::MPU9250_ACC_Y_RAW;
        p->trackZId = Track::MPU9250_ACC_Z_RAW;
    });
    QVERIFY(series.dataProxy());
    QCOMPARE(series.dataProxy()->itemCount(), 0);
}

void tst_PlotterBackend::scatterRequestsThatLeaveTheSeries()
{
    scalarTrack(numbers(0, 9), Track::MPU9250_ACC_X_RAW);
    QScatter3DSeries series;
    QScatterDataProxy* proxy = series.dataProxy();
    proxy->resetArray(new QScatterDataArray(3));
    QBar3DSeries bars;
    auto tracks = [](PlotterBackendParameters* p) {
        // All three axes use the one track that exists.
        p->trackXId = p->trackYId = p->trackZId = Track::MPU9250_ACC_X_RAW;
    };

    // An unknown measurement is refused with two log lines.
    QTest::ignoreMessage(QtDebugMsg, " MeasurementController was asked for non-existing measurement: 77");
    QTest::ignoreMessage(QtDebugMsg, "Measurement 77 not found in plotter backend, abort.");
    send(&PlotterBackend::updateXYZParallel, [&](PlotterBackendParameters* p) {
        p->MeasurementIdStr = QStringLiteral("77");
        p->Series3D = &series;
        tracks(p);
    });
    // A bar series is not a scatter series and is refused.
    QTest::ignoreMessage(QtDebugMsg, "invalid series passed to plotterbackend update, abort");
    send(&PlotterBackend::updateXYZParallel, [&](PlotterBackendParameters* p) {
        p->Series3D = &bars;
        tracks(p);
    });
    // Both refused requests leave the same proxy with its three items.
    QCOMPARE(series.dataProxy(), proxy);
    QCOMPARE(proxy->itemCount(), 3);
}

void tst_PlotterBackend::pieFromMapSamples_data()
{
    QTest::addColumn<bool>("hasTrack");
    QTest::addColumn<QList<QVariantMap>>("samples");
    QTest::addColumn<int>("left");
    QTest::addColumn<int>("right");
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<QList<qreal>>("values");

    const QVariantMap ab{{"a", 2}, {"b", 3}};
    const QVariantMap c{{"c", 4.5}};
    // Keys of one map give slices in reverse key order: a, b → b, a.
    QTest::newRow("one sample: keys in reverse order")
        << true << QList<QVariantMap>{ab} << 0 << 0 << QStringList{"b", "a"} << QList<qreal>{3, 2};
    QTest::newRow("later samples come first")
        << true << QList<QVariantMap>{ab, c} << 0 << 0 << QStringList{"c", "b", "a"} << QList<qreal>{4.5, 3, 2};
    // The samples sit at sample numbers 10 and 11, so the window [11, 11] picks the second map
    // only.
    QTest::newRow("the window picks its samples")
        << true << QList<QVariantMap>{ab, c} << 11 << 11 << QStringList{"c"} << QList<qreal>{4.5};
    QTest::newRow("a value that is no number counts 0")
        << true << QList<QVariantMap>{{{"x", "many"}}} << 0 << 0 << QStringList{"x"} << QList<qreal>{0};
    // The pie is emptied and still announced as done.
    QTest::newRow("a window without samples empties the pie")
        << true << QList<QVariantMap>{ab} << 50 << 60 << QStringList() << QList<qreal>();
    QTest::newRow("a missing track leaves the pie and announces nothing")
        << false << QList<QVariantMap>() << 0 << 0 << QStringList{"old"} << QList<qreal>{1};
}

void tst_PlotterBackend::pieFromMapSamples()
{
    QFETCH(bool, hasTrack);
    QFETCH(QList<QVariantMap>, samples);
    QFETCH(int, left);
    QFETCH(int, right);
    QFETCH(QStringList, labels);
    QFETCH(QList<qreal>, values);

    if (hasTrack) {
        Track* tags = measurement->AddTrackFromID(kDevice, Track::USER_TAG_ONE, 0);
        // Map samples are numbered 10, 11 and so on.
        for (int i = 0; i < samples.size(); ++i)
            tags->AddVariantMapSample(quint32(10 + i), samples.at(i));
    }
    QPieSeries pie;
    // A preset slice shows whether a request replaced the pie.
    pie.append(QStringLiteral("old"), 1);
    QSignalSpy done(backend.get(), &PlotterBackend::pieSeriesUpdateComplete);
    send(&PlotterBackend::updatePieSeriesParallel, [&](PlotterBackendParameters* p) {
        p->seriesPie = &pie;
        p->trackId = Track::USER_TAG_ONE;
        p->rangeLeft = left;
        p->rangeRight = right;
    });
    // Completion is announced only when the track exists, even for a window with no samples.
    QCOMPARE(done.count(), hasTrack ? 1 : 0);
    QStringList gotLabels;
    QList<qreal> gotValues;
    for (QPieSlice* slice : pie.slices()) {
        gotLabels << slice->label();
        gotValues << slice->value();
    }
    QCOMPARE(gotLabels, labels);
    QCOMPARE(gotValues, values);
}

void tst_PlotterBackend::barSetFromTrack()
{
    // The values are 1.5, 2 and 4.5.
    scalarTrack({3, 4, 9});
    QBarSet set(QStringLiteral("bars"));
    // Five preset values, replaced by three below.
    set << 7 << 7 << 7 << 7 << 7;
    QSignalSpy added(&set, &QBarSet::valuesAdded);
    QSignalSpy removed(&set, &QBarSet::valuesRemoved);
    backend->updateBarSet(&set, QStringLiteral("5e"), QStringLiteral("abc"), Track::MPU9250_ACC_X_RAW);
    QCOMPARE(set.count(), 3);
    QCOMPARE(set.at(0), value(3));
    QCOMPARE(set.at(1), value(4));
    QCOMPARE(set.at(2), value(9));
    // One announcement of all values, none of the removal.
    QCOMPARE(added.count(), 1);
    // The signal's arguments are the first index, 0, and the count, 3.
    QCOMPARE(added.at(0), (QVariantList{0, 3}));
    QCOMPARE(removed.count(), 0);

    // A track that is gone empties the set.
    QTest::ignoreMessage(QtDebugMsg, " Track 120 not found in tracklist in PlotterBackend update.");
    // A track that is not in the list empties the set.
    backend->updateBarSet(&set, QStringLiteral("5e"), QStringLiteral("abc"), Track::MPU9250_GYR_X_RAW);
    QCOMPARE(set.count(), 0);
}

void tst_PlotterBackend::barSetRequestsRefused()
{
    scalarTrack({3, 4, 9});
    QBarSet set(QStringLiteral("bars"));
    set << 7;
    QTest::ignoreMessage(QtDebugMsg, "invalid device id, abort");
    // The device text "0" is refused.
    backend->updateBarSet(&set, QStringLiteral("5e"), QStringLiteral("0"), Track::MPU9250_ACC_X_RAW);
    QTest::ignoreMessage(QtDebugMsg, "invalid series passed to plotterbackend updateBarSet, abort");
    backend->updateBarSet(nullptr, QStringLiteral("5e"), QStringLiteral("abc"), Track::MPU9250_ACC_X_RAW);
    QTest::ignoreMessage(QtDebugMsg, "Measurement 77 not found in plotter backend, abort.");
    backend->updateBarSet(&set, QStringLiteral("77"), QStringLiteral("abc"), Track::MPU9250_ACC_X_RAW);
    // None of the three refusals touches the set.
    QCOMPARE(set.count(), 1);
    QCOMPARE(set.at(0), 7.0);
}

void tst_PlotterBackend::parameters()
{
    // The caller owns the object: it has no parent and C++ ownership, so the QML engine will not
    // delete it, and the unique_ptr does.
    std::unique_ptr<PlotterBackendParameters> p(backend->getParams());
    QCOMPARE(p->parent(), nullptr);
    QCOMPARE(QQmlEngine::objectOwnership(p.get()), QQmlEngine::CppOwnership);
    QCOMPARE(p->property("downsamplingFactor").toUInt(), 1u);
    // A factor of 0 reads back as 1.
    p->setProperty("downsamplingFactor", 0u);
    QCOMPARE(p->property("downsamplingFactor").toUInt(), 1u);
    p->setProperty("trackId", 0x12345u);
    // Only the low 16 bits are kept: 0x12345 → 0x2345.
    QCOMPARE(p->property("trackId").toUInt(), 0x2345u);
    p->setProperty("MeasurementIdStr", QStringLiteral("1F2e"));
    p->setProperty("DeviceIdStr", QStringLiteral("not hex"));
    // Hexadecimal text is read in either case; "1F2e" gives 0x1f2e, and text that is not
    // hexadecimal gives 0.
    QCOMPARE(p->getMeasurementId(), quint64(0x1f2e));
    QCOMPARE(p->getDeviceId(), quint64(0));
    // Series reach the back-end from QML inside variants.
    QVERIFY(QMetaType::type("QAbstractSeries *") != QMetaType::UnknownType);
    QVERIFY(QMetaType::type("QAbstractAxis *") != QMetaType::UnknownType);
}

QTEST_MAIN(tst_PlotterBackend)
#include "tst_plotterbackend.moc"
