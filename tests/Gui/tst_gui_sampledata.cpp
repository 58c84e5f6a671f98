#include "Controller/MeasurementController.h"
#include "CorvenHelper.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/PlotterBackend.h"
#include "GuiHarness.h"

#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QtTest>

#include <quazip/quazip.h>

#include <memory>

namespace {

QString hex(quint64 value)
{
    return QString::number(value, 16);
}


// The hexadecimal id of the one measurement file in the archive; empty when there is not one.
QString measurementIn(const QString& archive)
{
    QuaZip zip(archive);
    if (!zip.open(QuaZip::mdUnzip))
        return QString();
    const QStringList files = zip.getFileNameList().filter(QRegularExpression(QStringLiteral("^[0-9A-Fa-f]+\\.tsm$")));
    return files.size() == 1 ? files.first().chopped(4).toLower() : QString();
}

// The objectName of the measurement list (pending, active or finished) that shows the item.
QString listShowing(QQuickItem* item)
{
    for (; item; item = item->parentItem()) {
        if (item->objectName().endsWith(QLatin1String("List")))
            return item->objectName();
    }
    return QString();
}

} // namespace

// A first start with the sample data beside the program, as a newcomer has it: the welcome
// dialog's Done with "Import sample data" ticked brings the sample measurement into the list,
// and its plots (the raw-data edition) or its kit's dashboard (the activity edition) open on it.
// This test's executable has a folder of its own, where each case puts its edition's archive.
class tst_GuiSampleData : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void doneImportsTheSample_data();
    void doneImportsTheSample();

private:
    QString beside() const { return QCoreApplication::applicationDirPath() + QStringLiteral("/sampledata.zip"); }
    bool openMeasurement(const QString& id);
    QObject* context(const char* name) const
    {
        return gui->engine()->rootContext()->contextProperty(QString::fromLatin1(name)).value<QObject*>();
    }

    std::unique_ptr<GuiHarness> gui;
};

void tst_GuiSampleData::init()
{
    gui = std::make_unique<GuiHarness>();
    gui->setSetting("Gui/GuiShowWelcomeScreen", true);
    gui->setSetting("Gui/GuiShowSplashScreen", false);
}

void tst_GuiSampleData::cleanup()
{
    gui.reset();
    QFile::remove(beside());
}

void tst_GuiSampleData::doneImportsTheSample_data()
{
    QTest::addColumn<int>("edition");
    QTest::addColumn<QString>("archive");
    QTest::newRow("raw-data edition") << int(CorvenHelper::MERKA) << QStringLiteral("MERKA.zip");
    QTest::newRow("activity edition") << int(CorvenHelper::VESKA) << QStringLiteral("VESKA.zip");
}

bool tst_GuiSampleData::openMeasurement(const QString& id)
{
    const QString row = QStringLiteral("measurementRowArea_") + id;
    QObject* progress = gui->object(QStringLiteral("dialogIO"));
    QObject* stack = gui->object(QStringLiteral("pageStack"));
    return QTest::qWaitFor([this, row] { return gui->shown(row); }, 30000)
           && QTest::qWaitFor([progress] { return !progress->property("visible").toBool(); }, 30000)
           && gui->click(row)
           && QTest::qWaitFor([this, stack] {
                  return gui->shown(QStringLiteral("measurementDetails")) && (!stack || !stack->property("busy").toBool())
                         && gui->item(QStringLiteral("measurementDetails"))->x() == 0.0;
              }, 20000)
           && QTest::qWaitFor([progress] { return !progress->property("visible").toBool(); }, 30000);
}

void tst_GuiSampleData::doneImportsTheSample()
{
    QFETCH(int, edition);
    QFETCH(QString, archive);
    const QString source = QStringLiteral(CORVEN_SAMPLEDATA_DIR "/") + archive;
    const QString id = measurementIn(source);
    QVERIFY2(!id.isEmpty(), qPrintable(source));
    QFile::remove(beside());
    QVERIFY(QFile::copy(source, beside()));

    QVERIFY2(gui->start(edition), qPrintable(gui->failure() + gui->problems().join('\n')));
    QObject* welcome = gui->object(QStringLiteral("firstStart"));
    QVERIFY(welcome);
    QTRY_VERIFY(welcome->property("opened").toBool());
    QVERIFY(gui->item(QStringLiteral("importSampleDataBox"))->property("checked").toBool());
    if (edition == CorvenHelper::VESKA)
        QVERIFY(welcome->property("sampleDataText").toString().contains(QStringLiteral("synthetic sample measurement")));
    gui->screenshot(QStringLiteral("welcome"));
    QVERIFY(gui->click(QStringLiteral("dialogPositiveButton")));
    QTRY_VERIFY(!welcome->property("visible").toBool());

    // Unpacked into the session as the program stores it, and listed.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(CorvenHelper::getDataPath() + id.toUpper() + QStringLiteral(".tsm"))
                                 || QFile::exists(CorvenHelper::getDataPath() + id + QStringLiteral(".tsm")),
                             30000);
    if (edition == CorvenHelper::VESKA) {
        // Its kit has stopped and is processed: the overview lists it as finished.
        const QString row = QStringLiteral("measurementRow_") + id;
        QObject* progress = gui->object(QStringLiteral("dialogIO"));
        QTRY_VERIFY_WITH_TIMEOUT(gui->shown(row) && !progress->property("visible").toBool(), 30000);
        gui->screenshot(QStringLiteral("overview"));
        QCOMPARE(listShowing(gui->item(row)), QStringLiteral("finishedList"));
    }
    QVERIFY(openMeasurement(id));
    gui->screenshot(QStringLiteral("measurement"));
    auto* controller = qobject_cast<MeasurementController*>(context("measurementController"));
    Measurement* measurement = controller->getMeasurementOnHostById(id.toULongLong(nullptr, 16));
    QVERIFY(measurement);
    const QList<quint64> serials = measurement->getDeviceSerialsInMeasurement();
    QVERIFY(!serials.isEmpty());
    for (quint64 serial : serials)
        QVERIFY2(measurement->isDeviceUploaded(serial), qPrintable(hex(serial)));

    if (edition == CorvenHelper::MERKA) {
        // The accelerometer plot of the sensor, from its eye button and the plot chooser.
        const QString serial = hex(serials.first());
        gui->allow(QStringLiteral("Couldn't open save file. \"") + measurement->generateFileName()
                   + QStringLiteral("PlotterSettings") + serial + QLatin1Char('"'));
        QVERIFY(gui->click(QStringLiteral("eyeButton_") + serial));
        QTRY_VERIFY_WITH_TIMEOUT(gui->shown(QStringLiteral("plotterController")), 20000);
        QObject* plotter = gui->object(QStringLiteral("plotterController"));
        QObject* chooser = gui->object(QStringLiteral("plotterChooser"));
        QTRY_VERIFY_WITH_TIMEOUT(chooser->property("opened").toBool(), 20000);
        const QString accPlot = QStringLiteral("chooserCard_") + QString::number(int(PlotterBackend::KxyzAccLineSeries));
        QTRY_VERIFY(gui->shown(accPlot));
        QVERIFY(gui->click(accPlot));
        QTRY_COMPARE(plotter->property("plotters").toList().size(), 1);
        QMetaObject::invokeMethod(chooser, "close");
        QTRY_VERIFY(!chooser->property("visible").toBool());
        // The walk lasts minutes: the plot spans thousands of samples.
        QObject* bar = gui->object(QStringLiteral("plotterBottomBar"));
        QTRY_VERIFY(bar->property("maxSampleNumber").toInt() > 10000);
        gui->screenshot(QStringLiteral("plot"));
    } else {
        // The processed kit's dashboard, with figures for the day of the walk.
        const QString dashboard = QStringLiteral("kitDashboard_Sample subject");
        QTRY_VERIFY_WITH_TIMEOUT(gui->shown(dashboard) && gui->item(dashboard)->isEnabled(), 20000);
        QVERIFY(gui->click(dashboard));
        QTRY_VERIFY_WITH_TIMEOUT(gui->item(QStringLiteral("weekly_range_0")), 20000);
        QQuickItem* energy = gui->item(QStringLiteral("weekly_energy_0"));
        QVERIFY(energy);
        QTRY_VERIFY(!energy->property("text").toString().isEmpty());
        QVERIFY2(energy->property("text").toString().contains(QRegularExpression(QStringLiteral("[1-9]"))),
                 qPrintable(energy->property("text").toString()));
        // Active and heart-rate time count whole 10-min blocks of each day: the three-minute
        // walk is one block (one in each of two rows when recorded across midnight), and the
        // last row, the total, sums them.
        const int rows = gui->object(QStringLiteral("weeklyTable"))->property("count").toInt();
        QVERIFY2(rows == 2 || rows == 3, qPrintable(QString::number(rows)));
        for (int row = 0; row < rows; ++row) {
            const QString time = QStringLiteral("0h %1m").arg(row < rows - 1 ? 10 : 10 * (rows - 1));
            QCOMPARE(gui->textOf(QStringLiteral("weekly_active_%1").arg(row)), time);
            QCOMPARE(gui->textOf(QStringLiteral("weekly_hrTime_%1").arg(row)), time);
        }
        gui->screenshot(QStringLiteral("dashboard"));
    }
    QVERIFY2(gui->problems().isEmpty(), qPrintable(gui->problems().join('\n')));
}

QTEST_MAIN(tst_GuiSampleData)
#include "tst_gui_sampledata.moc"
