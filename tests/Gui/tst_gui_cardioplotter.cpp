#include "CorvenHelper.h"
#include "GuiHarness.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QtCharts/QAbstractAxis>
#include <QtCharts/QXYSeries>
#include <QtTest>

using namespace QtCharts;

namespace {
const QUrl kHost = QUrl::fromLocalFile(QStringLiteral(CORVEN_TEST_SOURCE_DIR "/Gui/qml/CardioPlotterHost.qml"));
}

// The cardio edition's plot component, which no screen places: made on a real plot page under
// Xvfb, it shows its one series and leaves the page again when it goes.
class tst_GuiCardioPlotter : public QObject
{
    Q_OBJECT
private slots:
    void registersOnThePageAndLeavesIt();
};

void tst_GuiCardioPlotter::registersOnThePageAndLeavesIt()
{
    GuiHarness gui;
    gui.setSetting("Gui/GuiShowWelcomeScreen", false);
    QVERIFY2(gui.start(CorvenHelper::VORDANE), qPrintable(gui.failure()));
    auto* host = qobject_cast<QQuickWindow*>(gui.create(kHost));
    QVERIFY(host);
    QVERIFY(QTest::qWaitForWindowExposed(host, 20000));
    QObject* page = gui.object(QStringLiteral("plotterController"));
    QObject* loader = gui.object(QStringLiteral("cardioLoader"));
    QVERIFY(page && loader);
    QCOMPARE(page->property("xySeriesData").toList().size(), 0);

    loader->setProperty("active", true);
    auto* frame = qvariant_cast<QQuickItem*>(loader->property("item"));
    QVERIFY(frame);
    QCOMPARE(frame->property("showHeader").toBool(), false);
    QCOMPARE(frame->property("deviceSerial").toString(), QStringLiteral("456"));
    auto* chart = qvariant_cast<QQuickItem*>(frame->property("plotter"));
    QVERIFY(chart);
    QCOMPARE(chart->objectName(), QStringLiteral("cardioChart"));
    QCOMPARE(chart->property("showCursor").toBool(), false);
    QVERIFY(!gui.item(QStringLiteral("plotCursor"))->isVisible());

    // One OpenGL line series on the sample axis, against the signal axis (besides the chart's
    // hidden series that places annotations).
    QList<QXYSeries*> shown;
    for (int i = 0; i < chart->property("count").toInt(); ++i) {
        QAbstractSeries* series = nullptr;
        QMetaObject::invokeMethod(chart, "series", Q_RETURN_ARG(QAbstractSeries*, series), Q_ARG(int, i));
        if (series && series->isVisible())
            shown << qobject_cast<QXYSeries*>(series);
    }
    QCOMPARE(shown.size(), 1);
    QXYSeries* line = shown.first();
    QVERIFY(line);
    QCOMPARE(line->objectName(), QStringLiteral("cardioSeries"));
    QVERIFY(line->useOpenGL());
    QCOMPARE(line->attachedAxes().size(), 2);
    QAbstractAxis* yAxis = nullptr;
    for (QAbstractAxis* axis : line->attachedAxes()) {
        if (axis->orientation() == Qt::Vertical)
            yAxis = axis;
        else
            QCOMPARE(axis, qvariant_cast<QAbstractAxis*>(chart->property("xAxisSample")));
    }
    QVERIFY(yAxis);
    QCOMPARE(yAxis->titleText(), QStringLiteral("Signal [mV]"));
    QCOMPARE(yAxis->labelsFont().pixelSize(), 12);

    // Registered under the fixed serial and the plot's track, with nothing stored to fill it.
    const QVariantList entries = page->property("xySeriesData").toList();
    QCOMPARE(entries.size(), 1);
    const QVariantMap entry = entries.first().toMap();
    QCOMPARE(entry.value(QStringLiteral("deviceSerial")).toString(), QStringLiteral("456"));
    QCOMPARE(entry.value(QStringLiteral("trackId")).toInt(), 2305);
    QCOMPARE(line->count(), 0);
    gui.screenshot(QStringLiteral("cardio"));

    loader->setProperty("active", false);
    QTRY_COMPARE(page->property("xySeriesData").toList().size(), 0);
    QVERIFY2(gui.problems().isEmpty(), qPrintable(gui.problems().join(QLatin1Char('\n'))));
}

QTEST_MAIN(tst_GuiCardioPlotter)
#include "tst_gui_cardioplotter.moc"
