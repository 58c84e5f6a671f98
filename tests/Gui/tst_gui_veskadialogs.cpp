/*
 * Drives the activity edition's sports-session, processing and export dialogs inside the running
 * QML engine through GuiHarness, and checks both what the widgets show and what reaches the
 * measurement and the disk. Each test starts the host window, saves a measurement with three kits
 * and has the measurement controller read it back, so the dialogs and the helpers below work on
 * the same object. Processing runs are held at a logged step by a LogGate, so the open dialog can
 * be looked at or aborted, and are then released. Lessons are read both from the loaded
 * measurement and from a fresh read of the disk, which shows when each edit is written. Every test
 * ends by asserting that the harness recorded no problems beyond the log lines allowed in
 * storeMeasurement.
 */
#include "ActivityKitTesting.h"
#include "Controller/MeasurementController.h"
#include "Corven.h"
#include "CorvenHelper.h"
#include "Datalayer/KitModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/VeskaKit.h"
#include "GuiHarness.h"
#include "LogGate.h"

#include <QDir>
#include <QDirIterator>
#include <QLoggingCategory>
#include <QMutex>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSemaphore>
#include <QtTest>

#include <memory>

using namespace ActivityKitTesting;

namespace {
// QML file that startHost loads as the host window; it is resolved against the test source
// directory, so the tests read it from the source tree.
const QUrl kHost = QUrl::fromLocalFile(QStringLiteral(CORVEN_TEST_SOURCE_DIR "/Gui/qml/VeskaDialogsHost.qml"));
constexpr quint64 kMeasurementId = 0x7e5a;
// Two subjects, each with a hip and a backpack sensor.
constexpr quint64 kKitA = 0x51;
// Kits B and C below get their own hip and backpack sensor ids; kit A uses kHip and kBackpack,
// which this namespace does not declare.
constexpr quint64 kKitB = 0x52;
constexpr quint64 kHipB = 0x4b1b;
constexpr quint64 kBackpackB = 0x4b1c;
constexpr quint64 kKitC = 0x53;
constexpr quint64 kHipC = 0x4c1b;
constexpr quint64 kBackpackC = 0x4c1c;
const QDateTime kStart(QDate(2026, 3, 2), QTime(8, 0, 0));
// 4 h.
constexpr qint64 kSeconds = 4 * 3600;
// 30 min of the sensors' own counts, steps, belt and pressure.
constexpr int kPoints = 901;
// Last sample of the recording at 64 samples per second: 14400 s * 64 = 921600, the value the
// range slider's second handle holds when nothing was typed.
constexpr quint32 kStopSample = kSeconds * 64;
// Two hours after the 08:00 start: 7200 s * 64 = 460800 samples.
constexpr quint32 kTen = 2 * 3600 * 64;          // 10:00
// 460800 + 45 * 60 * 64 = 460800 + 172800 = 633600, so a 10:00 to 10:45 lesson is stored with
// duration 172800.
constexpr quint32 kTenFortyFive = kTen + 45 * 60 * 64;

// One press and release per character (QTest::keyClicks has no window form in Qt 5).
void typeKeys(QWindow* window, const QString& text)
{
    // Each character is sent on its own, so a field's handlers see every key exactly as a user's
    // typing would produce it.
    for (const QChar c : text) {
        // The key code comes from the upper-case character, since Qt's letter key codes match
        // upper-case code points, while the event text keeps the original case; for digits, ':'
        // and space the code point is already the key code.
        const Qt::Key key = Qt::Key(c.toUpper().unicode());
        QTest::sendKeyEvent(QTest::Press, window, key, QString(c), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, window, key, QString(c), Qt::NoModifier);
    }
}

// Joins the harness's recorded problems one per line so that QVERIFY2 messages list them all.
QString problemsText(const GuiHarness& gui)
{
    return gui.problems().join(QLatin1Char('\n'));
}

// Gives one kit constant input tracks for its hip and backpack sensors, so processing has data to
// work on without any raw acceleration.
void addKitData(Measurement* m, quint64 hip, quint64 backpack)
{
    // The hip's 128-spaced tracks (counts, steps, pressure) each use kPoints values; only the
    // constant differs between them.
    ProcessorTesting::addInputTrack(m, hip, Track::DSP_VESKA_COUNTS_X_TARGET, 0, constant(0, 128, kPoints, 300));
    ProcessorTesting::addInputTrack(m, hip, Track::DSP_VESKA_STEPS_TARGET, 0, constant(0, 128, kPoints, 4));
    // Heart rate and RR use tighter spacing (64 and 32) with 2 * 901 - 1 = 1801 and 4 * 901 = 3604
    // values.
    ProcessorTesting::addInputTrack(m, hip, Track::BLE_HEARTRATE, 0, constant(0, 64, 2 * kPoints - 1, 120));
    ProcessorTesting::addInputTrack(m, hip, Track::BLE_RR_INTERVAL, 0, constant(0, 32, 4 * kPoints, 500));
    ProcessorTesting::addInputTrack(m, hip, Track::MS5637_PRESS, 0, constant(0, 128, kPoints, 900));
    // The backpack gets counts on all three axes with one shared constant.
    for (Track::TrackIDs id :
         {Track::DSP_VESKA_COUNTS_X_TARGET, Track::DSP_VESKA_COUNTS_Y_TARGET, Track::DSP_VESKA_COUNTS_Z_TARGET})
        ProcessorTesting::addInputTrack(m, backpack, id, 0, constant(0, 128, kPoints, 20));
}

} // namespace

// The activity edition's sports-session, processing and export dialogs in the real engine,
// around a stand-in measurement page, on a stored activity measurement with two kits.
class tst_GuiVeskaDialogs : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void processingFollowsARunToTheEnd();
    void processingAbort();
    void dateTimeEntry_data();
    void dateTimeEntry();
    void lessonStoredAtItsSamples();
    void editedLessonMovesAndStaysInHand();
    void cancelBringsBackADeletedLesson();
    void applySendsRemovedKitsBack_data();
    void applySendsRemovedKitsBack();
    void applyAfterAbortProcessesTheMarkedKits();
    void exportWritesTheChosenFiles_data();
    void exportWritesTheChosenFiles();

private:
    // Starts the harness in the VESKA edition and opens the host window; false when either step
    // fails.
    bool startHost();
    // Stores the measurement with its kits on the session, has the program read it from disk
    // and shows it on the stand-in page.
    Measurement* storeMeasurement();
    // Looks up an object by its objectName in the harness; null when none has that name.
    QObject* dialog(const QString& name) { return gui->object(name); }
    // Invokes the dialog's open() and waits until it reports opened.
    bool openDialog(const QString& name);
    // The model the GUI lists the measurement's kits from; storeMeasurement fills it.
    KitModel* kitsInMeasurement() const { return gui->root()->getKitInMeasurementModel(); }
    // Clicks the field, replaces its text by typing.
    bool replaceText(const QString& name, const QString& text);
    // The measurement's lessons as they are held in memory, in stored order.
    QVariantList lessons() const;
    // The lessons as a fresh read of the session folder finds them.
    QVariantList lessonsOnDisk() const;
    // Adds a lesson straight to the loaded measurement, without the dialog.
    void storeLesson(quint32 first, quint32 duration, const QString& title, const QStringList& kitIds);
    // Value of one handle of the sports range slider, in samples.
    qreal handle(const char* which) const;
    // The kit's ATTR_KIT_STATE as an int, or -1 when the measurement has no such kit.
    int kitState(quint64 kitId) const;
    // Processes every kit of the measurement in the back end and waits for the end.
    bool processAll();

    // Rebuilt for each test in init and destroyed in cleanup; host and measurement point into what
    // it runs.
    std::unique_ptr<GuiHarness> gui;
    // The window created from kHost; set by startHost.
    QObject* host = nullptr;
    // The controller's copy of the stored measurement, not the object storeMeasurement saved.
    Measurement* measurement = nullptr;
};

// Runs before each test function and each data row, so every row gets a fresh harness with these
// settings.
void tst_GuiVeskaDialogs::init()
{
    // The processing steps log every value they compute.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    // A new harness per test keeps settings and stored files from leaking between rows.
    gui = std::make_unique<GuiHarness>();
    // Without this the program would first show its welcome screen.
    gui->setSetting("Gui/GuiShowWelcomeScreen", false);
    // The kits stay where the test puts them.
    gui->setSetting("VESKA/AutomaticMode", false);
}

// Order matters: the host first drops its activeMeasurement, then the raw pointers are cleared,
// and only then is the harness and its engine destroyed.
void tst_GuiVeskaDialogs::cleanup()
{
    // host is null when startHost failed before creating the window, or when it was never called.
    if (host)
        host->setProperty("activeMeasurement", QVariant());
    host = nullptr;
    measurement = nullptr;
    gui.reset();
}

// Gives up at the first failing step: starting the program, creating the host, or a host that is
// not a QQuickWindow.
bool tst_GuiVeskaDialogs::startHost()
{
    if (!gui->start(CorvenHelper::VESKA))
        return false;
    host = gui->create(kHost);
    auto* window = qobject_cast<QQuickWindow*>(host);
    // Up to 20 s for the window to be exposed, so later clicks land on a window that is really
    // shown.
    return window && QTest::qWaitForWindowExposed(window, 20000);
}

// Returns nullptr at the first failing step, so QVERIFY(storeMeasurement()) stops the test there.
Measurement* tst_GuiVeskaDialogs::storeMeasurement()
{
    // The kits hold the sensors' own 2-s values only: the steps that would read raw
    // acceleration report their missing input and the run goes on.
    gui->allow(QStringLiteral(" Input tracks of downSample not found, aborting. "));
    // Both allowed lines carry the spaces that surround them in the log text; without these two
    // allows the harness would record them as problems and the final checks would fail.
    gui->allow(QStringLiteral(" Source sample numbers of downSample are empty, aborting. "));
    {
        // The saved object lives only inside this block and is gone before the controller reads
        // the file, so the test sees only what was written to disk.
        std::unique_ptr<Measurement> stored = makeMeasurement(kMeasurementId, kStart, kSeconds);
        // The label holds markup on purpose; processingAbort expects it back as literal text in
        // the stopped label.
        stored->setLabel(QStringLiteral("Camp <b>week</b>"));
        // One shared set of subject attributes for all three kits.
        const QMap<int, QVariant> subject { { VeskaKit::ATTR_WEIGHT, 75 }, { VeskaKit::ATTR_HEIGHT, 178 },
                                            { VeskaKit::ATTR_AGE, 30 }, { VeskaKit::ATTR_GENDER, QStringLiteral("male") } };
        // The first kit's name also holds markup, which the processing and sports dialogs are
        // expected to show as plain text.
        if (!addKit(stored.get(), kKitA, kHip, kBackpack, QStringLiteral("Anna <i>A</i>"), subject)
            || !addKit(stored.get(), kKitB, kHipB, kBackpackB, QStringLiteral("Ben"), subject)
            || !addKit(stored.get(), kKitC, kHipC, kBackpackC, QStringLiteral("Cleo"), subject))
            return nullptr;
        // Every kit gets the same input data, so each of them gives the processing the same amount
        // of work.
        addKitData(stored.get(), kHip, kBackpack);
        addKitData(stored.get(), kHipB, kBackpackB);
        addKitData(stored.get(), kHipC, kBackpackC);
        store(stored.get());
        // The save must succeed at once, because the controller's scan below reads from disk.
        if (!stored->saveToDiskImmediate())
            return nullptr;
    }
    // The controller is reached through the QML root context under the name measurementController.
    auto* controller = qobject_cast<MeasurementController*>(
        gui->engine()->rootContext()->contextProperty(QStringLiteral("measurementController")).value<QObject*>());
    if (!controller)
        return nullptr;
    // Scanning by id makes the controller pick up the folder just written; the lookup that follows
    // returns its own object.
    controller->scanMeasurement(kMeasurementId);
    measurement = controller->getMeasurementOnHostById(kMeasurementId);
    if (!measurement)
        return nullptr;
    // Loads the tracks and annotations; lessons() reads annotations from this object.
    measurement->loadMeasurementDataFromDisk();
    // Without filling this model the dialogs would have no kit rows or boxes to show.
    kitsInMeasurement()->loadKitsForMeasurement(measurement);
    // Handing the measurement to the host is what lets its dialogs act on it.
    host->setProperty("activeMeasurement", QVariant::fromValue<QObject*>(measurement));
    return measurement;
}

// Fails when no object has that name or it has no invokable open(); otherwise waits up to 10 s for
// its opened property.
bool tst_GuiVeskaDialogs::openDialog(const QString& name)
{
    QObject* target = dialog(name);
    if (!target || !QMetaObject::invokeMethod(target, "open"))
        return false;
    return QTest::qWaitFor([target]() { return target->property("opened").toBool(); }, 10000);
}

// Runs a full processing of all three kits through the host's startProcessing and follows the
// dialog from its held, running state to its finished state and its own close.
void tst_GuiVeskaDialogs::processingFollowsARunToTheEnd()
{
    QVERIFY2(startHost(), qPrintable(gui->failure() + problemsText(*gui)));
    QVERIFY(storeMeasurement());
    QObject* processing = dialog(QStringLiteral("dialogVESKAProcessing"));
    QVERIFY(processing);
    // Held at the heart-rate step of the first kit, so the open dialog can be looked at.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\ncv.Progress.debug=true"));
    // Created before the run starts, so the log line cannot pass before the gate is watching for
    // it.
    auto gate = std::make_unique<LogGate>(QStringLiteral(" start hr calculations"));
    QVERIFY(QMetaObject::invokeMethod(host, "startProcessing"));
    // The dialog opens first; the gate is reached later, once the first kit's heart-rate step
    // logs.
    QTRY_VERIFY_WITH_TIMEOUT(processing->property("opened").toBool(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(gate->reached(), 30000);
    // kitsTotal can still update after the gate is reached, hence the retry rather than a plain
    // compare.
    QTRY_COMPARE_WITH_TIMEOUT(processing->property("kitsTotal").toInt(), 3, 10000);
    QCOMPARE(gui->item(QStringLiteral("processingStatusLabel"))->property("text").toString(),
             QStringLiteral("Please wait..."));
    QCOMPARE(gui->item(QStringLiteral("processingButton"))->property("text").toString(), QStringLiteral("Abort"));
    QTRY_VERIFY(gui->item(QStringLiteral("processingKitRow_0")));
    QTRY_VERIFY(gui->item(QStringLiteral("processingTimeLabel")));
    // The clock runs while kits are outstanding.
    QTRY_VERIFY_WITH_TIMEOUT(processing->property("timeProcessing").toInt() >= 1, 10000);
    // Names as the operator typed them, never read as markup.
    const QRegularExpression row(QStringLiteral("^Processing (Anna <i>A</i>|Ben|Cleo)\\.\\.\\.$"));
    QQuickItem* first = gui->item(QStringLiteral("processingKitName_0"));
    // The regex accepts any of the three names, since the test does not fix which kit comes first;
    // the failure message shows the actual text.
    QVERIFY2(row.match(first->property("text").toString()).hasMatch(), qPrintable(first->property("text").toString()));
    QCOMPARE(first->property("textFormat").toInt(), int(Qt::PlainText));
    QVERIFY(gui->item(QStringLiteral("processingKitPercent_0"))->property("text").toString().endsWith('%'));
    gui->screenshot(QStringLiteral("running"));
    // Until this release the run stays held, so every check above sees the running state.
    gate->release();

    // The run ends: the finished state, then the page's timed close.
    QTRY_COMPARE_WITH_TIMEOUT(processing->property("taskProgressLabel").toString(), QStringLiteral("All processings done"),
                              60000);
    // With all three kits done the circle reads 100% and the button turns into a disabled Done.
    QCOMPARE(processing->property("kitsProcessed").toInt(), 3);
    QCOMPARE(gui->item(QStringLiteral("processingValue"))->property("text").toString(), QStringLiteral("100%"));
    QCOMPARE(gui->item(QStringLiteral("processingButton"))->property("text").toString(), QStringLiteral("Done"));
    QVERIFY(!gui->item(QStringLiteral("processingButton"))->isEnabled());
    // Taken before the close, to check that the clock no longer counts once the run has ended.
    const int stoppedAt = processing->property("timeProcessing").toInt();
    gui->screenshot(QStringLiteral("finished"));
    // The dialog closes on a timer; the wait covers that delay.
    QTRY_VERIFY_WITH_TIMEOUT(!processing->property("visible").toBool(), 10000);
    QCOMPARE(processing->property("timeProcessing").toInt(), stoppedAt);
    for (quint64 kitId : {kKitA, kKitB, kKitC}) {
        Kit* kit = measurement->getKit(kitId);
        QVERIFY(kit);
        // A retry, since the state of the last kit can land a moment after the dialog reports
        // done.
        QTRY_COMPARE(kit->getKitAttribute(VeskaKit::ATTR_KIT_STATE).toInt(), int(VeskaKit::STATE_PROCESSED));
    }
    // The gate is dropped before the problem check, so anything it might report during teardown is
    // not mixed in.
    gate.reset();
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

// Aborts a held run from the dialog, checks the aborted state and the reset shown on reopening,
// then aborts again with nothing running.
void tst_GuiVeskaDialogs::processingAbort()
{
    QVERIFY2(startHost(), qPrintable(gui->failure() + problemsText(*gui)));
    QVERIFY(storeMeasurement());
    QObject* processing = dialog(QStringLiteral("dialogVESKAProcessing"));
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\ncv.Progress.debug=true"));
    auto gate = std::make_unique<LogGate>(QStringLiteral(" start hr calculations"));
    QVERIFY(QMetaObject::invokeMethod(host, "startProcessing"));
    QTRY_VERIFY_WITH_TIMEOUT(processing->property("opened").toBool(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(gate->reached(), 30000);
    // The click arrives while the run is held at the gate, so the abort is seen before any kit can
    // finish.
    QVERIFY(gui->click(QStringLiteral("processingButton")));
    QCOMPARE(gui->item(QStringLiteral("processingButton"))->property("text").toString(), QStringLiteral("Aborting..."));
    // textOf is used here rather than the text property; the label carries the measurement's label
    // with its markup shown literally.
    QCOMPARE(gui->textOf(QStringLiteral("processingStoppedLabel")), QStringLiteral("Processing stopped: Camp <b>week</b>"));
    gui->screenshot(QStringLiteral("aborting"));
    // Releasing after the click lets the held step go on and notice the abort.
    gate->release();
    QTRY_COMPARE_WITH_TIMEOUT(processing->property("taskProgressLabel").toString(),
                              QStringLiteral("All processings aborted"), 60000);
    // A stopped run is no full circle: none of its kits counts as processed.
    QCOMPARE(gui->item(QStringLiteral("processingValue"))->property("text").toString(), QStringLiteral("0%"));
    // A small tolerance rather than an exact zero, since the value is a real number.
    QVERIFY(gui->item(QStringLiteral("processingCircle"))->property("value").toDouble() < 0.01);
    gui->screenshot(QStringLiteral("aborted"));
    QTRY_VERIFY_WITH_TIMEOUT(!processing->property("visible").toBool(), 10000);
    // At least the held kit went back unprocessed.
    int unprocessed = 0;
    for (quint64 kitId : {kKitA, kKitB, kKitC}) {
        // Which kits finished before the abort depends on timing, so only a lower bound is
        // checked.
        if (measurement->getKit(kitId)->getKitAttribute(VeskaKit::ATTR_KIT_STATE).toInt() != int(VeskaKit::STATE_PROCESSED))
            ++unprocessed;
    }
    QVERIFY(unprocessed >= 1);

    // Opening again starts from the active state with the clock at zero.
    QVERIFY(openDialog(QStringLiteral("dialogVESKAProcessing")));
    QCOMPARE(processing->property("timeProcessing").toInt(), 0);
    QCOMPARE(gui->item(QStringLiteral("processingButton"))->property("text").toString(), QStringLiteral("Abort"));
    QVERIFY(gui->item(QStringLiteral("processingButton"))->isEnabled());
    QCOMPARE(gui->item(QStringLiteral("processingStatusLabel"))->property("text").toString(),
             QStringLiteral("Please wait..."));
    // An empty percent text, rather than 0%, marks that no run has reported yet.
    QCOMPARE(gui->item(QStringLiteral("processingValue"))->property("text").toString(), QString());
    QVERIFY(!gui->shown(QStringLiteral("processingStoppedLabel")));
    // Nothing goes now: ABORT says so, and the dialog closes by itself.
    QVERIFY(gui->click(QStringLiteral("processingButton")));
    // Checked without a retry: the message is set by the click itself.
    QCOMPARE(processing->property("taskProgressLabel").toString(), QStringLiteral("No processing was going."));
    QTRY_VERIFY_WITH_TIMEOUT(!processing->property("visible").toBool(), 10000);
    gate.reset();
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

// Returns false when the field is missing or the click fails; otherwise clears the field with
// Ctrl+A and Backspace, types the text, and reports whether the field's text equals it afterwards.
bool tst_GuiVeskaDialogs::replaceText(const QString& name, const QString& text)
{
    QQuickItem* field = gui->item(name);
    if (!field || !gui->click(name))
        return false;
    // Keys go to the field's own window, where the click has just given it focus.
    QQuickWindow* window = field->window();
    QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(window, Qt::Key_Backspace);
    typeKeys(window, text);
    // A field that rewrites its text on input (see dateTimeEntry's 07:59 row, shown as 08:00)
    // makes this false even though the typing happened.
    return field->property("text").toString() == text;
}

QVariantList tst_GuiVeskaDialogs::lessons() const
{
    // Lessons are the USER_TAG_ONE annotations under the measurement's own id string.
    return measurement->getAnnotationsQml(measurement->getMeasurementIDString(), Track::USER_TAG_ONE);
}

QVariantList tst_GuiVeskaDialogs::lessonsOnDisk() const
{
    // A separate object with the same id, so nothing cached in the GUI's copy can affect the
    // result.
    Measurement fresh(nullptr, kMeasurementId);
    if (!fresh.loadSelfFromDisk())
        return { QStringLiteral("measurement file not read") };
    fresh.loadMeasurementDataFromDisk();
    return fresh.getAnnotationsQml(fresh.getMeasurementIDString(), Track::USER_TAG_ONE);
}

// The map's keys are the ones the sports dialog's lessons carry; tagID is 0 as for a lesson the
// dialog saves.
void tst_GuiVeskaDialogs::storeLesson(quint32 first, quint32 duration, const QString& title, const QStringList& kitIds)
{
    measurement->insertUserAnnotationQml(measurement->getMeasurementIDString(), Track::USER_TAG_ONE, first,
                                         QVariantMap { { "title", title }, { "tagID", 0 }, { "duration", duration },
                                                       { "kitIDs", kitIds } });
}

qreal tst_GuiVeskaDialogs::handle(const char* which) const
{
    // The named handle is an object property of the slider; the handle's value is in samples.
    QObject* node = gui->item(QStringLiteral("sportsRangeSlider"))->property(which).value<QObject*>();
    // -1 never matches a sample position, so a missing handle fails the compare instead of
    // crashing.
    return node ? node->property("value").toReal() : -1;
}

int tst_GuiVeskaDialogs::kitState(quint64 kitId) const
{
    // A null check first, since the lambdas and checks below call this for any id.
    Kit* kit = measurement->getKit(kitId);
    return kit ? kit->getKitAttribute(VeskaKit::ATTR_KIT_STATE).toInt() : -1;
}

// "first+duration title [kits]" per lesson, in stored order.
static QStringList describeLessons(const QVariantList& list)
{
    QStringList lines;
    for (const QVariant& entry : list) {
        const QVariantMap lesson = entry.toMap();
        // For the dialog's 10:00 to 10:45 lesson on kit A this gives 460800+172800 Football <b>
        // [51], with 51 being QString::number(0x51, 16).
        lines << QStringLiteral("%1+%2 %3 [%4]")
                     .arg(lesson.value("sampleNumber").toUInt())
                     .arg(lesson.value("duration").toUInt())
                     .arg(lesson.value("title").toString(), lesson.value("kitIDs").toStringList().join(','));
    }
    return lines;
}

// One column per input to the typed entry, plus what the field, its error label and both slider
// handles show afterwards.
void tst_GuiVeskaDialogs::dateTimeEntry_data()
{
    QTest::addColumn<QString>("dateFormat");
    QTest::addColumn<QString>("presetFromTime");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("time");
    QTest::addColumn<QString>("error");
    // What the typed field shows afterwards: a valid entry is shown again from the handles.
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    // The measurement runs 02.03.2026 08:00 to 12:00; an empty date keeps the date shown.
    QTest::newRow("from 10:00") << "" << "" << "From" << "" << "10:00" << "" << "10:00" << int(kTen) << int(kStopSample);
    QTest::newRow("to 10:45") << "" << "" << "To" << "" << "10:45" << "" << "10:45" << 0 << int(kTenFortyFive);
    // The preset moves From to 10:00 first; a To of 09:00 is then earlier than From, so the
    // handles stay at 460800 and 921600 while the field keeps 09:00 and no error is shown.
    QTest::newRow("to before from leaves the handles")
        << "" << "10:00" << "To" << "" << "09:00" << "" << "09:00" << int(kTen) << int(kStopSample);
    // 07:59 is taken as the start: the first handle goes to 0 and the field is rewritten to 08:00.
    QTest::newRow("from a minute before the start is the start")
        << "" << "" << "From" << "" << "07:59" << "" << "08:00" << 0 << int(kStopSample);
    QTest::newRow("from two minutes before the start")
        << "" << "" << "From" << "" << "07:58" << "Invalid input" << "07:58" << 0 << int(kStopSample);
    QTest::newRow("to after the stop") << "" << "" << "To" << "" << "12:01" << "Invalid input" << "12:01" << 0
                                       << int(kStopSample);
    QTest::newRow("shown date parses back") << "" << "" << "From" << "02.03.26" << "10:00" << "" << "02.03.26"
                                            << int(kTen) << int(kStopSample);
    // A four-digit year is accepted and shown again in the two-digit format.
    QTest::newRow("four-digit year") << "" << "" << "From" << "02.03.2026" << "10:00" << "" << "02.03.26" << int(kTen)
                                     << int(kStopSample);
    QTest::newRow("dash separators") << "" << "" << "From" << "02-03-26" << "10:00" << "Invalid input" << "02-03-26"
                                     << 0 << int(kStopSample);
    QTest::newRow("no such day") << "" << "" << "From" << "31.02.26" << "10:00" << "Invalid input" << "31.02.26" << 0
                                 << int(kStopSample);
    QTest::newRow("date before the recording") << "" << "" << "From" << "01.03.26" << "10:00" << "Invalid input"
                                               << "01.03.26" << 0 << int(kStopSample);
    // The only row that sets the dateFormat setting, which changes both the shown date and the
    // accepted input format.
    QTest::newRow("settings format year first") << "yyyy-MM-dd" << "" << "From" << "2026-03-02" << "10:00" << ""
                                                << "2026-03-02" << int(kTen) << int(kStopSample);
}

void tst_GuiVeskaDialogs::dateTimeEntry()
{
    QFETCH(QString, dateFormat);
    QFETCH(QString, presetFromTime);
    QFETCH(QString, field);
    QFETCH(QString, date);
    QFETCH(QString, time);
    QFETCH(QString, error);
    QFETCH(QString, shown);
    QFETCH(int, first);
    QFETCH(int, second);
    // The setting is written before startHost, so the program starts with it.
    if (!dateFormat.isEmpty())
        gui->setSetting("dateFormat", dateFormat);
    QVERIFY2(startHost(), qPrintable(gui->failure() + problemsText(*gui)));
    QVERIFY(storeMeasurement());
    QVERIFY(openDialog(QStringLiteral("dialogEnterSports")));
    // The default pattern matches the one the dialog is expected to use when no setting is given.
    const QString shownDate = kStart.toString(dateFormat.isEmpty() ? QStringLiteral("dd.MM.yy") : dateFormat);
    QCOMPARE(gui->item(QStringLiteral("sportsFromDateField"))->property("text").toString(), shownDate);
    QCOMPARE(gui->item(QStringLiteral("sportsFromTimeField"))->property("text").toString(), QStringLiteral("08:00"));
    QCOMPARE(gui->item(QStringLiteral("sportsToTimeField"))->property("text").toString(), QStringLiteral("12:00"));
    if (!presetFromTime.isEmpty())
        QVERIFY(replaceText(QStringLiteral("sportsFromTimeField"), presetFromTime));

    // The other field of the pair, whose time must come through unchanged.
    const QString other = field == QLatin1String("From") ? QStringLiteral("sportsTo") : QStringLiteral("sportsFrom");
    const QString otherTime = gui->item(other + QStringLiteral("TimeField"))->property("text").toString();
    // The field checked afterwards is the date field when a date is typed, otherwise the time
    // field.
    const QString typed = QStringLiteral("sports") + field + (date.isEmpty() ? QStringLiteral("TimeField") : QStringLiteral("DateField"));
    // The date first (with the start's time still shown), then the time.
    if (!date.isEmpty())
        replaceText(typed, date);
    // The results of both replaceText calls are not checked, since valid entries are rewritten
    // from the handles (07:59 turns into 08:00); the compare on the next line checks the outcome
    // instead.
    replaceText(QStringLiteral("sports") + field + QStringLiteral("TimeField"), time);
    QCOMPARE(gui->item(typed)->property("text").toString(), shown);
    gui->screenshot(QStringLiteral("typed"));
    QCOMPARE(gui->item(QStringLiteral("sports") + field + QStringLiteral("ErrorLabel"))->property("text").toString(),
             error);
    // Handle values are in samples: kTen is 460800, kTenFortyFive 633600, kStopSample 921600.
    QCOMPARE(handle("first"), qreal(first));
    QCOMPARE(handle("second"), qreal(second));
    QCOMPARE(gui->item(other + QStringLiteral("TimeField"))->property("text").toString(), otherTime);
    // The negative button closes the dialog without keeping anything.
    QVERIFY(gui->click(QStringLiteral("dialogNegativeButton")));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

// Enters a lesson through the dialog and checks that it is stored in samples in memory and on disk
// and that the form is emptied for the next lesson.
void tst_GuiVeskaDialogs::lessonStoredAtItsSamples()
{
    QVERIFY2(startHost(), qPrintable(gui->failure() + problemsText(*gui)));
    QVERIFY(storeMeasurement());
    QVERIFY(openDialog(QStringLiteral("dialogEnterSports")));
    QCOMPARE(gui->item(QStringLiteral("sportsCountLabel"))->property("text").toString(), QStringLiteral("0 entries"));
    // Save is disabled while no lesson has been entered.
    QVERIFY(!gui->item(QStringLiteral("sportsSaveButton"))->isEnabled());
    // The title field has the input focus at opening.
    QTRY_VERIFY(gui->item(QStringLiteral("sportsTitleField"))->hasActiveFocus());
    // The title is typed straight into the focused field, markup included, to show that it is kept
    // as literal text.
    typeKeys(gui->item(QStringLiteral("sportsTitleField"))->window(), QStringLiteral("Football <b>"));
    QVERIFY(replaceText(QStringLiteral("sportsFromTimeField"), QStringLiteral("10:00")));
    QVERIFY(replaceText(QStringLiteral("sportsToTimeField"), QStringLiteral("10:45")));
    // 10:00 to 10:45 gives 45 minutes; the expected text ends in a space.
    QCOMPARE(gui->item(QStringLiteral("sportsDurationLabel"))->property("text").toString(),
             QStringLiteral("Duration: 45m "));
    // Kit boxes are named by the kit id in hex: sportsKitBox_51 for kit A.
    const QString boxA = QStringLiteral("sportsKitBox_") + QString::number(kKitA, 16);
    QQuickItem* box = gui->item(boxA);
    QVERIFY(box);
    QCOMPARE(box->property("text").toString(), QStringLiteral("Anna <i>A</i>"));
    QVERIFY(gui->click(boxA));
    QTRY_VERIFY(box->property("checked").toBool());
    // The dialog keeps the ticked kits as their hex id strings.
    QCOMPARE(gui->object(QStringLiteral("dialogEnterSports"))->property("selectedKitIDs").toStringList(),
             QStringList { QString::number(kKitA, 16) });
    gui->screenshot(QStringLiteral("entered"));
    QVERIFY(gui->click(QStringLiteral("sportsSaveButton")));

    // The lesson starts at 460800 and runs 633600 - 460800 = 172800 samples.
    const QStringList expected { QStringLiteral("%1+%2 Football <b> [51]").arg(kTen).arg(kTenFortyFive - kTen) };
    QCOMPARE(describeLessons(lessons()), expected);
    QCOMPARE(lessons().first().toMap().value("tagID").toInt(), 0);
    // The same line from disk shows that Save writes at once, before the dialog is closed.
    QCOMPARE(describeLessons(lessonsOnDisk()), expected);
    // Ready for the next lesson; the list shows the saved one as plain text.
    QCOMPARE(gui->item(QStringLiteral("sportsTitleField"))->property("text").toString(), QString());
    QVERIFY(!box->property("checked").toBool());
    // After a save the handles go back to the full recording, 0 to 921600.
    QCOMPARE(handle("first"), 0.0);
    QCOMPARE(handle("second"), qreal(kStopSample));
    QCOMPARE(gui->item(QStringLiteral("sportsCountLabel"))->property("text").toString(), QStringLiteral("1 entries"));
    QCOMPARE(gui->item(QStringLiteral("sportsLessonTitle_0"))->property("text").toString(), QStringLiteral("Football <b>"));
    QCOMPARE(gui->item(QStringLiteral("sportsLessonTitle_0"))->property("textFormat").toInt(), int(Qt::PlainText));
    QCOMPARE(gui->item(QStringLiteral("sportsLessonKits_0"))->property("text").toString(), QStringLiteral("1 Kit"));
    gui->screenshot(QStringLiteral("saved"));
    QVERIFY(gui->click(QStringLiteral("dialogPositiveButton")));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

// Edits a stored lesson twice in one sitting: the first save moves it, the second keeps working on
// the same lesson instead of adding a new one.
void tst_GuiVeskaDialogs::editedLessonMovesAndStaysInHand()
{
    QVERIFY2(startHost(), qPrintable(gui->failure() + problemsText(*gui)));
    QVERIFY(storeMeasurement());
    const QString a = QString::number(kKitA, 16);
    const QString b = QString::number(kKitB, 16);
    // Stored before the dialog opens, so the dialog lists it as row 0.
    storeLesson(kTen, kTenFortyFive - kTen, QStringLiteral("Run"), { a, b });
    QVERIFY(openDialog(QStringLiteral("dialogEnterSports")));
    // Clicking the row loads the lesson into the form: title, both handles and the kit boxes.
    QVERIFY(gui->click(QStringLiteral("sportsLessonArea_0")));
    QCOMPARE(gui->item(QStringLiteral("sportsTitleField"))->property("text").toString(), QStringLiteral("Run"));
    QCOMPARE(handle("first"), qreal(kTen));
    QCOMPARE(handle("second"), qreal(kTenFortyFive));
    QCOMPARE(gui->item(QStringLiteral("sportsLessonKits_0"))->property("text").toString(), QStringLiteral("2 Kits"));
    QVERIFY(gui->item(QStringLiteral("sportsKitBox_") + b)->property("checked").toBool());

    // The start moves to 10:30: one lesson, at the new start, no copy of the old one.
    QVERIFY(replaceText(QStringLiteral("sportsFromTimeField"), QStringLiteral("10:30")));
    QVERIFY(gui->click(QStringLiteral("sportsSaveButton")));
    // 460800 + 30 * 60 * 64 = 576000; the lesson then runs 633600 - 576000 = 57600 samples.
    const quint32 halfPast = kTen + 30 * 60 * 64;
    QCOMPARE(describeLessons(lessons()),
             QStringList { QStringLiteral("%1+%2 Run [%3,%4]").arg(halfPast).arg(kTenFortyFive - halfPast).arg(a, b) });

    // A second Save without clicking the row again keeps the first one's edits and adds these.
    QVERIFY(gui->click(QStringLiteral("sportsTitleField")));
    QQuickWindow* window = gui->item(QStringLiteral("sportsTitleField"))->window();
    // End puts the cursor after Run, so typing appends and the title becomes Run long.
    QTest::keyClick(window, Qt::Key_End);
    typeKeys(window, QStringLiteral(" long"));
    // This click unticks kit B, which the loaded lesson had ticked.
    QVERIFY(gui->click(QStringLiteral("sportsKitBox_") + b));
    QVERIFY(gui->click(QStringLiteral("sportsSaveButton")));
    const QStringList expected { QStringLiteral("%1+%2 Run long [%3]").arg(halfPast).arg(kTenFortyFive - halfPast).arg(a) };
    QCOMPARE(describeLessons(lessons()), expected);
    // The list still has row 0 selected after the second save.
    QCOMPARE(gui->item(QStringLiteral("sportsLessonList"))->property("currentIndex").toInt(), 0);
    gui->screenshot(QStringLiteral("edited"));
    QVERIFY(gui->click(QStringLiteral("dialogPositiveButton")));
    QTRY_VERIFY(!gui->object(QStringLiteral("dialogEnterSports"))->property("visible").toBool());
    // Checked only after the positive button has closed the dialog.
    QCOMPARE(describeLessons(lessonsOnDisk()), expected);
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

// Deletes a lesson from the dialog, then cancels: the delete is written at once, and Cancel puts
// both the memory and the disk back as they were.
void tst_GuiVeskaDialogs::cancelBringsBackADeletedLesson()
{
    QVERIFY2(startHost(), qPrintable(gui->failure() + problemsText(*gui)));
    QVERIFY(storeMeasurement());
    const QString a = QString::number(kKitA, 16);
    // At 64 samples per second, 3840 is one minute and 7680 two minutes.
    storeLesson(kTen, 3840, QStringLiteral("Swim"), { a });
    storeLesson(kTenFortyFive, 7680, QStringLiteral("Climb"), { a });
    const QStringList before = describeLessons(lessons());
    QCOMPARE(before.size(), 2);
    QVERIFY(openDialog(QStringLiteral("dialogEnterSports")));
    QVERIFY(gui->click(QStringLiteral("sportsLessonDelete_0")));
    // mid(1) drops the first line: row 0 was the lesson that started first.
    QCOMPARE(describeLessons(lessons()), before.mid(1));
    // The delete is already on disk while the dialog is still open.
    QCOMPARE(describeLessons(lessonsOnDisk()), before.mid(1));
    QCOMPARE(gui->item(QStringLiteral("sportsCountLabel"))->property("text").toString(), QStringLiteral("1 entries"));
    gui->screenshot(QStringLiteral("deleted"));
    QVERIFY(gui->click(QStringLiteral("dialogNegativeButton")));
    QTRY_VERIFY(!gui->object(QStringLiteral("dialogEnterSports"))->property("visible").toBool());
    // After Cancel both lessons are back, in memory and on disk.
    QCOMPARE(describeLessons(lessons()), before);
    QCOMPARE(describeLessons(lessonsOnDisk()), before);
    // Cancel sends no kit back for processing.
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

// Runs the same edit once for each value of the VESKA/AutomaticMode setting.
void tst_GuiVeskaDialogs::applySendsRemovedKitsBack_data()
{
    QTest::addColumn<bool>("automatic");
    QTest::newRow("automatic mode: processed again") << true;
    QTest::newRow("manual mode: back to uploaded") << false;
}

// Takes kit B out of a lesson and applies: both kits the lesson named are handled again according
// to the mode, while kit C, which no lesson names, is left alone.
void tst_GuiVeskaDialogs::applySendsRemovedKitsBack()
{
    QFETCH(bool, automatic);
    QVERIFY2(startHost(), qPrintable(gui->failure() + problemsText(*gui)));
    QVERIFY(storeMeasurement());
    // Apply reads the mode; nothing else of the host follows it.
    gui->setSetting("VESKA/AutomaticMode", automatic);
    // The state is set by hand without producing any results, so isProcessed(1536) shows whether a
    // real run happened afterwards.
    for (quint64 kitId : {kKitA, kKitB, kKitC})
        measurement->getKit(kitId)->setKitAttribute(VeskaKit::ATTR_KIT_STATE, int(VeskaKit::STATE_PROCESSED));
    const QString a = QString::number(kKitA, 16);
    const QString b = QString::number(kKitB, 16);
    // 3840 samples, one minute from 10:00, for kits A and B.
    storeLesson(kTen, 3840, QStringLiteral("Ball"), { a, b });
    QVERIFY(openDialog(QStringLiteral("dialogEnterSports")));
    QVERIFY(gui->click(QStringLiteral("sportsLessonArea_0")));
    // Unticks kit B in the loaded lesson.
    QVERIFY(gui->click(QStringLiteral("sportsKitBox_") + b));
    QVERIFY(gui->click(QStringLiteral("sportsSaveButton")));
    QCOMPARE(describeLessons(lessons()), QStringList { QStringLiteral("%1+3840 Ball [%2]").arg(kTen).arg(a) });
    // Nothing goes back before Apply.
    QCOMPARE(kitState(kKitB), int(VeskaKit::STATE_PROCESSED));
    QVERIFY(gui->click(QStringLiteral("dialogPositiveButton")));
    if (automatic) {
        // Both are processed again, the removed one too.
        const auto processedAgain = [this](quint64 kitId) {
            // The state alone is not enough, since it was already set by hand; isProcessed(1536)
            // needs results from a real run.
            return kitState(kitId) == int(VeskaKit::STATE_PROCESSED) && measurement->getKit(kitId)->isProcessed(1536);
        };
        // Up to two minutes for both runs.
        QTRY_VERIFY_WITH_TIMEOUT(processedAgain(kKitA) && processedAgain(kKitB), 120000);
    } else {
        // Both wait for the operator's Process, the removed one too; no run starts.
        QCOMPARE(kitState(kKitA), int(VeskaKit::STATE_UPLOADED));
        QCOMPARE(kitState(kKitB), int(VeskaKit::STATE_UPLOADED));
        // Checked at once: in manual mode no run uses the measurement.
        QVERIFY(measurement->usedBy().isEmpty());
    }
    // A kit no lesson named, then or now, stays as it was.
    QCOMPARE(kitState(kKitC), int(VeskaKit::STATE_PROCESSED));
    // Kit C keeps the hand-set state and still has no results, which shows that no run touched it.
    QVERIFY(!measurement->getKit(kKitC)->isProcessed(1536));
    // Waits until every run has let go of the measurement before the harness is torn down.
    QTRY_VERIFY_WITH_TIMEOUT(measurement->usedBy().isEmpty(), 60000);
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

// ABORT stops the processing of the measurement; ENTER SPORTS, a lesson for every kit, then
// APPLY: every kit is processed again, and the next start reads them processed.
void tst_GuiVeskaDialogs::applyAfterAbortProcessesTheMarkedKits()
{
    QVERIFY2(startHost(), qPrintable(gui->failure() + problemsText(*gui)));
    QVERIFY(storeMeasurement());
    // Same hold-and-abort sequence as in processingAbort.
    QObject* processing = dialog(QStringLiteral("dialogVESKAProcessing"));
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\ncv.Progress.debug=true"));
    auto gate = std::make_unique<LogGate>(QStringLiteral(" start hr calculations"));
    QVERIFY(QMetaObject::invokeMethod(host, "startProcessing"));
    QTRY_VERIFY_WITH_TIMEOUT(gate->reached(), 30000);
    QVERIFY(gui->click(QStringLiteral("processingButton")));
    gate->release();
    QTRY_COMPARE_WITH_TIMEOUT(processing->property("taskProgressLabel").toString(),
                              QStringLiteral("All processings aborted"), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(!processing->property("visible").toBool(), 10000);
    gate.reset();
    // The progress debug output is switched off again once the gate is gone.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    QTRY_VERIFY_WITH_TIMEOUT(measurement->usedBy().isEmpty(), 60000);
    // After an abort with nothing run to its end, all three kits read as uploaded.
    for (quint64 kitId : {kKitA, kKitB, kKitC})
        QCOMPARE(kitState(kitId), int(VeskaKit::STATE_UPLOADED));

    const QStringList all{QString::number(kKitA, 16), QString::number(kKitB, 16), QString::number(kKitC, 16)};
    // Automatic mode makes Apply start processing the kits of the lesson.
    gui->setSetting("VESKA/AutomaticMode", true);
    QVERIFY(openDialog(QStringLiteral("dialogEnterSports")));
    // One click ticks every kit box, so the lesson names all three kits.
    QVERIFY(gui->click(QStringLiteral("sportsSelectAllButton")));
    QVERIFY(gui->click(QStringLiteral("sportsTitleField")));
    typeKeys(gui->item(QStringLiteral("sportsTitleField"))->window(), QStringLiteral("Ball"));
    QVERIFY(gui->click(QStringLiteral("sportsSaveButton")));
    // A retry until the saved lesson shows up in the measurement.
    QTRY_COMPARE(lessons().size(), 1);
    gui->screenshot(QStringLiteral("lesson"));
    QVERIFY(gui->click(QStringLiteral("dialogPositiveButton")));
    const auto processed = [this](quint64 kitId) { return kitState(kitId) == int(VeskaKit::STATE_PROCESSED); };
    // All three runs get up to two minutes together.
    QTRY_VERIFY_WITH_TIMEOUT(processed(kKitA) && processed(kKitB) && processed(kKitC), 120000);
    QTRY_VERIFY_WITH_TIMEOUT(measurement->usedBy().isEmpty(), 60000);
    gui->screenshot(QStringLiteral("applied"));

    // A fresh read of the disk shows that both the processed state and the results were saved, not
    // only held in memory.
    Measurement fresh(nullptr, kMeasurementId);
    QVERIFY(fresh.loadSelfFromDisk());
    QVERIFY(fresh.loadKitsForMeasurement());
    for (quint64 kitId : {kKitA, kKitB, kKitC}) {
        Kit* kit = fresh.getKit(kitId);
        QVERIFY(kit);
        QCOMPARE(kit->getKitAttribute(VeskaKit::ATTR_KIT_STATE).toInt(), int(VeskaKit::STATE_PROCESSED));
        QVERIFY(kit->isProcessed(1536));
    }
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

// Starts processing through the processorController object from the QML root context; false when
// it is missing or the call cannot be made.
bool tst_GuiVeskaDialogs::processAll()
{
    auto* controller = gui->engine()->rootContext()->contextProperty(QStringLiteral("processorController")).value<QObject*>();
    // The call passes the measurement, the value 1536, two flags and an empty string.
    if (!controller
        || !QMetaObject::invokeMethod(controller, "processMeasurementQml", Q_ARG(Measurement*, measurement),
                                      Q_ARG(quint16, 1536), Q_ARG(bool, false), Q_ARG(bool, true),
                                      Q_ARG(QString, QString())))
        return false;
    // Each kit says so as it ends; the run lets go of the data once all its results are in place.
    return QTest::qWaitFor(
        [this]() {
            // Done only when every kit reads processed and no run still uses the measurement; up
            // to two minutes.
            for (quint64 kitId : {kKitA, kKitB, kKitC}) {
                if (kitState(kitId) != int(VeskaKit::STATE_PROCESSED))
                    return false;
            }
            return measurement->usedBy().isEmpty();
        },
        120000);
}

void tst_GuiVeskaDialogs::exportWritesTheChosenFiles_data()
{
    // Per row: expert mode, a raw-export setting stored before start, the boxes clicked, the five
    // settings as written, the sorted kind folders and whether a combined report file appears.
    QTest::addColumn<bool>("expertMode");
    QTest::addColumn<QString>("storedRaw");
    QTest::addColumn<QStringList>("clicks");
    // Raw, 2 s, 60 s, daily, combined daily as written on Export.
    QTest::addColumn<QStringList>("written");
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<bool>("combined");
    // Default kinds: 2 s, 60 s and daily, with raw and combined off.
    const QStringList processed { "2seconds", "60seconds", "DailyReport" };
    // Nothing is clicked; the combined key, unset before the dialog (see the check on
    // keys.last()), is written as false on Export.
    QTest::newRow("defaults; the missing combined report is written")
        << false << "" << QStringList() << QStringList { "false", "true", "true", "true", "false" } << processed << false;
    // Without expert mode the raw box is hidden, yet the stored true is still written back and the
    // raw folder is produced.
    QTest::newRow("hidden raw box keeps its stored true")
        << false << "true" << QStringList() << QStringList { "true", "true", "true", "true", "false" }
        << QStringList { "2seconds", "60seconds", "DailyReport", "Raw_64Hz" } << false;
    // Expert mode shows the raw box: ticking it and clearing 60 s and daily leaves 2seconds and
    // Raw_64Hz.
    QTest::newRow("expert ticks raw, clears 60 s and daily")
        << true << "false" << QStringList { "export64HzRawBox", "export60sBox", "exportDailyReportBox" }
        << QStringList { "true", "true", "false", "false", "false" } << QStringList { "2seconds", "Raw_64Hz" }
        << false;
    // Ticking the combined box and clearing 2 s gives the 60 s and daily folders plus one combined
    // file.
    QTest::newRow("combined daily report ticked")
        << false << "" << QStringList { "exportCombinedDailyReportBox", "export2sBox" }
        << QStringList { "false", "false", "true", "true", "true" } << QStringList { "60seconds", "DailyReport" }
        << true;
}

// Processes all kits, sets the boxes, exports, then checks the settings written, the folders per
// kind, non-empty files and the final message.
void tst_GuiVeskaDialogs::exportWritesTheChosenFiles()
{
    QFETCH(bool, expertMode);
    QFETCH(QString, storedRaw);
    QFETCH(QStringList, clicks);
    QFETCH(QStringList, written);
    QFETCH(QStringList, folders);
    QFETCH(bool, combined);
    // The setting is written before startHost, so the program starts with it.
    if (!storedRaw.isEmpty())
        gui->setSetting("VESKA/export64HzRawData", storedRaw);
    QVERIFY2(startHost(), qPrintable(gui->failure() + problemsText(*gui)));
    QVERIFY(storeMeasurement());
    // Export works on processed results, so all kits are processed first.
    QVERIFY(processAll());
    host->setProperty("expertMode", expertMode);
    CorvenHelper* helper = CorvenHelper::getInstance();
    // In the same order as the written column: raw, 2 s, 60 s, daily, combined daily.
    const QStringList keys { "VESKA/export64HzRawData", "VESKA/export2sRawData", "VESKA/export60sData",
                             "VESKA/exportDailyReport", "VESKA/exportCombinedDailyReport" };
    // The combined key must start unset, so its value after Export can only come from the dialog.
    QVERIFY(!helper->getSetting(keys.last()).isValid());

    QVERIFY(openDialog(QStringLiteral("veskaExportDialog")));
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
    QCOMPARE(gui->item(QStringLiteral("export64HzRawBox"))->isVisible(), expertMode);
    QVERIFY(!gui->item(QStringLiteral("exportCombinedDailyReportBox"))->property("checked").toBool());
    QVERIFY(gui->item(QStringLiteral("export2sBox"))->property("checked").toBool());
    for (const QString& box : qAsConst(clicks))
        QVERIFY2(gui->click(box), qPrintable(box));
    gui->screenshot(QStringLiteral("chosen"));
    QVERIFY(gui->click(QStringLiteral("dialogPositiveButton")));
    QStringList stored;
    for (const QString& key : keys)
        stored << helper->getSetting(key).toString();
    QCOMPARE(stored, written);
    // The IO dialog opening marks that the export has started.
    QTRY_VERIFY_WITH_TIMEOUT(gui->object(QStringLiteral("dialogIO"))->property("opened").toBool(), 10000);

    // One run folder with a folder per chosen kind, a file per kit in each.
    const QString exports = CorvenHelper::getExportPath();
    // Relative paths split as run folder, kind folder, file name; only files at exactly that depth
    // add their kind folder, once each, and the sort makes the order fixed: 2seconds, 60seconds,
    // DailyReport, Raw_64Hz.
    const auto foldersWritten = [&exports]() {
        QStringList found;
        QDirIterator it(exports, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QStringList parts = QDir(exports).relativeFilePath(it.next()).split('/');
            if (parts.size() == 3 && !found.contains(parts.at(1)))
                found << parts.at(1);
        }
        found.sort();
        return found;
    };
    // Retried for up to a minute while the export is still writing.
    QTRY_COMPARE_WITH_TIMEOUT(foldersWritten(), folders, 60000);
    QDirIterator files(exports, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // A retry, since a file can exist before its content has been written.
        QTRY_VERIFY2(file.size() > 0, qPrintable(file.fileName()));
    }
    // Counts every file whose path contains _daily_all, at any depth.
    const auto combinedFiles = [&exports]() {
        int found = 0;
        QDirIterator it(exports, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            found += it.next().contains(QLatin1String("_daily_all")) ? 1 : 0;
        return found;
    };
    QTRY_COMPARE(combinedFiles(), combined ? 1 : 0);
    // The end of the export names the run's folder, which holds every file written.
    const QString runFolder = exports + QDir(exports).entryList(QDir::Dirs | QDir::NoDotAndDotDot).first() + QLatin1Char('/');
    QTRY_COMPARE_WITH_TIMEOUT(gui->object(QStringLiteral("dialogIO"))->property("taskProgressContent").toString(),
                              QStringLiteral("Exported to ") + runFolder, 20000);
    if (folders.contains(QStringLiteral("2seconds"))) {
        QDir twoSeconds(QDir(exports).absoluteFilePath(QDir(exports).entryList(QDir::Dirs | QDir::NoDotAndDotDot).first())
                        + QStringLiteral("/2seconds"));
        // One 2 s file per kit: three.
        QTRY_COMPARE(twoSeconds.entryList(QDir::Files).size(), 3);
    }
    QVERIFY2(gui->problems().isEmpty(), qPrintable(problemsText(*gui)));
}

// QTEST_MAIN builds the application object and runs every private slot, calling init before and
// cleanup after each test function and each data row.
QTEST_MAIN(tst_GuiVeskaDialogs)
#include "tst_gui_veskadialogs.moc"
