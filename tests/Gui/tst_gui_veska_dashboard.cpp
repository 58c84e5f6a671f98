#include "ActivityKitTesting.h"
#include "Controller/MeasurementController.h"
#include "CorvenHelper.h"
#include "Datalayer/KitModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Datalayer/VeskaKit.h"
#include "Datalayer/VeskaKitModel.h"
#include "Controller/ProcessorController.h"
#include "GuiHarness.h"
#include "LogGate.h"
#include "NotificationHub.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QUrl>
#include <QtTest>

#include <memory>

namespace {
const QUrl kHost = QUrl::fromLocalFile(QStringLiteral(CORVEN_TEST_SOURCE_DIR "/Gui/qml/VeskaKitsHost.qml"));
constexpr quint64 kHip = 0x4a1b;
constexpr quint64 kKit = 0x77;
constexpr quint64 kSecondKit = 0x78;
constexpr quint64 kSecondHip = 0x5a1b;
constexpr int kMeasurementSection = 2;
constexpr quint32 kPerHour = 3600 * 64;
const QDateTime kStart(QDate(2026, 3, 2), QTime(8, 0, 0));

double pieSize(QObject* dashboard, const char* name)
{
    // The size the pie is given (its own size property announces no change).
    return dashboard->property((QByteArray(name) + "Target").constData()).toDouble();
}

struct Day
{
    QDate date;
    quint32 closingSample;        // where the processor stores the day's statistics
    QMap<int, double> columns;    // daily statistics column -> value
};
} // namespace

namespace {
// The lines a kit run without recorded data logs, on the allow-list of the test that starts one.
void allowRunWithoutData(GuiHarness* gui, Measurement* measurement)
{
    const QString reason = QStringLiteral("the recorded data of sensor 4a1b are missing");
    gui->allow(QStringLiteral("Kit 77 not processed: ") + reason);
    gui->allow(QStringLiteral("Processing of measurement ") + QString::number(measurement->getMeasurementID(), 16)
               + QStringLiteral(" failed: ") + reason);
}
} // namespace

// The result window of a processed activity kit, opened from the kit list of its measurement,
// over result tracks stored in the measurement as the activity processor leaves them.
class tst_GuiVeskaDashboard : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void weeklyTableShowsDaysAndTotals();
    void dayRowSelectsItsRange();
    void detailPlotMarksInvalidHeartRate();
    void markJoinsTheStoredMarks_data();
    void markJoinsTheStoredMarks();
    void refusedTrackListSaveIsShown();
    void sessionChangeClosesWindow_data();
    void sessionChangeClosesWindow();
    void reprocessRunsOrSaysWhy_data();
    void reprocessRunsOrSaysWhy();
    void reprocessWaitsForTheRunGoing();
    void reprocessRefusedSaysWhyInTheWindow();

private:
    // With `recordings`, both hips hold the sensors' own 2-s values, and a second kit "Ben" of
    // its own hip is uploaded, not processed yet.
    bool openDashboard(bool recordings = false);
    // What the measurement's page does when the operator goes back to the list.
    void goBackToList();
    // A drag across the detail plot in "Mark HR Invalid" mode, over [from, to] of its width.
    void dragMark(double from, double to);
    // The hip's marks as the next start reads them.
    QVariantList storedMarks();
    QString cell(const QString& column, int row) const;

    std::unique_ptr<GuiHarness> gui;
    QObject* host = nullptr;
    Measurement* measurement = nullptr;
};

void tst_GuiVeskaDashboard::init()
{
    gui = std::make_unique<GuiHarness>();
    gui->setSetting("Gui/GuiShowWelcomeScreen", false);
    gui->setSetting("VESKA/AutomaticMode", false);
}

void tst_GuiVeskaDashboard::cleanup()
{
    host = nullptr;
    measurement = nullptr;
    gui.reset();
}

QString tst_GuiVeskaDashboard::cell(const QString& column, int row) const
{
    QQuickItem* item = gui->item(QStringLiteral("weekly_%1_%2").arg(column).arg(row));
    return item ? item->property("text").toString() : QStringLiteral("(no cell)");
}

// Two calendar days, 08:00 on the first to 20:00 on the second; heart rate only on the first.
bool tst_GuiVeskaDashboard::openDashboard(bool recordings)
{
    if (!gui->start(CorvenHelper::VESKA))
        return false;
    host = gui->create(kHost);
    auto* window = qobject_cast<QQuickWindow*>(host);
    if (!window || !QTest::qWaitForWindowExposed(window, GuiHarness::loadTimeout))
        return false;
    host->setProperty("section", kMeasurementSection);

    QQmlContext* context = gui->engine()->rootContext();
    auto* controller = qobject_cast<MeasurementController*>(context->contextProperty("measurementController").value<QObject*>());
    auto* kits = qobject_cast<KitModel*>(context->contextProperty("kitInMeasurementModel").value<QObject*>());
    measurement = controller->generateMeasurementOnHost();
    measurement->setMeasurementType(1);
    measurement->setStartTime(kStart);
    measurement->setStopTime(kStart.addSecs(36 * 3600));
    controller->addMeasurementOnHostToList(measurement);
    VeskaKit* kit = ActivityKitTesting::addKit(measurement, kKit, kHip, 0, QStringLiteral("Anna"));
    if (!kit)
        return false;

    Track* daily = measurement->AddTrackFromID(kHip, Track::DSP_VESKA_DAILY_STAT, 0);
    const QList<Day> days = {
        { QDate(2026, 3, 2), 16 * kPerHour,
          { { Track::VESKAValidCountsDayColumn, 125 }, { Track::VESKAValidHRPerDayColumn, 61 },
            { Track::VESKAActivityClass2PerDayColumn, 40 }, { Track::VESKASumPAEEperActivityClass2PerDayColumn, 310.4 },
            { Track::VESKAdistancePerDayColumn, 4321.4 }, { Track::VESKAPaeePerDayColumn, 1500.6 },
            { Track::VESKATotaleePerDayColumn, 9800.2 } } },
        { QDate(2026, 3, 3), 36 * kPerHour,
          { { Track::VESKAValidCountsDayColumn, 30 }, { Track::VESKAActivityClass5PerDayColumn, 12 },
            { Track::VESKASumPAEEperActivityClass5PerDayColumn, 90 }, { Track::VESKAdistancePerDayColumn, 1000 },
            { Track::VESKAPaeePerDayColumn, 500 }, { Track::VESKATotaleePerDayColumn, 7000 } } },
    };
    for (const Day& day : days) {
        QList<double> values;
        for (int column = 0; column < daily->getVectorLength(); ++column)
            values << day.columns.value(column, 0.0);
        daily->AddVectorSample(day.closingSample, values);
    }
    Track* heartRate = measurement->AddTrackFromID(kHip, Track::DSP_VESKA_HEARTRATE_AVG_2s, 0);
    heartRate->addScalarSample(kPerHour, 72);
    heartRate->addScalarSample(2 * kPerHour, 141);
    Track* zones = measurement->AddTrackFromID(kHip, Track::DSP_VESKA_HR_ZONES, 0);
    zones->addScalarSample(kPerHour, 1);
    zones->addScalarSample(2 * kPerHour, 3);
    const QList<Track::TrackIDs> hourly = { Track::DSP_VESKA_DISTANCE_PER_HOUR, Track::DSP_VESKA_VALID_HR_PER_HOUR,
                                            Track::DSP_VESKA_ACTIVITY_PER_HOUR };
    for (Track::TrackIDs id : hourly) {
        Track* track = measurement->AddTrackFromID(kHip, id, 0);
        for (quint32 hour = 1; hour <= 48; ++hour)
            track->addScalarSample(hour, id == Track::DSP_VESKA_DISTANCE_PER_HOUR ? (hour % 3) * 100.0 : 0.5);
    }
    // Uploaded and processed, as the processor leaves a kit.
    measurement->addUploadedDevice(kHip);
    Track* energy = measurement->AddTrackFromID(kHip, Track::DSP_VESKA_TOTAL_EE, 0);
    Track* classes = measurement->AddTrackFromID(kHip, Track::DSP_VESKA_CLASS_60s, 0);
    for (quint32 minute = 0; minute < 60; ++minute) {
        energy->addScalarSample(minute * 3840, 5 + minute % 7);
        classes->addScalarSample(minute * 3840, minute % 9);
    }
    kit->setIsProcessed(VeskaKitModel::kVeskaProcessorId);
    kit->setKitState(VeskaKit::ATTR_KIT_STATE, VeskaKit::STATE_PROCESSED);
    if (recordings) {
        if (!ActivityKitTesting::addKit(measurement, kSecondKit, kSecondHip, 0, QStringLiteral("Ben")))
            return false;
        measurement->addUploadedDevice(kSecondHip);
        using ActivityKitTesting::constant;
        constexpr int points = 901;
        for (quint64 hip : {kHip, kSecondHip}) {
            ProcessorTesting::addInputTrack(measurement, hip, Track::DSP_VESKA_COUNTS_X_TARGET, 0, constant(0, 128, points, 300));
            ProcessorTesting::addInputTrack(measurement, hip, Track::DSP_VESKA_STEPS_TARGET, 0, constant(0, 128, points, 4));
            ProcessorTesting::addInputTrack(measurement, hip, Track::BLE_HEARTRATE, 0, constant(0, 64, 2 * points - 1, 120));
            ProcessorTesting::addInputTrack(measurement, hip, Track::MS5637_PRESS, 0, constant(0, 128, points, 900));
        }
        measurement->saveAllTrackLists();
        if (!measurement->saveToDiskImmediate())
            return false;
        // Steps that would read raw acceleration say their input is missing; the run goes on.
        gui->allow(QStringLiteral(" Input tracks of downSample not found, aborting. "));
        gui->allow(QStringLiteral(" Source sample numbers of downSample are empty, aborting. "));
    }
    kits->loadKitsForMeasurement(measurement);
    host->setProperty("activeMeasurement", QVariant::fromValue<QObject*>(measurement));

    if (!QTest::qWaitFor([this]() { return gui->item(QStringLiteral("kitDashboard_Anna")); }, GuiHarness::loadTimeout))
        return false;
    if (!gui->click(QStringLiteral("kitDashboard_Anna")))
        return false;
    return QTest::qWaitFor([this]() { return gui->item(QStringLiteral("weekly_range_2")); }, GuiHarness::loadTimeout);
}

void tst_GuiVeskaDashboard::weeklyTableShowsDaysAndTotals()
{
    QVERIFY2(openDashboard(), qPrintable(gui->failure() + gui->problems().join('\n')));
    const QString format = CorvenHelper::getInstance()->getDateFormat();
    QCOMPARE(cell("range", 0), QDate(2026, 3, 2).toString(format));
    QCOMPARE(cell("range", 1), QDate(2026, 3, 3).toString(format));
    QCOMPARE(cell("range", 2), QStringLiteral("Total"));
    QVERIFY(!gui->item(QStringLiteral("weekly_range_3")));

    QCOMPARE(cell("energy", 0), QStringLiteral("9800 kJ"));
    QCOMPARE(cell("paee", 0), QStringLiteral("1501 kJ"));
    QCOMPARE(cell("active", 0), QStringLiteral("2h 5m"));
    QCOMPARE(cell("hrTime", 0), QStringLiteral("1h 1m"));
    QCOMPARE(cell("distance", 0), QStringLiteral("4321 m"));
    QCOMPARE(cell("hrMin", 0), QStringLiteral("72 bpm"));
    QCOMPARE(cell("hrMax", 0), QStringLiteral("141 bpm"));
    // A day without heart rate shows dashes.
    QCOMPARE(cell("hrMin", 1), QStringLiteral(" - "));
    QCOMPARE(cell("hrMax", 1), QStringLiteral(" - "));
    // ... and no heart-rate point in the trend (0 bpm is no reading).
    QQuickItem* trend = gui->item(QStringLiteral("weeklyTrendChart"));
    QVERIFY(trend);
    QObject* hrTrend = nullptr; // series declared in a chart are found through the chart
    QVERIFY(QMetaObject::invokeMethod(trend, "series", QReturnArgument<QObject*>("QAbstractSeries*", hrTrend),
                                      Q_ARG(QString, QStringLiteral("HR Min [bpm]"))));
    QVERIFY(hrTrend);
    QCOMPARE(hrTrend->property("count").toInt(), 1);
    // Totals add the days up.
    QCOMPARE(cell("energy", 2), QStringLiteral("16800 kJ"));
    QCOMPARE(cell("paee", 2), QStringLiteral("2001 kJ"));
    QCOMPARE(cell("active", 2), QStringLiteral("2h 35m"));
    QCOMPARE(cell("distance", 2), QStringLiteral("5321 m"));
    // Without air-pressure data there is no altitude column.
    QVERIFY(!gui->item(QStringLiteral("weekly_altitude_0")));

    // The totals row is selected: the range cards say so.
    QCOMPARE(gui->item(QStringLiteral("hourlyTitle"))->property("text").toString(), QStringLiteral("Hourly Statistics Total"));
    QObject* dashboard = gui->object(QStringLiteral("dashboard"));
    QCOMPARE(dashboard->property("displayRange").toString(), QStringLiteral("totals"));
    // Pies with values grow to 0.8.
    QTRY_COMPARE(pieSize(dashboard, "timePie"), 0.8);
    QTRY_COMPARE(pieSize(dashboard, "paeePie"), 0.8);
    QTRY_COMPARE(pieSize(dashboard, "zonesPie"), 0.8);
    gui->screenshot(QStringLiteral("dashboard"));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(gui->problems().join('\n')));
}

void tst_GuiVeskaDashboard::dayRowSelectsItsRange()
{
    QVERIFY2(openDashboard(), qPrintable(gui->failure() + gui->problems().join('\n')));
    QObject* dashboard = gui->object(QStringLiteral("dashboard"));
    QVERIFY(gui->click(QStringLiteral("weeklyRow_1")));
    const QString format = CorvenHelper::getInstance()->getDateFormat();
    const QString second = QDate(2026, 3, 3).toString(format);
    QTRY_COMPARE(gui->item(QStringLiteral("activitiesTitle"))->property("text").toString(), QStringLiteral("Activities ") + second);
    QCOMPARE(gui->item(QStringLiteral("hourlyTitle"))->property("text").toString(), QStringLiteral("Hourly Statistics ") + second);
    // The second day's hours of the hourly tracks; 0 m is kept as 0 here and drawn at 1 m.
    const QVariantList distances = dashboard->property("hourlyDistances").toList();
    QCOMPARE(distances.size(), 24);
    QCOMPARE(distances.at(0).toDouble(), 100.0);  // hour 25 of the track
    QCOMPARE(distances.at(2).toDouble(), 0.0);    // hour 27
    // Activity on that day; no heart rate, so an empty zones pie.
    QTRY_COMPARE(pieSize(dashboard, "timePie"), 0.8);
    QTRY_COMPARE(pieSize(dashboard, "zonesPie"), 0.0);
    gui->screenshot(QStringLiteral("second_day"));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(gui->problems().join('\n')));
}

void tst_GuiVeskaDashboard::detailPlotMarksInvalidHeartRate()
{
    QVERIFY2(openDashboard(), qPrintable(gui->failure() + gui->problems().join('\n')));
    QVERIFY(gui->click(QStringLiteral("tab_Detailed Data")));
    QTRY_VERIFY(gui->item(QStringLiteral("detailChart")));
    QVERIFY(gui->click(QStringLiteral("cursorMarkInvalid")));
    QQuickItem* chart = gui->item(QStringLiteral("detailChart"));
    QTRY_VERIFY(chart->property("annotationMode").toBool());

    // A drag across the middle of the plot area marks that period.
    const QRectF area = chart->property("plotArea").toRectF();
    QVERIFY(area.width() > 100);
    const QPoint from = chart->mapToScene(QPointF(area.x() + area.width() * 0.3, area.center().y())).toPoint();
    const QPoint to = chart->mapToScene(QPointF(area.x() + area.width() * 0.6, area.center().y() + 20)).toPoint();
    QQuickWindow* window = chart->window();
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(window, (from + to) / 2);
    QTest::mouseMove(window, to);
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, to);

    const QString serial = QString::number(kHip, 16);
    QTRY_COMPARE(measurement->getAnnotationsQml(serial, Track::USER_TAG_ONE).size(), 1);
    const QVariantMap mark = measurement->getAnnotationsQml(serial, Track::USER_TAG_ONE).first().toMap();
    QCOMPARE(mark.value("color").toString(), QStringLiteral("#88888888"));
    QVERIFY2(mark.value("length").toInt() > 0, qPrintable(mark.value("length").toString()));
    QTRY_VERIFY(gui->item(QStringLiteral("invalidHrMark_0")));
    gui->screenshot(QStringLiteral("marked"));

    // Its delete button removes it again.
    QVERIFY(gui->click(QStringLiteral("invalidHrDelete_0")));
    QTRY_COMPARE(measurement->getAnnotationsQml(serial, Track::USER_TAG_ONE).size(), 0);

    // "Reprocess Kit" sends the kit back to processing and closes the window; without recorded
    // data the run fails and the kit is due again.
    allowRunWithoutData(gui.get(), measurement);
    QVERIFY(gui->click(QStringLiteral("reprocessKitButton")));
    QTRY_VERIFY(!window->isVisible());
    Kit* kit = measurement->getKit(kKit);
    QVERIFY(kit);
    QTRY_COMPARE(kit->getKitAttribute(VeskaKit::ATTR_KIT_STATE).toInt(), int(VeskaKit::STATE_UPLOADED));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(gui->problems().join('\n')));
}

void tst_GuiVeskaDashboard::goBackToList()
{
    QQmlContext* context = gui->engine()->rootContext();
    auto* kits = qobject_cast<KitModel*>(context->contextProperty("kitInMeasurementModel").value<QObject*>());
    measurement->unloadAllData();
    kits->clearKitsInMeasurementList();
    host->setProperty("section", 0);
}

void tst_GuiVeskaDashboard::dragMark(double from, double to)
{
    QQuickItem* chart = gui->item(QStringLiteral("detailChart"));
    QVERIFY(chart);
    const QRectF area = chart->property("plotArea").toRectF();
    QVERIFY(area.width() > 100);
    const QPoint start = chart->mapToScene(QPointF(area.x() + area.width() * from, area.center().y())).toPoint();
    const QPoint end = chart->mapToScene(QPointF(area.x() + area.width() * to, area.center().y() + 20)).toPoint();
    QQuickWindow* window = chart->window();
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, start);
    QTest::mouseMove(window, (start + end) / 2);
    QTest::mouseMove(window, end);
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, end);
}

QVariantList tst_GuiVeskaDashboard::storedMarks()
{
    Measurement stored(nullptr, measurement->getMeasurementID());
    if (!stored.loadSelfFromDisk())
        return {};
    stored.loadMeasurementDataFromDisk();
    const QVariantList marks = stored.getAnnotationsQml(QString::number(kHip, 16), Track::USER_TAG_ONE);
    // Nothing else of the sensor's list went: the results the dashboard shows are still listed.
    const bool resultsKept = stored.getNumberOfSamples(kHip, Track::DSP_VESKA_DAILY_STAT) == 2;
    stored.unloadAllData();
    return resultsKept ? marks : QVariantList{QStringLiteral("the stored results of the sensor went")};
}

void tst_GuiVeskaDashboard::markJoinsTheStoredMarks_data()
{
    QTest::addColumn<QString>("behind");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("the measurement's page behind: stored beside the earlier mark") << "page" << QString();
    QTest::newRow("the list page behind, data unloaded: read first, stored beside the earlier mark")
        << "list" << QString();
    QTest::newRow("an upload fills the sensor's tracks: refused, the window says why")
        << "upload" << QStringLiteral("Marks not saved: the measurement's data are in use");
}

// A mark drawn in the detailed data is stored into the stored marks of the hip sensor, also after
// the main window went back to the list (which unloads the data): the earlier marks stay. A mark
// that cannot be stored now is refused and the window says why.
void tst_GuiVeskaDashboard::markJoinsTheStoredMarks()
{
    QFETCH(QString, behind);
    QFETCH(QString, refusal);
    QVERIFY2(openDashboard(), qPrintable(gui->failure() + gui->problems().join('\n')));
    // An earlier mark, stored with everything else.
    measurement->insertUserAnnotation(kHip, Track::USER_TAG_ONE, 64,
                                      {{QStringLiteral("color"), QStringLiteral("#88888888")},
                                       {QStringLiteral("length"), 640}});
    QVERIFY(measurement->saveToDiskImmediate());
    measurement->saveAllTrackLists();
    QCOMPARE(storedMarks().size(), 1);
    QVERIFY(gui->click(QStringLiteral("tab_Detailed Data")));
    QTRY_VERIFY(gui->item(QStringLiteral("invalidHrMark_0")));
    QVERIFY(gui->click(QStringLiteral("cursorMarkInvalid")));
    QTRY_VERIFY(gui->item(QStringLiteral("detailChart"))->property("annotationMode").toBool());
    if (behind == QLatin1String("list"))
        goBackToList();
    if (behind == QLatin1String("upload")) {
        measurement->beginTrackDataUse(kHip, Measurement::TrackDataUse::Fill);
        gui->allow(QStringLiteral("Measurement ") + measurement->getMeasurementIDString() + QStringLiteral(": ")
                   + refusal);
    }

    dragMark(0.3, 0.6);
    if (QTest::currentTestFailed())
        return;
    if (refusal.isEmpty()) {
        QTRY_VERIFY_WITH_TIMEOUT(gui->item(QStringLiteral("invalidHrMark_1")), GuiHarness::loadTimeout);
        gui->screenshot(QStringLiteral("marked"));
        const QVariantList marks = storedMarks();
        QCOMPARE(marks.size(), 2);
        QCOMPARE(marks.at(0).toMap().value(QStringLiteral("length")).toInt(), 640);
        QVERIFY(marks.at(1).toMap().value(QStringLiteral("length")).toInt() > 0);
    } else {
        QObject* snackbar = gui->object(QStringLiteral("plotterWindowSnackbar"));
        QVERIFY(snackbar);
        QTRY_COMPARE(snackbar->property("text").toString(), refusal);
        QVERIFY(snackbar->property("opened").toBool());
        gui->screenshot(QStringLiteral("refused"));
        measurement->endTrackDataUse(kHip, Measurement::TrackDataUse::Fill);
        QCOMPARE(storedMarks().size(), 1);
        QVERIFY(!gui->item(QStringLiteral("invalidHrMark_1")));
    }
    QVERIFY2(gui->problems().isEmpty(), qPrintable(gui->problems().join('\n')));
}

// A track list that lacks stored tracks (one made empty while the data were not loaded) is not
// saved over the stored one, and the window says so.
void tst_GuiVeskaDashboard::refusedTrackListSaveIsShown()
{
    QVERIFY2(openDashboard(), qPrintable(gui->failure() + gui->problems().join('\n')));
    QVERIFY(gui->click(QStringLiteral("tab_Detailed Data")));
    QTRY_VERIFY(gui->item(QStringLiteral("detailChart")));
    QVERIFY(measurement->saveToDiskImmediate());
    measurement->saveAllTrackLists();
    goBackToList();
    const QString id = measurement->getMeasurementIDString();
    const QString listName = id + QStringLiteral("_4a1b.tst");
    QFile stored(CorvenHelper::getDataPath() + id + QLatin1Char('/') + listName);
    QVERIFY(stored.open(QIODevice::ReadOnly));
    const QByteArray before = stored.readAll();
    stored.close();

    // A new result track in a list made empty: its save would drop the other stored tracks.
    QVERIFY(measurement->AddTrackFromID(kHip, Track::DSP_VESKA_SPEED, 0));
    QObject* snackbar = gui->object(QStringLiteral("plotterWindowSnackbar"));
    QVERIFY(snackbar);
    const QString shown = QStringLiteral("Track list %1 not saved: the list in memory lacks 8 of the stored tracks (")
                              .arg(listName);
    QTRY_VERIFY2(snackbar->property("text").toString().startsWith(shown),
                 qPrintable(snackbar->property("text").toString()));
    QVERIFY(snackbar->property("opened").toBool());
    gui->screenshot(QStringLiteral("refused"));
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QCOMPARE(stored.readAll(), before);
    stored.close();
    // The log says it too, with the file's path.
    const QString logged = QStringLiteral("Not saved: ") + stored.fileName() + QStringLiteral(" - ");
    for (const QString& message : gui->messages()) {
        const QString text = message.mid(message.indexOf(QLatin1String("] ")) + 2);
        if (text.startsWith(logged))
            gui->allow(text);
    }
    QVERIFY2(gui->problems().isEmpty(), qPrintable(gui->problems().join('\n')));
}

void tst_GuiVeskaDashboard::sessionChangeClosesWindow_data()
{
    QTest::addColumn<QString>("tab");
    QTest::newRow("on the dashboard") << QStringLiteral("tab_Dashboard");
    QTest::newRow("on the detailed data") << QStringLiteral("tab_Detailed Data");
}

// The window shows a measurement of the session left: it goes with the session, and nothing of
// it acts on the next session's lists.
void tst_GuiVeskaDashboard::sessionChangeClosesWindow()
{
    QFETCH(QString, tab);
    // The main window's actions are there once no splash screen is in front of it.
    gui->setSetting("Gui/GuiShowSplashScreen", false);
    QVERIFY2(openDashboard(), qPrintable(gui->failure() + gui->problems().join('\n')));
    CorvenHelper* helper = CorvenHelper::getInstance();
    const QString second = gui->sessionFolder() + QStringLiteral("/second");
    QVERIFY(QDir().mkpath(second));
    helper->setSessionSetting(helper->getSessionSetting() + QStringList{QUrl::fromLocalFile(second).toString()});
    QVERIFY(gui->click(tab));
    QPointer<QObject> window = gui->object(QStringLiteral("plotterWindow"));
    QVERIFY(window);
    QTRY_VERIFY(window->property("visible").toBool());
    // Stored as the processor leaves it; the session's rescan frees the object.
    QVERIFY(measurement->saveToDiskImmediate());
    measurement->saveAllTrackLists();
    measurement = nullptr;

    // The profile dialog of the main window (which the host window hid) chooses the other session.
    gui->mainWindow()->show();
    QVERIFY(QTest::qWaitForWindowExposed(gui->mainWindow(), 10000));
    QTRY_VERIFY(gui->shown(QStringLiteral("action_Profile")));
    QObject* chooser = gui->object(QStringLiteral("sessionChooser"));
    QVERIFY(chooser);
    // The first trigger after the window was shown again can go to its activation: asked again.
    for (int attempt = 0; attempt < 3 && !chooser->property("opened").toBool(); ++attempt) {
        QVERIFY(gui->triggerAction(QStringLiteral("Profile")));
        if (QTest::qWaitFor([&]() { return chooser->property("opened").toBool(); }, 5000))
            break;
    }
    QVERIFY(chooser->property("opened").toBool());
    QVERIFY(gui->click(QStringLiteral("sessionMenu")));
    QTRY_VERIFY(gui->appeared(QStringLiteral("menuEntry_1")));
    QVERIFY(gui->click(QStringLiteral("menuEntry_1")));
    QTRY_VERIFY(!gui->shown(QStringLiteral("menuEntry_1")));
    QVERIFY(gui->click(QStringLiteral("dialogPositiveButton")));
    QTRY_COMPARE(helper->getSetting(QStringLiteral("selectedSession")).toInt(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!window || !window->property("visible").toBool(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!window, 10000);
    QVERIFY(!gui->object(QStringLiteral("plotterWindow")));
    // The rescan's progress has ended in the main window.
    QObject* progress = gui->mainWindow()->findChild<QObject*>(QStringLiteral("dialogIO"));
    QVERIFY(progress);
    QTRY_VERIFY_WITH_TIMEOUT(!progress->property("visible").toBool(), 20000);
    gui->screenshot(QStringLiteral("otherSession"));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(gui->problems().join('\n')));
}

void tst_GuiVeskaDashboard::reprocessRunsOrSaysWhy_data()
{
    QTest::addColumn<bool>("listPage");
    QTest::newRow("the measurement's page behind") << false;
    QTest::newRow("the list page behind") << true;
}

// "Reprocess Kit" on the detailed data runs the kit's processing, also when the main window has
// gone back to the list page meanwhile (which unloads the measurement and empties the kit list);
// here the kit has no recorded data, so the run says why it fails and keeps the results shown.
void tst_GuiVeskaDashboard::reprocessRunsOrSaysWhy()
{
    QFETCH(bool, listPage);
    QVERIFY2(openDashboard(), qPrintable(gui->failure() + gui->problems().join('\n')));
    QVERIFY(gui->click(QStringLiteral("tab_Detailed Data")));
    QTRY_VERIFY(gui->item(QStringLiteral("reprocessKitButton")));
    QQuickWindow* window = gui->item(QStringLiteral("reprocessKitButton"))->window();
    QVERIFY(measurement->saveToDiskImmediate());
    measurement->saveAllTrackLists();
    const QString serial = QString::number(kHip, 16);
    if (listPage) {
        // What the measurement's page does when the operator goes back to the list.
        QQmlContext* context = gui->engine()->rootContext();
        auto* kits = qobject_cast<KitModel*>(context->contextProperty("kitInMeasurementModel").value<QObject*>());
        measurement->unloadAllData();
        kits->clearKitsInMeasurementList();
        host->setProperty("section", 0);
        QVERIFY(!kits->getKitByID(kKit));
    }
    gui->screenshot(QStringLiteral("before_reprocess"));
    QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressProcess);
    allowRunWithoutData(gui.get(), measurement);
    QVERIFY(gui->click(QStringLiteral("reprocessKitButton")));
    QTRY_VERIFY(!window->isVisible());
    const QString reason = QStringLiteral("Processing failed: the recorded data of sensor 4a1b are missing");
    const auto texts = [&progress]() {
        QStringList all;
        for (const QList<QVariant>& args : progress)
            all << args.at(0).toString();
        return all;
    };
    // Said once, and the run is not reported as done.
    QTRY_VERIFY2_WITH_TIMEOUT(texts().contains(reason), qPrintable(texts().join(QLatin1Char('|'))), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(texts().contains(QStringLiteral("All processings aborted")), 20000);
    QCOMPARE(texts().count(reason), 1);
    QVERIFY(!texts().contains(QStringLiteral("All processings done")));
    // The measurement's own object of the kit (the left page lists none).
    Kit* kit = measurement->kitForWork(kKit);
    QVERIFY(kit);
    QTRY_COMPARE(kit->getKitAttribute(VeskaKit::ATTR_KIT_STATE).toInt(), int(VeskaKit::STATE_UPLOADED));
    // The results the dashboard showed are kept.
    measurement->loadMeasurementDataFromDisk();
    QVERIFY(measurement->hasDeviceTrack(serial, Track::DSP_VESKA_DAILY_STAT));
    QCOMPARE(measurement->getDeviceTrack(kHip, Track::DSP_VESKA_DAILY_STAT)->getNumberOfSamples(), quint32(2));
    gui->screenshot(QStringLiteral("after_reprocess"));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(gui->problems().join('\n')));
}

// "Reprocess Kit" clicked while the automatic run of another kit of the measurement goes (held
// at its heart-rate step): the window closes, the kit shows processing and its run waits; once
// that run goes on, both kits end processed, as the next start reads them.
void tst_GuiVeskaDashboard::reprocessWaitsForTheRunGoing()
{
    QVERIFY2(openDashboard(true), qPrintable(gui->failure() + gui->problems().join('\n')));
    QVERIFY(gui->click(QStringLiteral("tab_Detailed Data")));
    QTRY_VERIFY(gui->item(QStringLiteral("reprocessKitButton")));
    QQuickWindow* window = gui->item(QStringLiteral("reprocessKitButton"))->window();
    auto* processors = qobject_cast<ProcessorController*>(
        gui->engine()->rootContext()->contextProperty("processorController").value<QObject*>());
    QVERIFY(processors);
    const quint64 id = measurement->getMeasurementID();

    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\ncv.Progress.debug=true"));
    auto gate = std::make_unique<LogGate>(QStringLiteral(" start hr calculations"));
    Kit* ben = measurement->getKit(kSecondKit);
    ben->setKitState(VeskaKit::ATTR_KIT_STATE, VeskaKit::STATE_PROCESSING);
    processors->processKit(id, ben, VeskaKitModel::kVeskaProcessorId);
    QTRY_VERIFY_WITH_TIMEOUT(gate->reached(), 60000);
    QVERIFY(gui->click(QStringLiteral("reprocessKitButton")));
    QTRY_VERIFY(!window->isVisible());
    Kit* anna = measurement->getKit(kKit);
    QVERIFY(anna);
    QCOMPARE(anna->getKitAttribute(VeskaKit::ATTR_KIT_STATE).toInt(), int(VeskaKit::STATE_PROCESSING));
    QVERIFY(processors->isKitRunQueued(id, kKit));
    gui->screenshot(QStringLiteral("waiting"));

    gate->release();
    const auto processed = [](Kit* kit) {
        return kit->getKitAttribute(VeskaKit::ATTR_KIT_STATE).toInt() == int(VeskaKit::STATE_PROCESSED);
    };
    QTRY_VERIFY_WITH_TIMEOUT(processed(anna) && processed(ben), 120000);
    QTRY_VERIFY_WITH_TIMEOUT(measurement->usedBy().isEmpty(), 60000);
    gui->screenshot(QStringLiteral("processed"));
    gate.reset();
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));

    Measurement fresh(nullptr, id);
    QVERIFY(fresh.loadSelfFromDisk());
    QVERIFY(fresh.loadKitsForMeasurement());
    for (quint64 kitId : {kKit, kSecondKit}) {
        Kit* kit = fresh.getKit(kitId);
        QVERIFY(kit);
        QCOMPARE(kit->getKitAttribute(VeskaKit::ATTR_KIT_STATE).toInt(), int(VeskaKit::STATE_PROCESSED));
        QVERIFY(kit->isProcessed(VeskaKitModel::kVeskaProcessorId));
    }
    fresh.loadMeasurementDataFromDisk();
    for (quint64 hip : {kHip, kSecondHip})
        QCOMPARE(ActivityKitTesting::valueAt(&fresh, hip, Track::DSP_VESKA_COUNTS_RELEVANT, 384), 300.0);
    fresh.unloadAllData();
    QVERIFY2(gui->problems().isEmpty(), qPrintable(gui->problems().join('\n')));
}

// "Reprocess Kit" for a kit whose data are no longer uploaded (its sensor's data deleted meanwhile):
// the window stays open and says why; nothing is processed and the kit stays as it was.
void tst_GuiVeskaDashboard::reprocessRefusedSaysWhyInTheWindow()
{
    QVERIFY2(openDashboard(), qPrintable(gui->failure() + gui->problems().join('\n')));
    QVERIFY(gui->click(QStringLiteral("tab_Detailed Data")));
    QTRY_VERIFY(gui->item(QStringLiteral("reprocessKitButton")));
    QQuickWindow* window = gui->item(QStringLiteral("reprocessKitButton"))->window();
    Kit* anna = measurement->getKit(kKit);
    anna->setKitState(VeskaKit::ATTR_KIT_STATE, VeskaKit::STATE_STOPPED);
    QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressProcess);
    gui->allow(QStringLiteral("Processing of kit 77 not started: the kit's data are not uploaded"));
    QVERIFY(gui->click(QStringLiteral("reprocessKitButton")));
    QQuickItem* snackbar = gui->item(QStringLiteral("plotterWindowSnackbar"));
    QVERIFY(snackbar);
    QTRY_COMPARE(snackbar->property("text").toString(),
                 QStringLiteral("Processing not started: the kit's data are not uploaded"));
    QTRY_VERIFY(snackbar->property("opened").toBool());
    gui->screenshot(QStringLiteral("refused"));
    QVERIFY(window->isVisible());
    QCOMPARE(anna->getKitAttribute(VeskaKit::ATTR_KIT_STATE).toInt(), int(VeskaKit::STATE_STOPPED));
    QCoreApplication::processEvents();
    QCOMPARE(progress.count(), 0);
    QVERIFY2(gui->problems().isEmpty(), qPrintable(gui->problems().join('\n')));
}

QTEST_MAIN(tst_GuiVeskaDashboard)
#include "tst_gui_veska_dashboard.moc"
