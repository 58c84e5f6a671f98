#include "CorvenHelper.h"
#include "Controller/MeasurementController.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/PlotterBackend.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackList.h"
#include "Communication/Messages/AddTrack.h"
#include "Communication/Messages/SetBaseFreq.h"
#include "Communication/Messages/SetMeasurementId.h"
#include "Controller/DeviceManager.h"
#include "Controller/LiveController.h"
#include "Datalayer/CorventeDevice.h"
#include "GuiHarness.h"
#include "SensorHost.h"
#include "SimulatedSensor.h"
#include "SimulatedSensorPty.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>
#include <QSignalSpy>
#include <QtCharts/QAbstractSeries>
#include <QtCharts/QXYSeries>
#include <QtTest>

#include <cmath>
#include <memory>

using namespace QtCharts;

namespace {
const QUrl kHost = QUrl::fromLocalFile(QStringLiteral(CORVEN_TEST_SOURCE_DIR "/Gui/qml/PlotHost.qml"));
constexpr quint64 kMeasurementId = 0x5e;
constexpr quint64 kSerial = 0xabc;
const QString kSerialText = QStringLiteral("abc");
constexpr quint32 kSamples = 20000;
constexpr int kRate = 100;
const QDateTime kStart(QDate(2026, 3, 1), QTime(10, 0, 0), Qt::UTC);
const QList<Track::TrackIDs> kAccTracks{Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW};
const QList<Track::TrackIDs> kGyrTracks{Track::MPU9250_GYR_X_RAW, Track::MPU9250_GYR_Y_RAW, Track::MPU9250_GYR_Z_RAW};
// A running kit's id; its results are stored under it like a device's.
constexpr quint64 kKit = 0x6b1;

double sampleValue(int track, quint32 n)
{
    return track + 2.0 * std::sin(n / 40.0);
}

QString problemsText(const GuiHarness& gui)
{
    return gui.problems().join(QLatin1Char('\n'));
}

QVariant call(QObject* object, const char* function, const QVariantList& args = {})
{
    QVariant result;
    QGenericArgument a[4];
    for (int i = 0; i < args.size() && i < 4; ++i)
        a[i] = Q_ARG(QVariant, args.at(i));
    const bool ok = QMetaObject::invokeMethod(object, function, Q_RETURN_ARG(QVariant, result), a[0], a[1], a[2], a[3]);
    if (!ok)
        qWarning("cannot call %s", function);
    return result;
}

// Writes a measurement of one sensor with the three accelerometer tracks through the real
// measurement and track classes into the session's data folder.
bool writeMeasurement(quint64 id, const QList<Track::TrackIDs>& tracks, quint32 samples)
{
    Measurement m(nullptr, id);
    m.setLabel(QStringLiteral("Plot run"));
    m.setStartTime(kStart);
    m.setSamplingRate(kRate);
    m.setMeasurementType(CorvenHelper::MERKA);
    m.addDeviceToMeasurement(kSerial);
    for (int t = 0; t < tracks.size(); ++t) {
        Track* track = m.AddTrackFromID(kSerial, quint16(tracks.at(t)), 0);
        if (!track)
            return false;
        for (quint32 n = 0; n < samples; ++n)
            track->addScalarSample(n, sampleValue(t, n));
    }
    if (!m.saveToDiskImmediate())
        return false;
    m.saveSingleTrackList(kSerial);
    m.unloadAllData();
    return true;
}

// The points a line series must show for the window [left, right] of a stored track: the
// samples inside it and the nearest stored sample beyond each edge.
QVector<QPointF> expectedPoints(Track* track, qint64 left, qint64 right)
{
    QVector<QPointF> points;
    const auto all = track->getScalarSamplePairs(track->getMinSampleNumber(), track->getMaxSampleNumber());
    int before = -1;
    int after = -1;
    for (int i = 0; i < all.first.size(); ++i) {
        const qint64 n = all.first.at(i);
        if (n < left)
            before = i;
        else if (n > right && after < 0)
            after = i;
    }
    if (before >= 0 && !(all.first.at(before) == 0 && all.second.at(before) == 0.0))
        points << QPointF(all.first.at(before), all.second.at(before));
    for (int i = 0; i < all.first.size(); ++i) {
        const qint64 n = all.first.at(i);
        if (n >= left && n <= right)
            points << QPointF(n, all.second.at(i));
    }
    if (after >= 0)
        points << QPointF(all.first.at(after), all.second.at(after));
    return points;
}

// Empty when the points are the same; otherwise the sizes and the first difference.
QString pointsDiff(const QVector<QPointF>& actual, const QVector<QPointF>& expected)
{
    if (actual == expected)
        return QString();
    QString text = QStringLiteral("%1 points, expected %2").arg(actual.size()).arg(expected.size());
    for (int i = 0; i < std::min(actual.size(), expected.size()); ++i) {
        if (actual.at(i) != expected.at(i)) {
            text += QStringLiteral("; first difference at %1: (%2, %3) instead of (%4, %5)")
                        .arg(i).arg(actual.at(i).x(), 0, 'f', 6).arg(actual.at(i).y(), 0, 'f', 6)
                        .arg(expected.at(i).x(), 0, 'f', 6).arg(expected.at(i).y(), 0, 'f', 6);
            break;
        }
    }
    return text;
}

#define COMPARE_POINTS(actualExpr, expectedExpr) \
    QTRY_VERIFY2_WITH_TIMEOUT(pointsDiff(actualExpr, expectedExpr).isEmpty(), \
                              qPrintable(pointsDiff(actualExpr, expectedExpr)), 20000)

void wheel(QQuickItem* item, int delta, Qt::KeyboardModifiers modifiers)
{
    const QPointF pos = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QWheelEvent event(pos, item->window()->mapToGlobal(pos.toPoint()), QPoint(), QPoint(0, delta), Qt::NoButton,
                      modifiers, Qt::NoScrollPhase, false);
    QGuiApplication::sendEvent(item->window(), &event);
}

// Pixels of the chart's plot area within a small distance of `colour`, as the window shows
// them now.
int pixelsOf(QQuickItem* chart, const QColor& colour)
{
    const QRect rect = chart->mapRectToScene(chart->property("plotArea").toRectF()).toAlignedRect();
    const QImage image = chart->window()->grabWindow().copy(rect);
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) < 40 && std::abs(c.green() - colour.green()) < 40
                && std::abs(c.blue() - colour.blue()) < 40)
                ++count;
        }
    }
    return count;
}

void drag(QQuickItem* item, QPointF from, QPointF to, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QQuickWindow* window = item->window();
    const QPoint a = item->mapToScene(from).toPoint();
    const QPoint b = item->mapToScene(to).toPoint();
    QTest::mousePress(window, Qt::LeftButton, modifiers, a);
    QTest::mouseMove(window, (a + b) / 2);
    QTest::mouseMove(window, b);
    QTest::mouseRelease(window, Qt::LeftButton, modifiers, b);
}
} // namespace

// The plot page with its line chart in the real program, on a temporary session with a
// measurement written through the track classes: the series show the stored samples of the
// window, and zoom, scroll, play, annotations and legends move and mark it as the operator
// asks.
class tst_GuiPlot : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void lineChartShowsStoredSamples_data();
    void lineChartShowsStoredSamples();
    void zoomByLevel_data();
    void zoomByLevel();
    void zoomButtonsOfTheBar();
    void rubberBandZoomsToThePixelsSamples();
    void wheelMovesAndRightClickResets();
    void centreBeyondTheEndIsClamped();
    void playRunsToTheEndAndStops();
    void smoothTransitionEndsAtTheTarget();
    void annotationModeMarksAPeriod();
    void annotationsAreShownOnTheChart();
    void legendHidesItsSeries();
    void previewStripShowsWholeTrackAndMovesTheWindow();

    void plotSetSavedAndRestoredAfterRestart();
    void savedPlotSetMakesPlotsOnlyFromTheCatalogue();
    void groundContactPlotShowsItsTracksOnTheTimeAxis();
    void liveModeFollowsTheStream();

private:
    bool startProgram(const QList<Track::TrackIDs>& tracks);
    bool findMeasurement();
    bool openPage(bool liveMode = false);
    bool startPage();
    QString plotSetFile() const;
    // The saved plots of the page's device, as the file holds them.
    QJsonObject plotSetOnDisk() const;
    QList<int> plotKinds() const;
    // Adds a plot of the catalogue through the chooser as the operator does; returns its frame.
    QQuickItem* addPlot(PlotterBackend::AvailablePlotters kind);
    // Adds an accelerometer plot through the chooser as the operator does; returns the frame.
    QQuickItem* addAccelerometerPlot();
    static QList<QQuickItem*> itemsNamed(QQuickItem* root, const QString& objectName);
    QList<QXYSeries*> seriesIn(QQuickItem* frame);
    QXYSeries* seriesOf(QQuickItem* frame, Track::TrackIDs id);
    QXYSeries* seriesNamed(QQuickItem* frame, const QString& objectName);
    Track* storedTrack(Track::TrackIDs id);
    QQuickItem* chartOf(QQuickItem* frame) { return qvariant_cast<QQuickItem*>(frame->property("plotter")); }
    int centre() const { return page->property("centerSampleNumber").toInt(); }
    int length() const { return page->property("detailRangeLength").toInt(); }

    std::unique_ptr<GuiHarness> gui;
    QObject* host = nullptr;
    QObject* page = nullptr;
    Measurement* measurement = nullptr;
    MeasurementController* controller = nullptr;
};

void tst_GuiPlot::init()
{
    gui = std::make_unique<GuiHarness>();
    gui->setSetting("Gui/GuiShowWelcomeScreen", false);
    // PLOT_QML_LOG=1 shows the page's console lines and the back-end's refusals.
    if (qEnvironmentVariableIsSet("PLOT_QML_LOG"))
        gui->setSetting("Logging/LoggingFilter", QStringLiteral("*.debug=false\nqml.debug=true\njs.debug=true\ndefault.debug=true"));
    // A measurement opened for the first time has no saved plot set yet.
    gui->allow(QStringLiteral("Couldn't open save file. \"5ePlotterSettingsabc\""));
}

void tst_GuiPlot::cleanup()
{
    page = nullptr;
    host = nullptr;
    measurement = nullptr;
    controller = nullptr;
    gui.reset();
}

bool tst_GuiPlot::startProgram(const QList<Track::TrackIDs>& tracks)
{
    if (!gui->start(CorvenHelper::MERKA))
        return false;
    return writeMeasurement(kMeasurementId, tracks, kSamples) && findMeasurement();
}

bool tst_GuiPlot::findMeasurement()
{
    controller = qobject_cast<MeasurementController*>(
        gui->engine()->rootContext()->contextProperty(QStringLiteral("measurementController")).value<QObject*>());
    if (!controller)
        return false;
    controller->scanMeasurement(kMeasurementId);
    measurement = controller->getMeasurementOnHostById(kMeasurementId);
    return measurement != nullptr;
}

bool tst_GuiPlot::openPage(bool liveMode)
{
    host = gui->create(kHost);
    auto* window = qobject_cast<QQuickWindow*>(host);
    if (!window || !QTest::qWaitForWindowExposed(window, 20000))
        return false;
    page = gui->object(QStringLiteral("plotterController"));
    if (!page)
        return false;
    if (liveMode) {
        page->setProperty("liveMode", true);
        call(page, "startSetupPlotter", {QVariant::fromValue<QObject*>(measurement), kSerialText});
        return true;
    }
    QSignalSpy loaded(measurement, &Measurement::loadedMeasurementDataFromDisk);
    call(page, "startSetupPlotter", {QVariant::fromValue<QObject*>(measurement), kSerialText});
    if (loaded.isEmpty() && !loaded.wait(20000))
        return false;
    call(page, "setMinMaxSampleNumber", {0, int(kSamples - 1)});
    return true;
}

bool tst_GuiPlot::startPage()
{
    return startProgram(kAccTracks) && openPage();
}

QString tst_GuiPlot::plotSetFile() const
{
    return CorvenHelper::getJsObjectPath() + measurement->generateFileName() + QStringLiteral("PlotterSettings")
        + kSerialText;
}

QJsonObject tst_GuiPlot::plotSetOnDisk() const
{
    QFile file(plotSetFile());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object().value(kSerialText).toObject();
}

QList<int> tst_GuiPlot::plotKinds() const
{
    QList<int> kinds;
    for (const QVariant& plot : page->property("plotters").toList())
        kinds << plot.toMap().value(QStringLiteral("plotterId")).toInt();
    return kinds;
}

QQuickItem* tst_GuiPlot::addPlot(PlotterBackend::AvailablePlotters kind)
{
    // With no saved plots the page opens the chooser.
    QObject* chooser = gui->object(QStringLiteral("plotterChooser"));
    if (!chooser)
        return nullptr;
    if (!chooser->property("opened").toBool())
        QMetaObject::invokeMethod(chooser, "open");
    if (!QTest::qWaitFor([chooser] { return chooser->property("opened").toBool(); }, 10000))
        return nullptr;
    const int before = page->property("plotters").toList().size();
    if (!gui->click(QStringLiteral("chooserCard_") + QString::number(int(kind))))
        return nullptr;
    QMetaObject::invokeMethod(chooser, "close");
    if (!QTest::qWaitFor([chooser] { return !chooser->property("visible").toBool(); }, 10000))
        return nullptr;
    const QVariantList plots = page->property("plotters").toList();
    if (plots.size() != before + 1)
        return nullptr;
    return qvariant_cast<QQuickItem*>(plots.last().toMap().value(QStringLiteral("plotterObj")));
}

QQuickItem* tst_GuiPlot::addAccelerometerPlot()
{
    return addPlot(PlotterBackend::KxyzAccLineSeries);
}

QList<QQuickItem*> tst_GuiPlot::itemsNamed(QQuickItem* root, const QString& objectName)
{
    QList<QQuickItem*> found;
    for (QQuickItem* child : root->childItems()) {
        if (child->objectName() == objectName)
            found << child;
        found << itemsNamed(child, objectName);
    }
    return found;
}

QList<QXYSeries*> tst_GuiPlot::seriesIn(QQuickItem* frame)
{
    // The chart's own list: its series belong to the chart scene, not to the item tree.
    QList<QXYSeries*> all;
    QQuickItem* chart = frame ? chartOf(frame) : nullptr;
    const int count = chart ? chart->property("count").toInt() : 0;
    for (int i = 0; i < count; ++i) {
        QAbstractSeries* series = nullptr;
        QMetaObject::invokeMethod(chart, "series", Q_RETURN_ARG(QAbstractSeries*, series), Q_ARG(int, i));
        if (auto* xy = qobject_cast<QXYSeries*>(series))
            all << xy;
    }
    return all;
}

QXYSeries* tst_GuiPlot::seriesOf(QQuickItem* frame, Track::TrackIDs id)
{
    for (QXYSeries* s : seriesIn(frame)) {
        if (s->property("trackId").toInt() == int(id))
            return s;
    }
    return nullptr;
}

QXYSeries* tst_GuiPlot::seriesNamed(QQuickItem* frame, const QString& objectName)
{
    for (QXYSeries* s : seriesIn(frame)) {
        if (s->objectName() == objectName)
            return s;
    }
    return nullptr;
}

Track* tst_GuiPlot::storedTrack(Track::TrackIDs id)
{
    TrackList* list = measurement->getTrackListConst(kSerial);
    return list ? list->getTrackById(quint16(id), false) : nullptr;
}

void tst_GuiPlot::lineChartShowsStoredSamples_data()
{
    QTest::addColumn<int>("centre");
    QTest::addColumn<int>("zoomSteps"); // > 0 zooms in, < 0 out

    QTest::newRow("middle, default window") << 5000 << 0;
    QTest::newRow("start: window reaches below sample 0") << 200 << 0;
    QTest::newRow("end: no sample beyond the right edge") << int(kSamples - 1) << 0;
    QTest::newRow("narrow window of 100 samples") << 12345 << 4;
    QTest::newRow("wide window of 10000 samples") << 9000 << -3;
}

void tst_GuiPlot::lineChartShowsStoredSamples()
{
    QFETCH(int, centre);
    QFETCH(int, zoomSteps);
    QVERIFY2(startPage(), qPrintable(gui->failure() + problemsText(*gui)));
    QQuickItem* frame = addAccelerometerPlot();
    QVERIFY(frame);
    for (int i = 0; i < std::abs(zoomSteps); ++i)
        call(page, "changeZoom", {zoomSteps > 0});
    call(page, "setCenterSampleNumber", {centre, false});
    const int half = length() / 2;
    for (Track::TrackIDs id : kAccTracks) {
        QXYSeries* series = seriesOf(frame, id);
        QVERIFY(series);
        Track* track = storedTrack(id);
        QVERIFY(track);
        const QVector<QPointF> expected = expectedPoints(track, centre - half, centre + half);
        QVERIFY(expected.size() > 50);
        COMPARE_POINTS(series->pointsVector(), expected);
    }
    // The chart's sample axis spans the window.
    QObject* axis = qvariant_cast<QObject*>(chartOf(frame)->property("xAxisSample"));
    QCOMPARE(axis->property("min").toInt(), centre - half);
    QCOMPARE(axis->property("max").toInt(), centre + half);
    QVERIFY(axis->property("visible").toBool());
    gui->screenshot(QStringLiteral("samples"));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiPlot::zoomByLevel_data()
{
    QTest::addColumn<bool>("zoomIn");
    QTest::addColumn<QList<int>>("lengths");
    QTest::newRow("in from 1000 stops at 100") << true << QList<int>{750, 500, 250, 100, 100};
    QTest::newRow("out from 1000 stops at 50000") << false << QList<int>{2000, 4000, 10000, 50000, 50000};
}

void tst_GuiPlot::zoomByLevel()
{
    QFETCH(bool, zoomIn);
    QFETCH(QList<int>, lengths);
    QVERIFY2(startPage(), qPrintable(gui->failure() + problemsText(*gui)));
    QVERIFY(addAccelerometerPlot());
    call(page, "setCenterSampleNumber", {8000, false});
    QCOMPARE(length(), 1000);
    for (int expected : lengths) {
        // Ctrl+wheel on the preview strip zooms by level.
        wheel(gui->item(QStringLiteral("previewMouseArea")), zoomIn ? 120 : -120, Qt::ControlModifier);
        QCOMPARE(length(), expected);
        QCOMPARE(centre(), 8000);
        QCOMPARE(page->property("detailRangeLeft").toInt(), 8000 - expected / 2);
        QCOMPARE(page->property("detailRangeRight").toInt(), 8000 + expected / 2);
    }
    // A free length (after a rectangle zoom) goes to the nearest level in the zoom direction.
    call(page, "zoomXChanged", {7700, 8300});
    QCOMPARE(length(), 600);
    call(page, "changeZoom", {true});
    QCOMPARE(length(), 500);
    call(page, "zoomXChanged", {7700, 8300});
    call(page, "changeZoom", {false});
    QCOMPARE(length(), 750);
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiPlot::zoomButtonsOfTheBar()
{
    QVERIFY2(startPage(), qPrintable(gui->failure() + problemsText(*gui)));
    QVERIFY(addAccelerometerPlot());
    QObject* bar = gui->object(QStringLiteral("plotterBottomBar"));
    bar->setProperty("useXZoomControls", true);
    call(page, "setCenterSampleNumber", {3000, false});
    QVERIFY(gui->click(QStringLiteral("zoomInButton")));
    QCOMPARE(length(), 750);
    QCOMPARE(bar->property("detailRangeLength").toInt(), 750);
    QVERIFY(gui->click(QStringLiteral("zoomOutButton")));
    QVERIFY(gui->click(QStringLiteral("zoomOutButton")));
    QCOMPARE(length(), 2000);
    QCOMPARE(centre(), 3000);
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiPlot::rubberBandZoomsToThePixelsSamples()
{
    QVERIFY2(startPage(), qPrintable(gui->failure() + problemsText(*gui)));
    QQuickItem* frame = addAccelerometerPlot();
    QVERIFY(frame);
    call(page, "setCenterSampleNumber", {6000, false});
    QQuickItem* chart = chartOf(frame);
    QTRY_VERIFY(chart->property("plotArea").toRectF().width() > 100);
    const QRectF area = chart->property("plotArea").toRectF();
    // With Ctrl the band spans the whole height: only the horizontal edges count.
    const QPointF from(area.left() + area.width() * 0.25, area.top() + 10);
    const QPointF to(area.left() + area.width() * 0.75, area.top() + 12);
    drag(chart, from, to, Qt::ControlModifier);
    // The window goes to the sample numbers under the two pixels, about the middle half.
    const int left = page->property("detailRangeLeft").toInt();
    const int right = page->property("detailRangeRight").toInt();
    QVERIFY2(std::abs(left - 5750) <= 3 && std::abs(right - 6250) <= 3,
             qPrintable(QStringLiteral("%1 .. %2").arg(left).arg(right)));
    QVERIFY(length() != 1000);
    // A band without height zooms nothing.
    const int before = length();
    drag(chart, from, QPointF(to.x(), from.y()));
    QCOMPARE(length(), before);
    QXYSeries* series = seriesOf(frame, Track::MPU9250_ACC_X_RAW);
    COMPARE_POINTS(series->pointsVector(), expectedPoints(storedTrack(Track::MPU9250_ACC_X_RAW), left, right));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiPlot::wheelMovesAndRightClickResets()
{
    QVERIFY2(startPage(), qPrintable(gui->failure() + problemsText(*gui)));
    QQuickItem* frame = addAccelerometerPlot();
    QVERIFY(frame);
    QQuickItem* chart = chartOf(frame);
    call(page, "setCenterSampleNumber", {4000, false});
    wheel(chart, 120, Qt::NoModifier);
    QCOMPARE(centre(), 4100);
    wheel(chart, -120, Qt::NoModifier);
    wheel(chart, -120, Qt::NoModifier);
    QCOMPARE(centre(), 3900);
    // Ctrl+wheel asks for the sample axis narrowed (up) or widened (down) by 100 per side.
    wheel(chart, 120, Qt::ControlModifier);
    QCOMPARE(length(), 800);
    QCOMPARE(centre(), 3900);
    wheel(chart, -120, Qt::ControlModifier);
    QCOMPARE(length(), 1000);
    // Scrolling stops at the ends of the measurement.
    call(page, "setCenterSampleNumber", {50, false});
    wheel(chart, -120, Qt::NoModifier);
    QCOMPARE(centre(), 0);
    call(page, "zoomXChanged", {100, 400});
    QCOMPARE(length(), 300);
    const QPointF middle = chart->mapToScene(QPointF(chart->width() / 2, chart->height() / 2));
    QTest::mouseClick(chart->window(), Qt::RightButton, Qt::NoModifier, middle.toPoint());
    QCOMPARE(length(), 1000);
    QCOMPARE(centre(), 250);
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiPlot::centreBeyondTheEndIsClamped()
{
    QVERIFY2(startPage(), qPrintable(gui->failure() + problemsText(*gui)));
    QVERIFY(addAccelerometerPlot());
    call(page, "setMinMaxSampleNumber", {0, 5000});
    QSignalSpy reported(page, SIGNAL(newSampleNumber(int)));
    call(page, "setCenterSampleNumber", {6000, false});
    QCOMPARE(centre(), 5000);
    QCOMPARE(reported.last().at(0).toInt(), 5000);
    // In live mode the window follows the newest sample; the reported position lies one
    // sample inside its right edge.
    page->setProperty("liveMode", true);
    call(page, "setCenterSampleNumber", {6000, false});
    QCOMPARE(centre(), 6000);
    QCOMPARE(reported.last().at(0).toInt(), 6000 + 500 - 1);
    page->setProperty("liveMode", false);
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiPlot::playRunsToTheEndAndStops()
{
    QVERIFY2(startPage(), qPrintable(gui->failure() + problemsText(*gui)));
    QVERIFY(addAccelerometerPlot());
    QObject* bar = gui->object(QStringLiteral("plotterBottomBar"));
    call(page, "setCenterSampleNumber", {int(kSamples - 31), true});
    QSignalSpy positions(page, SIGNAL(newSampleNumber(int)));
    QVERIFY(gui->click(QStringLiteral("playButton")));
    QVERIFY(bar->property("playing").toBool());
    QTRY_VERIFY_WITH_TIMEOUT(!bar->property("playing").toBool(), 20000);
    QCOMPARE(centre(), int(kSamples - 1));
    // Every tick moved forward, never back, by about a quarter of the 100 Hz rate per 25 ms.
    QVERIFY(positions.size() >= 3);
    for (int i = 1; i < positions.size(); ++i) {
        const int step = positions.at(i).at(0).toInt() - positions.at(i - 1).at(0).toInt();
        // The last step may be cut short by the end of the data.
        const bool last = i == positions.size() - 1;
        QVERIFY2(step <= 3 && step >= (last ? 1 : 2), qPrintable(QString::number(step)));
    }
    // Play at the end starts again from the first sample.
    positions.clear();
    QVERIFY(gui->click(QStringLiteral("playButton")));
    QVERIFY(!positions.isEmpty());
    QCOMPARE(positions.first().at(0).toInt(), 0);
    QVERIFY(gui->click(QStringLiteral("playButton")));
    QVERIFY(!bar->property("playing").toBool());
    QVERIFY(centre() < 1000);
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiPlot::smoothTransitionEndsAtTheTarget()
{
    QVERIFY2(startPage(), qPrintable(gui->failure() + problemsText(*gui)));
    QVERIFY(addAccelerometerPlot());
    call(page, "setCenterSampleNumber", {1000, false});
    QSignalSpy positions(page, SIGNAL(newSampleNumber(int)));
    call(page, "smoothTransitionToSampleNumber", {2000});
    QTRY_COMPARE_WITH_TIMEOUT(positions.size(), 9, 20000);
    QList<int> visited;
    for (const QList<QVariant>& p : qAsConst(positions))
        visited << p.at(0).toInt();
    QCOMPARE(visited, (QList<int>{1000, 1050, 1100, 1200, 1500, 1800, 1900, 1950, 2000}));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiPlot::annotationModeMarksAPeriod()
{
    QVERIFY2(startPage(), qPrintable(gui->failure() + problemsText(*gui)));
    QQuickItem* frame = addAccelerometerPlot();
    QVERIFY(frame);
    call(page, "setCenterSampleNumber", {6000, false});
    QQuickItem* chart = chartOf(frame);
    chart->setProperty("annotationMode", true);
    QSignalSpy marked(chart, SIGNAL(newAnnotation(int,int)));
    QTRY_VERIFY(chart->property("plotArea").toRectF().width() > 100);
    const QRectF area = chart->property("plotArea").toRectF();
    // In annotation mode a flat drag spans the whole height and marks instead of zooming.
    drag(chart, QPointF(area.left() + area.width() * 0.5, area.center().y()),
         QPointF(area.left() + area.width() * 0.75, area.center().y()));
    QCOMPARE(marked.size(), 1);
    const int from = marked.first().at(0).toInt();
    const int to = marked.first().at(1).toInt();
    QVERIFY2(std::abs(from - 6000) <= 3 && std::abs(to - 6250) <= 3, qPrintable(QStringLiteral("%1 %2").arg(from).arg(to)));
    QCOMPARE(length(), 1000);
    QCOMPARE(centre(), 6000);
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiPlot::annotationsAreShownOnTheChart()
{
    QVERIFY2(startPage(), qPrintable(gui->failure() + problemsText(*gui)));
    QQuickItem* frame = addAccelerometerPlot();
    QVERIFY(frame);
    page->setProperty("annotationsDevice", kSerialText);
    measurement->insertUserAnnotationQml(kSerialText, Track::USER_TAG_ONE, 6100,
                                         {{QStringLiteral("text"), QStringLiteral("Ballcontact - Correct")},
                                          {QStringLiteral("length"), 50}});
    call(page, "setCenterSampleNumber", {6000, false});
    QQuickItem* chart = chartOf(frame);
    QTRY_COMPARE(chart->property("annotationsModel").toList().size(), 1);
    QTRY_VERIFY(!itemsNamed(chart, QStringLiteral("plotLabel")).isEmpty());
    QQuickItem* marker = itemsNamed(chart, QStringLiteral("plotLabel")).first();
    QCOMPARE(marker->property("barColor").toString(), QStringLiteral("green"));
    // The marker lies at the pixel of its sample: right of the centre cursor, 50 samples wide.
    const QRectF area = chart->property("plotArea").toRectF();
    const double pixelsPerSample = area.width() / 1000.0;
    QVERIFY(std::abs(marker->x() - (area.center().x() + 100 * pixelsPerSample)) < 3);
    QVERIFY(std::abs(marker->width() - 50 * pixelsPerSample) < 3);
    gui->screenshot(QStringLiteral("annotation"));
    // Keys 1 to 3 on the plot area tag the centre sample for the page's device.
    QQuickItem* area2 = gui->item(QStringLiteral("plotArea"));
    area2->forceActiveFocus();
    QTest::keyClick(area2->window(), Qt::Key_2);
    QTRY_COMPARE(chart->property("annotationsModel").toList().size(), 2);
    const QVariantList stored = measurement->getAnnotationsQml(kSerialText, Track::USER_TAG_ONE);
    QCOMPARE(stored.size(), 2);
    QCOMPARE(stored.first().toMap().value(QStringLiteral("sampleNumber")).toInt(), 6000);
    QCOMPARE(stored.first().toMap().value(QStringLiteral("evaluation")).toString(), QStringLiteral("False Positive"));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiPlot::legendHidesItsSeries()
{
    QVERIFY2(startPage(), qPrintable(gui->failure() + problemsText(*gui)));
    QQuickItem* frame = addAccelerometerPlot();
    QVERIFY(frame);
    call(page, "setCenterSampleNumber", {6000, false});
    // Only tracks the measurement holds get a legend: X, Y, Z but not the MPL tracks.
    QVERIFY(gui->item(QStringLiteral("legend_Acc. X")));
    QVERIFY(!gui->item(QStringLiteral("legend_Acc. X MPL")));
    QXYSeries* z = seriesOf(frame, Track::MPU9250_ACC_Z_RAW);
    QVERIFY(z->isVisible());
    QVERIFY(gui->click(QStringLiteral("legend_Acc. Z")));
    QVERIFY(!z->isVisible());
    QVERIFY(seriesOf(frame, Track::MPU9250_ACC_X_RAW)->isVisible());
    // The y axis is rescaled over the visible series alone: X (values -2..2) and Y (-1..3)
    // remain, so the axis spans about -2 .. 3 plus 5 %, without Z (up to 4).
    QObject* yAxis = qvariant_cast<QObject*>(z->property("axisY"));
    QTRY_VERIFY(yAxis->property("max").toDouble() > 3.0 && yAxis->property("max").toDouble() < 3.5);
    QVERIFY(yAxis->property("min").toDouble() < -1.9 && yAxis->property("min").toDouble() > -2.5);
    QVERIFY(gui->click(QStringLiteral("legend_Acc. Z")));
    QVERIFY(z->isVisible());
    QTRY_VERIFY(yAxis->property("max").toDouble() > 4.0);
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

// Plots chosen for a device are saved as a set and come back when the program starts again
// on the same session; closing one plot keeps the other plot of the same kind in the set.
void tst_GuiPlot::plotSetSavedAndRestoredAfterRestart()
{
    const QList<Track::TrackIDs> tracks = kAccTracks + kGyrTracks;
    QVERIFY2(startProgram(tracks) && openPage(), qPrintable(gui->failure() + problemsText(*gui)));
    QObject* chooser = gui->object(QStringLiteral("plotterChooser"));
    // No saved set yet: the chooser opens by itself.
    QTRY_VERIFY(chooser->property("opened").toBool());
    QVERIFY(addPlot(PlotterBackend::KxyzAccLineSeries));
    QVERIFY(addPlot(PlotterBackend::KxyzGyrLineSeries));
    QVERIFY(addPlot(PlotterBackend::KxyzAccLineSeries));
    QJsonObject saved = plotSetOnDisk();
    QCOMPARE(saved.keys(), (QStringList{"0", "1", "2"}));
    QCOMPARE(saved.value("1").toObject().value("plotId").toInt(), int(PlotterBackend::KxyzGyrLineSeries));
    QCOMPARE(saved.value("2").toObject().value("qmlFileName").toString(), QStringLiteral("AccelerometerLineSeries.qml"));
    gui->screenshot(QStringLiteral("three"));

    // The first accelerometer plot is closed: only its entry goes.
    QVERIFY(gui->click(QStringLiteral("plotCloseButton")));
    QTRY_COMPARE(plotKinds(), (QList<int>{PlotterBackend::KxyzGyrLineSeries, PlotterBackend::KxyzAccLineSeries}));
    saved = plotSetOnDisk();
    QCOMPARE(saved.keys(), (QStringList{"1", "2"}));
    QCOMPARE(saved.value("2").toObject().value("plotId").toInt(), int(PlotterBackend::KxyzAccLineSeries));
    // The other accelerometer plot still gets its points.
    call(page, "setCenterSampleNumber", {7000, false});
    QQuickItem* remaining = qvariant_cast<QQuickItem*>(page->property("plotters").toList().last().toMap().value("plotterObj"));
    COMPARE_POINTS(seriesOf(remaining, Track::MPU9250_ACC_Y_RAW)->pointsVector(), expectedPoints(storedTrack(Track::MPU9250_ACC_Y_RAW), 6500, 7500));
    // A new plot takes the key above the highest in use.
    QVERIFY(addPlot(PlotterBackend::KxyzAccLineSeries));
    QCOMPARE(plotSetOnDisk().keys(), (QStringList{"1", "2", "3"}));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));

    QVERIFY2(gui->restart(), qPrintable(gui->failure()));
    page = nullptr;
    QVERIFY(findMeasurement());
    QVERIFY(openPage());
    QTRY_COMPARE(plotKinds(), (QList<int>{PlotterBackend::KxyzGyrLineSeries, PlotterBackend::KxyzAccLineSeries,
                                          PlotterBackend::KxyzAccLineSeries}));
    QVERIFY(!gui->object(QStringLiteral("plotterChooser"))->property("opened").toBool());
    // Restoring does not rewrite the file: the keys stay as they were.
    QCOMPARE(plotSetOnDisk().keys(), (QStringList{"1", "2", "3"}));
    call(page, "setCenterSampleNumber", {3000, false});
    QQuickItem* gyro = qvariant_cast<QQuickItem*>(page->property("plotters").toList().first().toMap().value("plotterObj"));
    COMPARE_POINTS(seriesOf(gyro, Track::MPU9250_GYR_Z_RAW)->pointsVector(), expectedPoints(storedTrack(Track::MPU9250_GYR_Z_RAW), 2500, 3500));
    gui->screenshot(QStringLiteral("restored"));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

// A saved set names plots by their kind; the file name stored beside the kind is never
// loaded, and an unknown kind or device index makes nothing.
void tst_GuiPlot::savedPlotSetMakesPlotsOnlyFromTheCatalogue()
{
    QVERIFY2(startProgram(kAccTracks + kGyrTracks), qPrintable(gui->failure() + problemsText(*gui)));
    QJsonObject entries;
    entries.insert("0", QJsonObject{{"name", "x"}, {"plotId", int(PlotterBackend::KxyzAccLineSeries)},
                                    {"qmlFileName", "../../../../tmp/Other.qml"}, {"deviceSerials", QJsonArray{"abc"}},
                                    {"selectedDevice", 0}});
    entries.insert("1", QJsonObject{{"plotId", 77}, {"qmlFileName", "AccelerometerLineSeries.qml"},
                                    {"deviceSerials", QJsonArray{"abc"}}, {"selectedDevice", 0}});
    entries.insert("2", QJsonObject{{"plotId", int(PlotterBackend::KxyzGyrLineSeries)},
                                    {"qmlFileName", "AccelerometerLineSeries.qml"}, {"deviceSerials", QJsonArray{"abc"}},
                                    {"selectedDevice", 9}});
    QVERIFY(QDir().mkpath(CorvenHelper::getJsObjectPath()));
    QFile file(plotSetFile());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(QJsonObject{{kSerialText, entries}}).toJson());
    file.close();

    QVERIFY(openPage());
    QTRY_COMPARE(plotKinds(), (QList<int>{PlotterBackend::KxyzAccLineSeries, PlotterBackend::KxyzGyrLineSeries}));
    const QVariantList plots = page->property("plotters").toList();
    QQuickItem* acc = qvariant_cast<QQuickItem*>(plots.at(0).toMap().value("plotterObj"));
    QQuickItem* gyro = qvariant_cast<QQuickItem*>(plots.at(1).toMap().value("plotterObj"));
    QVERIFY(seriesOf(acc, Track::MPU9250_ACC_X_RAW));
    // Made from the gyroscope plot of the catalogue, not from the file name in the set.
    QVERIFY(seriesOf(gyro, Track::MPU9250_GYR_X_RAW));
    QVERIFY(!seriesOf(gyro, Track::MPU9250_ACC_X_RAW));
    QCOMPARE(gyro->property("deviceSerial").toString(), kSerialText);
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

// The running kit's ground-contact plot: its series lie on the time axis and show the kit's
// stored samples; series for expert mode stay empty without it.
void tst_GuiPlot::groundContactPlotShowsItsTracksOnTheTimeAxis()
{
    QVERIFY2(gui->start(CorvenHelper::MERKA), qPrintable(gui->failure()));
    {
        Measurement m(nullptr, kMeasurementId);
        m.setStartTime(kStart);
        m.setSamplingRate(kRate);
        m.setMeasurementType(CorvenHelper::MERKA);
        m.addDeviceToMeasurement(kKit);
        const QList<Track::TrackIDs> ids{Track::DSP_GROUND_CONTACT_TIME_LEFT, Track::DSP_GROUND_CONTACT_TIME_RIGHT,
                                         Track::DSP_STRIDE_RATE_FILTERED, Track::DSP_FLIGHT_TIME_FILTERED,
                                         Track::DSP_STRIDE_RATE};
        for (int t = 0; t < ids.size(); ++t) {
            Track* track = m.AddTrackFromID(kKit, quint16(ids.at(t)), 0);
            QVERIFY(track);
            // One value per step, every 70 samples.
            for (quint32 n = 35 * quint32(t); n < kSamples; n += 70)
                track->addScalarSample(n, 100 + t * 10 + (n / 70) % 20);
        }
        QVERIFY(m.saveToDiskImmediate());
        m.saveSingleTrackList(kKit);
        m.unloadAllData();
    }
    QVERIFY(findMeasurement());
    QVERIFY(openPage());
    const QString kit = QString::number(kKit, 16);
    const QVariantMap entry{{"name", "GCT Plotter"}, {"deviceSerials", QStringList{kit, "a1", "a2"}},
                            {"selectedDevice", 0}, {"deviceLabel", ""},
                            {"plotId", int(PlotterBackend::KGctBarPlot)},
                            {"plotterType", int(PlotterBackend::KLineSeriesType)}, {"qmlFileName", "GctBars.qml"}};
    QVariant plot = call(page, "addPlotterItem", {entry, false});
    auto* frame = qvariant_cast<QQuickItem*>(plot);
    QVERIFY(frame);
    call(page, "setCenterSampleNumber", {4000, false});
    const qint64 start = kStart.toMSecsSinceEpoch();
    auto onTimeAxis = [start](QVector<QPointF> points) {
        for (QPointF& p : points)
            p.setX(double(start + qint64(p.x()) * 1000 / kRate));
        return points;
    };
    TrackList* list = measurement->getTrackListConst(kKit);
    QVERIFY(list);
    const QList<QPair<QString, Track::TrackIDs>> shown{
        {"gctLeftPoints", Track::DSP_GROUND_CONTACT_TIME_LEFT}, {"gctLeftLine", Track::DSP_GROUND_CONTACT_TIME_LEFT},
        {"gctRightPoints", Track::DSP_GROUND_CONTACT_TIME_RIGHT}, {"strideRate", Track::DSP_STRIDE_RATE_FILTERED},
        {"flightTime", Track::DSP_FLIGHT_TIME_FILTERED}};
    for (const auto& s : shown) {
        QXYSeries* series = seriesNamed(frame, s.first);
        QVERIFY2(series, qPrintable(s.first));
        const QVector<QPointF> expected = onTimeAxis(expectedPoints(list->getTrackById(quint16(s.second), false), 3500, 4500));
        QVERIFY(expected.size() > 10);
        COMPARE_POINTS(series->pointsVector(), expected);
    }
    // Without expert mode the raw stride rate is not registered: it stays empty.
    QVERIFY(seriesNamed(frame, "strideRateRaw")->pointsVector().isEmpty());
    QQuickItem* chart = chartOf(frame);
    QObject* timeAxis = qvariant_cast<QObject*>(chart->property("xAxisTime"));
    QVERIFY(timeAxis->property("visible").toBool());
    QCOMPARE(timeAxis->property("min").toDateTime().toMSecsSinceEpoch(), start + 3500 * 1000 / kRate);

    // Drawn on screen: the chart paints its series into an image after they change, so the
    // points are on screen a moment after they are in the series. The chooser that the raw-data
    // edition opens for a measurement without saved plots is closed first: its dim would hide
    // the colours.
    QObject* chooser = gui->object(QStringLiteral("plotterChooser"));
    QVERIFY(chooser);
    if (QTest::qWaitFor([chooser] { return chooser->property("opened").toBool(); }, 5000))
        QMetaObject::invokeMethod(chooser, "close");
    QTRY_VERIFY_WITH_TIMEOUT(!chooser->property("visible").toBool(), 10000);
    // Left and right contact times (markers, labels and their lines), stride rate and flight time.
    for (const char* colour : {"#00bcd4", "#7b60ca", "red", "green"})
        QTRY_VERIFY2_WITH_TIMEOUT(pixelsOf(chart, QColor(colour)) > 300,
                                  qPrintable(QStringLiteral("%1: %2 pixels").arg(colour).arg(pixelsOf(chart, QColor(colour)))),
                                  10000);
    // The raw stride rate (orange) is not drawn without expert mode.
    QCOMPARE(pixelsOf(chart, QColor("orange")), 0);
    gui->screenshot(QStringLiteral("gct"));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

// Live mode: the simulated sensor streams into a measurement on the host; the window follows
// the newest sample and the chart shows the stored samples of the window.
void tst_GuiPlot::liveModeFollowsTheStream()
{
    SimulatedSensor sensor;
    SimulatedSensorPty pty(&sensor);
    QSignalSpy commands(&sensor, &SimulatedSensor::commandReceived);
    SensorHost::listSensorPorts({pty.slavePath()});
    QVERIFY2(gui->start(CorvenHelper::MERKA), qPrintable(gui->failure()));
    QQmlContext* context = gui->engine()->rootContext();
    auto* devices = qobject_cast<DeviceManager*>(context->contextProperty("devManager").value<QObject*>());
    auto* live = qobject_cast<LiveController*>(context->contextProperty("liveController").value<QObject*>());
    QVERIFY(devices && live);
    const quint64 serial = sensor.serial();
    QTRY_VERIFY_WITH_TIMEOUT(devices->getDeviceOnline(serial), 20000);
    live->requestDeviceFirmware(serial);
    live->scheduleMessage(new SetBaseFreq(serial, kRate), false);
    live->scheduleMessage(new AddTrack(serial, Track::MPU9250_ACC_X_RAW, 1, 1, 0), false);
    live->scheduleMessage(new SetMeasurementId(serial, kMeasurementId), false);
    QTRY_VERIFY_WITH_TIMEOUT(sensor.measurementId() == kMeasurementId
                                 && devices->getDeviceBySerial(serial)->getFirmware() == sensor.firmware(), 20000);
    controller = qobject_cast<MeasurementController*>(context->contextProperty("measurementController").value<QObject*>());
    controller->addMeasurementOnHost(kMeasurementId);
    measurement = controller->getMeasurementOnHostById(kMeasurementId);
    QVERIFY(measurement);
    measurement->addDeviceToMeasurement(serial);
    // The set-up stamps a live measurement with its start and rate.
    measurement->setStartTime(QDateTime::currentDateTime());
    measurement->setSamplingRate(kRate);

    const QString serialText = QString::number(serial, 16);
    QVERIFY(openPage(true));
    page->setProperty("deviceSerial", serialText);
    const QVariantMap entry{{"name", "Accelerometer"}, {"deviceSerials", QStringList{serialText}},
                            {"selectedDevice", 0}, {"plotId", int(PlotterBackend::KxyzAccLineSeries)},
                            {"plotterType", int(PlotterBackend::KLineSeriesType)},
                            {"qmlFileName", "AccelerometerLineSeries.qml"}};
    auto* frame = qvariant_cast<QQuickItem*>(call(page, "addPlotterItem", {entry, false}));
    QVERIFY(frame);
    page->setProperty("liveMode", false);
    QMetaObject::invokeMethod(gui->object(QStringLiteral("plotterChooser")), "close");
    // The sensor sends samples at about its rate while it streams.
    QTimer feeder;
    feeder.setInterval(50);
    QObject::connect(&feeder, &QTimer::timeout, &sensor, [&sensor] {
        if (sensor.isLive())
            sensor.runSamples(kRate / 20);
    });
    feeder.start();
    call(page, "setupLiveStream", {true});
    QVERIFY(page->property("liveMode").toBool());
    QVERIFY(gui->item(QStringLiteral("liveModeLabel"))->isVisible());
    QVERIFY(!gui->item(QStringLiteral("playerControls"))->isVisible());
    auto received = [&commands] {
        QStringList tokens;
        for (const QList<QVariant>& c : qAsConst(commands))
            tokens << QString::fromLatin1(c.at(2).toByteArray() + c.at(3).toByteArray().toHex());
        return tokens.join(QLatin1Char(' '));
    };
    QTRY_VERIFY2_WITH_TIMEOUT(measurement->getDeviceTrack(serial, Track::MPU9250_ACC_X_RAW)
                                  && measurement->getDeviceTrack(serial, Track::MPU9250_ACC_X_RAW)->getNumberOfSamples() > 200,
                              qPrintable(received() + (sensor.isLive() ? " live" : " not live")), 30000);
    // The window ends at the newest sample and moves on with it, never ahead of it.
    for (int round = 0; round < 3; ++round) {
        const int newest = int(measurement->getAbsoluteSampleNumber());
        QTRY_VERIFY_WITH_TIMEOUT(page->property("detailRangeRight").toInt() >= newest, 20000);
        QVERIFY(page->property("detailRangeRight").toInt() <= int(measurement->getAbsoluteSampleNumber()));
        QCOMPARE(page->property("detailRangeLength").toInt(), 1000);
    }
    QXYSeries* series = seriesOf(frame, Track::MPU9250_ACC_X_RAW);
    QTRY_VERIFY_WITH_TIMEOUT(series->count() > 50, 20000);
    gui->screenshot(QStringLiteral("live"));

    // Live mode off: the stream stops and the last window shows the stored samples.
    call(page, "setupLiveStream", {false});
    QVERIFY(gui->item(QStringLiteral("playerControls"))->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!sensor.isLive(), 20000);
    feeder.stop();
    Track* track = measurement->getDeviceTrack(serial, Track::MPU9250_ACC_X_RAW);
    const int left = page->property("detailRangeLeft").toInt();
    const int right = page->property("detailRangeRight").toInt();
    QString diff = QStringLiteral("not compared");
    // Samples sent just before the stop may still arrive: refill until the chart has them all.
    for (int attempt = 0; attempt < 20 && !diff.isEmpty(); ++attempt) {
        call(page, "updateSeries");
        QTest::qWait(250);
        diff = pointsDiff(series->pointsVector(), expectedPoints(track, left, right));
    }
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
    QVERIFY(series->count() > 50);
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

// The bottom bar's preview strip: a whole track thinned to about one sample per screen pixel;
// pressing on it moves the window to the sample under the pointer.
void tst_GuiPlot::previewStripShowsWholeTrackAndMovesTheWindow()
{
    QVERIFY2(startPage(), qPrintable(gui->failure() + problemsText(*gui)));
    QVERIFY(addAccelerometerPlot());
    QObject* bar = gui->object(QStringLiteral("plotterBottomBar"));
    bar->setProperty("previewSeriesColors", QStringList{QStringLiteral("#00bcd4")});
    bar->setProperty("previewTrackDevices", QStringList{kSerialText});
    bar->setProperty("previewTrackIDs", QVariantList{int(Track::MPU9250_ACC_Y_RAW)});
    QQuickItem* preview = gui->item(QStringLiteral("previewChart"));
    QTRY_COMPARE(preview->property("count").toInt(), 1);
    QAbstractSeries* raw = nullptr;
    QMetaObject::invokeMethod(preview, "series", Q_RETURN_ARG(QAbstractSeries*, raw), Q_ARG(int, 0));
    auto* series = qobject_cast<QXYSeries*>(raw);
    QVERIFY(series);
    QCOMPARE(series->name(), QStringLiteral("preview 0"));
    QQuickWindow* window = preview->window();
    const int longest = std::max(window->screen()->size().width(), window->screen()->size().height());
    const quint32 step = std::max<quint32>(1, kSamples / quint32(longest));
    QVector<QPointF> expected;
    for (quint32 n = 0; n < kSamples; n += step)
        expected << QPointF(n, sampleValue(1, n));
    // Stored values are what the chart shows; compare with the track's own.
    const auto stored = storedTrack(Track::MPU9250_ACC_Y_RAW)->getScalarSamplePairs(0, kSamples - 1);
    for (QPointF& p : expected)
        p.setY(stored.second.at(int(p.x())));
    COMPARE_POINTS(series->pointsVector(), expected);
    // Its range is widened by a fifth beyond the track's extremes (values 1 - 2 .. 1 + 2).
    QTRY_VERIFY(bar->property("previewYMax").toDouble() > 3.5 && bar->property("previewYMax").toDouble() <= 3.6 + 1e-9);

    const QRectF area = preview->property("plotArea").toRectF();
    const QPointF middle = preview->mapToScene(QPointF(area.center().x(), area.center().y()));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, middle.toPoint());
    QVERIFY2(std::abs(centre() - int(kSamples / 2)) <= int(kSamples / area.width()) + 1, qPrintable(QString::number(centre())));
    gui->screenshot(QStringLiteral("preview"));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

QTEST_MAIN(tst_GuiPlot)
#include "tst_gui_plot.moc"
