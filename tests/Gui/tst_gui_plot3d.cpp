/*
 * Drives the program's plot page through GuiHarness on a temporary session. Each test writes one
 * sensor's measurement from the generator functions scalarAt and quaternionAt, has the measurement
 * controller scan and hand it over, loads the PlotHost window, adds one plot through the chooser
 * and moves the page's centre sample. Expected values come from the generators and from reading
 * the stored samples back, so a wrong read of the store fails as well as a wrong view. init gives
 * every test a fresh harness and cleanup drops it, so page and measurement are valid only from
 * startPage until cleanup. Every test ends by requiring that the harness logged no problems beyond
 * the messages it was told to allow.
 */
#include "CorvenHelper.h"
#include "Controller/MeasurementController.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/PlotterBackend.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackList.h"
#include "Datalayer/VideoMapping.h"
#include "GuiHarness.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlListReference>
#include <QQuaternion>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVector3D>
#include <QtDataVisualization/QScatter3DSeries>
#include <QtDataVisualization/QScatterDataProxy>
#include <QtTest>

#include <cmath>
#include <memory>

using namespace QtDataVisualization;

namespace {
// The harness creates this QML file as the test window; its directory is fixed at build time by
// CORVEN_TEST_SOURCE_DIR.
const QUrl kHost = QUrl::fromLocalFile(QStringLiteral(CORVEN_TEST_SOURCE_DIR "/Gui/qml/PlotHost.qml"));
// The same id is used to write the files, to scan them and to look the measurement up; init allows
// the missing plot settings message for this id and serial.
constexpr quint64 kMeasurementId = 0x5e;
constexpr quint64 kSerial = 0xabc;
// kSerial written as lower-case hex; the page and getVectorSampleQML take the device in this text
// form.
const QString kSerialText = QStringLiteral("abc");
// Every track runs to sample 5000; the quaternion tracks stop at 4000.
constexpr quint32 kLastSample = 5000;
// addQuaternionTrack uses an inclusive bound, so the quaternion tracks hold samples 0 to 4000,
// which is 4001 samples.
constexpr quint32 kLastQuaternion = 4000;
// The magnetometer tracks are short: the scatter shows whole tracks.
constexpr quint32 kMagSamples = 300;
// Samples per second: 1000 ms of video is 100 samples in the video test's conversions.
constexpr int kRate = 100;
const QDateTime kStart(QDate(2026, 3, 1), QTime(10, 0, 0), Qt::UTC);

// A rotation that changes its axis and angle along the track; the identity at sample 0.
QQuaternion quaternionAt(quint32 n, float speed)
{
    // The axis drifts slowly with n, so both axis and angle change from sample to sample; the
    // angle is speed·n in degrees, so at n = 1234 with speed 0.09 it is about 111 degrees, and at
    // n = 0 it is zero whatever the axis.
    const QVector3D axis = QVector3D(std::sin(n / 700.0f), 1.0f, std::cos(n / 300.0f)).normalized();
    return QQuaternion::fromAxisAndAngle(axis, speed * float(n));
}

// Each track index has its own offset and phase: at n = 0 index 0 gives 1 + 0 + sin 0 = 1 and
// index 2 gives 2 + sin 2 ≈ 2.909.
double scalarAt(int track, quint32 n)
{
    return 1.0 + track * 0.5 + std::sin(n / 50.0 + track);
}

// Joins the harness's problems one per line, for use in failure messages.
QString problemsText(const GuiHarness& gui)
{
    return gui.problems().join(QLatin1Char('\n'));
}

// Invokes a QML function that takes and returns QVariant. At most four arguments are passed and
// any further ones are dropped; unused slots stay empty QGenericArguments. A failed call only
// warns and returns an invalid QVariant, so the caller's later checks are what fail.
QVariant call(QObject* object, const char* function, const QVariantList& args = {})
{
    QVariant result;
    QGenericArgument a[4];
    for (int i = 0; i < args.size() && i < 4; ++i)
        a[i] = Q_ARG(QVariant, args.at(i));
    if (!QMetaObject::invokeMethod(object, function, Q_RETURN_ARG(QVariant, result), a[0], a[1], a[2], a[3]))
        qWarning("cannot call %s", function);
    return result;
}

bool addScalarTrack(Measurement& m, Track::TrackIDs id, int index, quint32 samples)
{
    // A null track aborts the whole write, and writeMeasurement then returns false.
    Track* track = m.AddTrackFromID(kSerial, quint16(id), 0);
    if (!track)
        return false;
    // Writes samples 0 to samples − 1, so passing kLastSample + 1 makes the track end at sample
    // 5000.
    for (quint32 n = 0; n < samples; ++n)
        track->addScalarSample(n, scalarAt(index, n));
    return true;
}

bool addQuaternionTrack(Measurement& m, Track::TrackIDs id, float speed)
{
    Track* track = m.AddTrackFromID(kSerial, quint16(id), 0);
    if (!track)
        return false;
    for (quint32 n = 0; n <= kLastQuaternion; ++n) {
        const QQuaternion q = quaternionAt(n, speed);
        // Stored scalar first and then x, y, z; the tests rebuild a QQuaternion from the stored
        // list in the same order.
        track->AddVectorSample(n, QList<double>{q.scalar(), q.x(), q.y(), q.z()});
    }
    return true;
}

// One sensor's measurement, written through the real measurement and track classes: raw
// accelerometer and gyroscope, earth-referenced acceleration, two quaternion tracks and a
// short magnetometer recording with its compensated tracks (so no processing is queued).
bool writeMeasurement(const QUrl& video)
{
    // This object only writes the files. The tests work on the controller's measurement, which
    // startPage looks up by the same id after the scan.
    Measurement m(nullptr, kMeasurementId);
    m.setLabel(QStringLiteral("3D run"));
    m.setStartTime(kStart);
    m.setSamplingRate(kRate);
    m.setMeasurementType(CorvenHelper::MERKA);
    m.addDeviceToMeasurement(kSerial);
    // The nine full-length tracks get generator indices 0 to 8 in this order: raw accelerometer
    // 0–2, gyroscope 3–5, earth-referenced 6–8. The cross test's generated(0) and generated(6)
    // rely on this numbering.
    const QList<Track::TrackIDs> full{Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW,
                                      Track::MPU9250_GYR_X_RAW, Track::MPU9250_GYR_Y_RAW, Track::MPU9250_GYR_Z_RAW,
                                      Track::ACC_X_EARTH_REF,   Track::ACC_Y_EARTH_REF,   Track::ACC_Z_EARTH_REF};
    for (int i = 0; i < full.size(); ++i) {
        if (!addScalarTrack(m, full.at(i), i, kLastSample + 1))
            return false;
    }
    const QList<Track::TrackIDs> mag{Track::MPU9250_MAG_X_RAW, Track::MPU9250_MAG_Y_RAW, Track::MPU9250_MAG_Z_RAW,
                                     Track::MAG_X_COMP,        Track::MAG_Y_COMP,        Track::MAG_Z_COMP};
    for (int i = 0; i < mag.size(); ++i) {
        // Indices 20 to 25 keep the magnetometer values apart from the others: raw X, Y, Z get
        // 20–22 and compensated X, Y, Z get 23–25, matching expectedOf(20) and expectedOf(23) in
        // the scatter test.
        if (!addScalarTrack(m, mag.at(i), 20 + i, kMagSamples))
            return false;
    }
    // Different speeds make the two orientation tracks differ; the Madgwick checks compare against
    // quaternionAt(n, 0.09f).
    if (!addQuaternionTrack(m, Track::DSP_QUAT_MADGWICK, 0.09f) || !addQuaternionTrack(m, Track::MPU9250_FUS_Q_DMP, 0.05f))
        return false;
    // The default, invalid URL stores no video mapping, which videoWithoutMappingSaysSo depends
    // on.
    if (video.isValid())
        m.addVideoMapping(video);
    // The measurement is saved first, then the device's track list, and then the samples are
    // unloaded, so the page has to read them back from disk.
    if (!m.saveToDiskImmediate())
        return false;
    m.saveSingleTrackList(kSerial);
    m.unloadAllData();
    return true;
}

QList<QQuickItem*> itemsNamed(QQuickItem* root, const QString& objectName)
{
    QList<QQuickItem*> found;
    for (QQuickItem* child : root->childItems()) {
        if (child->objectName() == objectName)
            found << child;
        found << itemsNamed(child, objectName);
    }
    return found;
}

// Same rotation (q and -q turn alike), to single precision.
bool sameRotation(const QQuaternion& a, const QQuaternion& b)
{
    return std::abs(std::abs(QQuaternion::dotProduct(a.normalized(), b.normalized())) - 1.0f) < 1e-5f;
}

QString quaternionText(const QQuaternion& q)
{
    return QStringLiteral("(%1, %2, %3, %4)").arg(q.scalar()).arg(q.x()).arg(q.y()).arg(q.z());
}

// How many pixels of the item's area differ between two grabs of its window.
int changedPixels(const QImage& a, const QImage& b, const QRect& area)
{
    // Only every second row and column is checked, about a quarter of the pixels, so a threshold
    // counts sampled points rather than all changed pixels.
    int changed = 0;
    for (int y = area.top(); y <= area.bottom(); y += 2) {
        for (int x = area.left(); x <= area.right(); x += 2) {
            if (a.pixel(x, y) != b.pixel(x, y))
                ++changed;
        }
    }
    return changed;
}

QRect areaOf(QQuickItem* item)
{
    // Maps the item's own rectangle into window coordinates and rounds it outward to whole pixels,
    // so it can index images from grabWindow.
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toAlignedRect();
}
} // namespace

// The 3D, scatter and video plots on the plot page in the real program, on a temporary
// session with a measurement written through the track classes: each view shows the stored
// samples at the page's position.
class tst_GuiPlot3d : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void orientationFollowsQuaternionTrack_data();
    void orientationFollowsQuaternionTrack();
    void orientationSceneIsDrawn();
    void earthReferencedCrossesShowTheSample();
    void orientationProjectionShowsTheHeading();
    void scatterShowsMagnetometerSamples();
    void videoOpensOnlyWhenAskedAndFollowsTheData();
    void videoWithoutMappingSaysSo();

private:
    // Returns false at the first step that fails; the callers report gui->failure() and the
    // problems list.
    bool startPage(const QUrl& video = QUrl());
    // Returns the new plot's frame item, or null if any step of the chooser flow fails.
    QQuickItem* addPlot(PlotterBackend::AvailablePlotters kind);
    // Sets the centre through the page's own QML function; centre() reads the resulting property
    // back.
    void moveTo(int sampleNumber) { call(page, "setCenterSampleNumber", {sampleNumber, true}); }
    QList<double> storedVector(Track::TrackIDs id, quint32 n);
    int centre() const { return page->property("centerSampleNumber").toInt(); }

    // Made in init and destroyed in cleanup, so each test, and each data row, runs a new program.
    std::unique_ptr<GuiHarness> gui;
    // The plotterController object found by startPage; it is null outside a started test.
    QObject* page = nullptr;
    // The controller's measurement on host, not the local one writeMeasurement builds.
    Measurement* measurement = nullptr;
    // A member of the test object, so the directory lasts for the whole run rather than for one
    // test.
    QTemporaryDir videoDir;
};

void tst_GuiPlot3d::init()
{
    gui = std::make_unique<GuiHarness>();
    gui->setSetting("Gui/GuiShowWelcomeScreen", false);
    // Setting PLOT_QML_LOG in the environment turns on QML, JavaScript and default debug output
    // through the logging filter.
    if (qEnvironmentVariableIsSet("PLOT_QML_LOG"))
        gui->setSetting("Logging/LoggingFilter", QStringLiteral("*.debug=false\nqml.debug=true\njs.debug=true\ndefault.debug=true"));
    // A measurement opened for the first time has no saved plot set yet.
    gui->allow(QStringLiteral("Couldn't open save file. \"5ePlotterSettingsabc\""));
}

void tst_GuiPlot3d::cleanup()
{
    // Both pointers refer to objects reached through the harness, so they are cleared together
    // with it.
    page = nullptr;
    measurement = nullptr;
    gui.reset();
}

bool tst_GuiPlot3d::startPage(const QUrl& video)
{
    // The program starts before the files are written; either failure ends setup.
    if (!gui->start(CorvenHelper::MERKA) || !writeMeasurement(video))
        return false;
    auto* controller = qobject_cast<MeasurementController*>(
        gui->engine()->rootContext()->contextProperty(QStringLiteral("measurementController")).value<QObject*>());
    if (!controller)
        return false;
    // The lookup on the next line depends on this scan of the id that was just written.
    controller->scanMeasurement(kMeasurementId);
    measurement = controller->getMeasurementOnHostById(kMeasurementId);
    if (!measurement)
        return false;
    auto* window = qobject_cast<QQuickWindow*>(gui->create(kHost));
    if (!window || !QTest::qWaitForWindowExposed(window, 20000))
        return false;
    page = gui->object(QStringLiteral("plotterController"));
    if (!page)
        return false;
    // The spy is made before startSetupPlotter, so a load signalled during that call is still
    // caught; if it already fired there is no wait.
    QSignalSpy loaded(measurement, &Measurement::loadedMeasurementDataFromDisk);
    call(page, "startSetupPlotter", {QVariant::fromValue<QObject*>(measurement), kSerialText});
    if (loaded.isEmpty() && !loaded.wait(20000))
        return false;
    // Sets the page's range to the full tracks, samples 0 to 5000.
    call(page, "setMinMaxSampleNumber", {0, int(kLastSample)});
    return true;
}

QQuickItem* tst_GuiPlot3d::addPlot(PlotterBackend::AvailablePlotters kind)
{
    // With no saved plots the page opens the chooser; the operator clicks the kind's card.
    QObject* chooser = gui->object(QStringLiteral("plotterChooser"));
    if (!chooser)
        return nullptr;
    // Opens the chooser only if it is not already open, then waits until it reports opened.
    if (!chooser->property("opened").toBool())
        QMetaObject::invokeMethod(chooser, "open");
    if (!QTest::qWaitFor([chooser] { return chooser->property("opened").toBool(); }, 10000))
        return nullptr;
    // Counting the plotters before and after makes sure the click added exactly one.
    const int before = page->property("plotters").toList().size();
    // Card objectNames are chooserCard_ followed by the plotter kind's integer value.
    if (!gui->click(QStringLiteral("chooserCard_") + QString::number(int(kind))))
        return nullptr;
    QMetaObject::invokeMethod(chooser, "close");
    if (!QTest::qWaitFor([chooser] { return !chooser->property("visible").toBool(); }, 10000))
        return nullptr;
    const QVariantList plots = page->property("plotters").toList();
    if (plots.size() != before + 1)
        return nullptr;
    // Each plotters entry is a map, and its plotterObj is the frame item the tests inspect.
    return qvariant_cast<QQuickItem*>(plots.last().toMap().value(QStringLiteral("plotterObj")));
}

QList<double> tst_GuiPlot3d::storedVector(Track::TrackIDs id, quint32 n)
{
    // Reads back from the controller's measurement, so the check covers what the program loaded
    // from disk.
    return measurement->getVectorSampleQML(kSerialText, quint16(id), n);
}

void tst_GuiPlot3d::orientationFollowsQuaternionTrack_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("shown");

    // position is where the page is moved and shown is the sample the frame reports; they differ
    // only past the quaternion track's end.
    QTest::newRow("identity at sample 0") << 0 << 0;
    QTest::newRow("sample 1234") << 1234 << 1234;
    QTest::newRow("sample 3999") << 3999 << 3999;
    QTest::newRow("5000 beyond the track's end shows its last sample 4000") << 5000 << int(kLastQuaternion);
}

void tst_GuiPlot3d::orientationFollowsQuaternionTrack()
{
    QFETCH(int, position);
    QFETCH(int, shown);
    QVERIFY2(startPage(), qPrintable(gui->failure() + problemsText(*gui)));
    QQuickItem* frame = addPlot(PlotterBackend::KOrientationDSPMadgwick);
    QVERIFY2(frame, qPrintable(problemsText(*gui)));
    QCOMPARE(frame->property("title").toString(), QStringLiteral("Orientation Madgwick for device ")
             + frame->property("deviceLabel").toString());

    moveTo(position);
    // The frame updates asynchronously, so the check retries until the reported sample matches.
    QTRY_COMPARE(frame->property("shownSampleNumber").toInt(), shown);
    const QList<double> stored = storedVector(Track::DSP_QUAT_MADGWICK, quint32(shown));
    QCOMPARE(stored.size(), 4);
    // Rebuilt scalar first, in the order addQuaternionTrack stored it.
    const QQuaternion expected(float(stored.at(0)), float(stored.at(1)), float(stored.at(2)), float(stored.at(3)));
    // The generated track itself, so a wrong read of the store shows too.
    QVERIFY(sameRotation(expected, quaternionAt(quint32(shown), 0.09f)));

    // The rotation the scene's model transform holds.
    QObject* scene = qvariant_cast<QObject*>(frame->property("plotter"));
    QVERIFY(scene);
    QObject* root = qvariant_cast<QObject*>(scene->property("entity"));
    QVERIFY(root);
    QObject* transform = root->findChild<QObject*>(QStringLiteral("sensorModelTransform"));
    QVERIFY(transform);
    const QQuaternion turned = transform->property("rotation").value<QQuaternion>();
    QVERIFY2(sameRotation(turned, expected), qPrintable(quaternionText(turned) + " against " + quaternionText(expected)));

    // toEulerAngles gives pitch about x, yaw about y and roll about z, in degrees; the frame's
    // properties must match these.
    const QVector3D euler = expected.toEulerAngles();
    QCOMPARE(frame->property("pitch").toFloat(), euler.x());
    QCOMPARE(frame->property("yaw").toFloat(), euler.y());
    QCOMPARE(frame->property("roll").toFloat(), euler.z());
    QStringList texts;
    // Text meshes are picked out as objects that have both a depth property and a valid text.
    // After sorting, the labels come in pitch, roll, yaw order, matching the expected list.
    for (QObject* mesh : root->findChildren<QObject*>()) {
        if (mesh->metaObject()->indexOfProperty("depth") >= 0 && mesh->property("text").isValid())
            texts << mesh->property("text").toString();
    }
    texts.sort();
    QCOMPARE(texts, (QStringList{QStringLiteral("pitch ") + QString::number(euler.x(), 'f', 2),
                                 QStringLiteral("roll ") + QString::number(euler.z(), 'f', 2),
                                 QStringLiteral("yaw ") + QString::number(euler.y(), 'f', 2)}));
    // At sample 0 the rotation is the identity, so all the angles are zero and the model transform
    // is exactly the identity.
    if (position == 0) {
        QCOMPARE(texts.first(), QStringLiteral("pitch 0.00"));
        QVERIFY(turned.isIdentity());
    }
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiPlot3d::orientationSceneIsDrawn()
{
    QVERIFY2(startPage(), qPrintable(gui->failure() + problemsText(*gui)));
    QQuickItem* frame = addPlot(PlotterBackend::KorientationCorvent6axis);
    QVERIFY2(frame, qPrintable(problemsText(*gui)));
    // Only the first 32 characters are compared, which leaves out the device label.
    QCOMPARE(frame->property("title").toString().left(32), QStringLiteral("Orientation (DMP) 6-axis for dev"));
    auto* scene = qvariant_cast<QQuickItem*>(frame->property("plotter"));
    QVERIFY(scene);
    QQuickWindow* window = scene->window();
    moveTo(0);
    QTRY_COMPARE(frame->property("shownSampleNumber").toInt(), 0);
    // Lets pending events run once before the reference picture is grabbed.
    QTest::qWait(0);
    const QImage level = window->grabWindow();
    moveTo(2000);
    QTRY_COMPARE(frame->property("shownSampleNumber").toInt(), 2000);
    const QList<double> stored = storedVector(Track::MPU9250_FUS_Q_DMP, 2000);
    QCOMPARE(stored.size(), 4);
    // This plot follows the DMP track, not the Madgwick one.
    QVERIFY(sameRotation(frame->property("orientation").value<QQuaternion>(),
                         QQuaternion(float(stored.at(0)), float(stored.at(1)), float(stored.at(2)), float(stored.at(3)))));
    // Software GL draws the scene: the turned model changes the picture.
    const QRect area = areaOf(scene);
    // More than 50 of the sampled pixels in the scene's area must change; the retry allows for
    // frames that are not yet rendered.
    QTRY_VERIFY_WITH_TIMEOUT(changedPixels(level, window->grabWindow(), area) > 50, 10000);
    gui->screenshot(QStringLiteral("orientation"));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiPlot3d::earthReferencedCrossesShowTheSample()
{
    QVERIFY2(startPage(), qPrintable(gui->failure() + problemsText(*gui)));
    QQuickItem* frame = addPlot(PlotterBackend::KaccXYZrotationEarthReference);
    QVERIFY2(frame, qPrintable(problemsText(*gui)));
    QCOMPARE(frame->property("title").toString(), QStringLiteral("Accelerometer earth referenced"));
    QObject* crossScene = qvariant_cast<QObject*>(frame->property("crossScene"));
    QVERIFY(crossScene);
    const QVariantList crosses = crossScene->property("crosses").toList();
    // Exactly two crosses: index 0 is the sensor cross and index 1 is the earth cross.
    QCOMPARE(crosses.size(), 2);
    QObject* sensor = qvariant_cast<QObject*>(crosses.at(0));
    QObject* earth = qvariant_cast<QObject*>(crosses.at(1));
    QVERIFY(sensor && earth);
    QCOMPARE(sensor->property("translation").value<QVector3D>(), QVector3D(50, 0, 0));
    QCOMPARE(earth->property("translation").value<QVector3D>(), QVector3D(100, 0, 0));
    QCOMPARE(sensor->property("valueScale").toDouble(), 5.0);

    // 2222 lies inside both the full tracks and the quaternion tracks, which end at 4000.
    const quint32 n = 2222;
    moveTo(int(n));
    // Sensor cross: raw acceleration (tracks 0 to 2 of the generator), turned by the quaternion;
    // the lengths pass through a single-precision vector.
    auto lengthsOf = [](QObject* cross) {
        return QVector3D(cross->property("xLength").toFloat(), cross->property("yLength").toFloat(),
                         cross->property("zLength").toFloat());
    };
    auto generated = [n](int firstTrack) {
        return QVector3D(float(scalarAt(firstTrack, n)), float(scalarAt(firstTrack + 1, n)),
                         float(scalarAt(firstTrack + 2, n)));
    };
    // The tolerance of 1e-5 on the difference vector's length allows for the float conversion of
    // the stored doubles.
    QTRY_VERIFY((lengthsOf(sensor) - generated(0)).length() < 1e-5f);
    // The sensor cross turns with the Madgwick quaternion at speed 0.09, not with the DMP one.
    QVERIFY(sameRotation(sensor->property("rotation").value<QQuaternion>(), quaternionAt(n, 0.09f)));
    // Earth cross: earth-referenced acceleration (tracks 6 to 8), not turned.
    QVERIFY((lengthsOf(earth) - generated(6)).length() < 1e-5f);
    QVERIFY(earth->property("rotation").value<QQuaternion>().isIdentity());
    gui->screenshot(QStringLiteral("crosses"));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiPlot3d::orientationProjectionShowsTheHeading()
{
    QVERIFY2(startPage(), qPrintable(gui->failure() + problemsText(*gui)));
    QQuickItem* frame = addPlot(PlotterBackend::KOrientationProjection);
    QVERIFY2(frame, qPrintable(problemsText(*gui)));
    // Both samples lie below 4000, so the DMP track holds them.
    for (quint32 n : {quint32(1500), quint32(3700)}) {
        moveTo(int(n));
        const QList<double> q = storedVector(Track::MPU9250_FUS_Q_DMP, n);
        QCOMPARE(q.size(), 4);
        // Expected heading: rotate (10, 0, 0), drop y and rescale to length 10. For example, a
        // rotated (6, 8, 0) becomes (6, 0, 0) and then (10, 0, 0).
        QVector3D x = QQuaternion(float(q.at(0)), float(q.at(1)), float(q.at(2)), float(q.at(3))).rotatedVector({10, 0, 0});
        x.setY(0);
        const QVector3D expected = x.normalized() * 10;
        QTRY_VERIFY2((frame->property("heading").value<QVector3D>() - expected).length() < 1e-4f,
                     qPrintable(QString::number(n)));
    }
    gui->screenshot(QStringLiteral("projection"));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiPlot3d::scatterShowsMagnetometerSamples()
{
    QVERIFY2(startPage(), qPrintable(gui->failure() + problemsText(*gui)));
    QQuickItem* frame = addPlot(PlotterBackend::KxyzMagScatter3D);
    QVERIFY2(frame, qPrintable(problemsText(*gui)));
    auto* raw = qvariant_cast<QScatter3DSeries*>(frame->property("rawSeries"));
    auto* calibrated = qvariant_cast<QScatter3DSeries*>(frame->property("calibratedSeries"));
    QVERIFY(raw && calibrated);
    // 150 is inside the 300-sample magnetometer tracks.
    moveTo(150);

    auto pointsOf = [](QScatter3DSeries* series) {
        QVector<QVector3D> points;
        // A series without a proxy yields an empty list, so the retrying compare keeps waiting.
        const QScatterDataArray* array = series->dataProxy() ? series->dataProxy()->array() : nullptr;
        for (int i = 0; array && i < array->size(); ++i)
            points << array->at(i).position();
        return points;
    };
    auto expectedOf = [](int firstTrack) {
        QVector<QVector3D> points;
        for (quint32 n = 0; n < kMagSamples; ++n)
            points << QVector3D(float(scalarAt(firstTrack, n)), float(scalarAt(firstTrack + 1, n)),
                                float(scalarAt(firstTrack + 2, n)));
        return points;
    };
    // The raw series must hold tracks 20–22 and the calibrated series tracks 23–25, every sample
    // in order.
    QTRY_COMPARE_WITH_TIMEOUT(pointsOf(raw), expectedOf(20), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(pointsOf(calibrated), expectedOf(23), 20000);
    QCOMPARE(raw->baseColor(), QColor("blue"));
    QCOMPARE(calibrated->baseColor(), QColor("green"));

    // Clearing "Raw" takes the blue points from the graph; ticking it brings them back.
    QObject* graph = qvariant_cast<QObject*>(frame->property("plotter"));
    QVERIFY(graph);
    auto graphHas = [graph](QScatter3DSeries* series) {
        // seriesList is a QML list property, so it is read through QQmlListReference.
        QQmlListReference list(graph, "seriesList");
        for (int i = 0; i < list.count(); ++i) {
            if (list.at(i) == series)
                return true;
        }
        return false;
    };
    QVERIFY(graphHas(raw));
    gui->screenshot(QStringLiteral("scatter"));
    QVERIFY(gui->click(QStringLiteral("scatterRawBox")));
    QTRY_VERIFY(!graphHas(raw));
    QVERIFY(graphHas(calibrated));
    QVERIFY(gui->click(QStringLiteral("scatterRawBox")));
    QTRY_VERIFY(graphHas(raw));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiPlot3d::videoOpensOnlyWhenAskedAndFollowsTheData()
{
    // A 20 s clip of 160 × 120 test frames at 10 frames per second, every frame a key frame.
    const QString gst = QStandardPaths::findExecutable(QStringLiteral("gst-launch-1.0"));
    // Without the GStreamer tool no clip can be made, and the test is skipped rather than failed.
    if (gst.isEmpty())
        QSKIP("gst-launch-1.0 is not installed (gstreamer1.0-tools)");
    QVERIFY(videoDir.isValid());
    const QString clip = videoDir.filePath(QStringLiteral("clip.avi"));
    QProcess make;
    // 200 buffers at 10 frames per second give the 20 s clip; the ball pattern puts bright pixels
    // on a black background.
    make.start(gst, {QStringLiteral("-q"), QStringLiteral("videotestsrc"), QStringLiteral("num-buffers=200"),
                     QStringLiteral("pattern=ball"), QStringLiteral("!"),
                     QStringLiteral("video/x-raw,width=160,height=120,framerate=10/1"), QStringLiteral("!"),
                     QStringLiteral("jpegenc"), QStringLiteral("!"), QStringLiteral("avimux"), QStringLiteral("!"),
                     QStringLiteral("filesink"), QStringLiteral("location=") + clip});
    QVERIFY(make.waitForFinished(60000));
    QCOMPARE(make.exitCode(), 0);
    // A size above 1000 bytes rules out an empty or header-only file.
    QVERIFY(QFileInfo(clip).size() > 1000);

    // The media player looks for a sound server; the test machine has none.
    gui->allow(QStringLiteral("Warning: \"Failed to connect: Connection refused\""));
    QVERIFY2(startPage(QUrl::fromLocalFile(clip)), qPrintable(gui->failure() + problemsText(*gui)));
    VideoMapping* mapping = measurement->getVideoMapping(0);
    QVERIFY(mapping);
    // Set before the plot is added, so the frame starts with this offset. From here on, video ms =
    // sample × 1000 / kRate + offset.
    mapping->setOffset(2000);
    QQuickItem* frame = addPlot(PlotterBackend::KVideoPlotter);
    QVERIFY2(frame, qPrintable(problemsText(*gui)));
    QObject* player = qvariant_cast<QObject*>(frame->property("plotter"));
    QVERIFY(player);
    QCOMPARE(frame->property("offsetMs").toInt(), 2000);

    // The stored mapping is shown, not opened: the operator opens it.
    QCoreApplication::processEvents();
    QVERIFY(player->property("source").toUrl().isEmpty());
    QVERIFY(!frame->property("playerReady").toBool());
    QVERIFY(gui->item(QStringLiteral("videoStatus")));
    QCOMPARE(gui->item(QStringLiteral("videoFileLabel"))->property("text").toString(), QStringLiteral("clip.avi"));
    // Moving the data before then keeps the stored offset.
    moveTo(500);
    QCOMPARE(frame->property("offsetMs").toInt(), 2000);
    QVERIFY(gui->click(QStringLiteral("videoOpenButton")));
    QTRY_VERIFY_WITH_TIMEOUT(frame->property("playerReady").toBool(), 20000);
    QCOMPARE(player->property("source").toUrl(), QUrl::fromLocalFile(clip));
    // The reported duration must reach at least 19000 ms of the 20 s clip.
    QTRY_VERIFY_WITH_TIMEOUT(player->property("duration").toLongLong() >= 19000, 10000);

    // Data to 10 s: the video goes to 12 s.
    moveTo(10 * kRate);
    QTRY_VERIFY2_WITH_TIMEOUT(std::abs(player->property("position").toLongLong() - 12000) <= 100,
                              qPrintable(QString::number(player->property("position").toLongLong())), 10000);
    // Video to 15 s: the data go to 13 s.
    QMetaObject::invokeMethod(player, "seek", Q_ARG(int, 15000));
    QTRY_VERIFY2_WITH_TIMEOUT(std::abs(centre() - 13 * kRate) <= 10, qPrintable(QString::number(centre())), 10000);

    // Playing: the data follow the video at the offset.
    QVERIFY(gui->click(QStringLiteral("videoPicture")));
    QTRY_VERIFY_WITH_TIMEOUT(player->property("position").toLongLong() > 16500, 20000);
    QVERIFY(gui->click(QStringLiteral("videoPicture")));
    QTRY_COMPARE(player->property("playbackState").toInt(), 2); // paused
    const qint64 at = player->property("position").toLongLong();
    // Positions are announced every 100 ms: the data may lag by one announcement.
    QTRY_VERIFY2(std::abs(centre() - int((at - 2000) * kRate / 1000)) <= kRate / 10,
                 qPrintable(QStringLiteral("%1 at %2 ms").arg(centre()).arg(at)));
    gui->screenshot(QStringLiteral("video"));
    QQuickItem* output = gui->item(QStringLiteral("videoOutput"));
    QVERIFY(output);
    // The test pattern shows (the background is black).
    const QImage picture = output->window()->grabWindow().copy(areaOf(output));
    int lit = 0;
    // Every fourth pixel in each direction is tested; a grey level above 60 counts as lit, and
    // more than 20 lit samples must appear.
    for (int y = 0; y < picture.height(); y += 4)
        for (int x = 0; x < picture.width(); x += 4)
            lit += qGray(picture.pixel(x, y)) > 60 ? 1 : 0;
    QVERIFY2(lit > 20, qPrintable(QString::number(lit)));

    // Moving the video by +100 ms moves the offset with it, so the data stay at the video's
    // position less the new offset; "Save" stores the offset.
    QVERIFY(gui->click(QStringLiteral("videoMoveVideo_100")));
    QTRY_COMPARE(frame->property("offsetMs").toInt(), 2100);
    QTRY_VERIFY2(std::abs(player->property("position").toLongLong() - (at + 100)) <= 100,
                 qPrintable(QString::number(player->property("position").toLongLong())));
    QTRY_VERIFY2(std::abs(centre() - int((player->property("position").toLongLong() - 2100) * kRate / 1000)) <= 1,
                 qPrintable(QString::number(centre())));
    QVERIFY(gui->click(QStringLiteral("videoSaveButton")));
    // Saving writes the new offset into the mapping object the test holds.
    QCOMPARE(mapping->getOffset(), 2100);
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

void tst_GuiPlot3d::videoWithoutMappingSaysSo()
{
    QVERIFY2(startPage(), qPrintable(gui->failure() + problemsText(*gui)));
    QQuickItem* frame = addPlot(PlotterBackend::KVideoPlotter);
    QVERIFY2(frame, qPrintable(problemsText(*gui)));
    // Without a stored mapping, the status text reports that no video is available and the open
    // button stays hidden.
    QCOMPARE(gui->item(QStringLiteral("videoStatus"))->property("text").toString(),
             QStringLiteral("no video available / video error"));
    QVERIFY(!gui->item(QStringLiteral("videoOpenButton"))->isVisible());
    moveTo(1000);
    // Clicking the picture must not make the player ready when there is no video.
    QVERIFY(gui->click(QStringLiteral("videoPicture")));
    QVERIFY(!frame->property("playerReady").toBool());
    gui->screenshot(QStringLiteral("novideo"));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

QTEST_MAIN(tst_GuiPlot3d)
#include "tst_gui_plot3d.moc"
