// The style's parts of a control (a combo box's popup and drop indicator, a slider's knob)
// are built on first use. If one of our controls touches such a part before it is complete,
// Qt keeps a pending entry for it in a process-wide table until the control completes; a
// page loaded in the background and dropped part-way (tab left, window closed) never
// completes, and a later control that lands on the same address runs the stale entry on
// freed memory. These tests build each control of the Material layer step by step, as a
// background Loader does, and check that no such part exists before the control completes,
// and that once complete the control shows its parts where it did before. They also drop such a
// build at steps all through it, as a page left while loading is: nothing may stay pending in
// the engine (Qt then holds back every later binding error for good) and nothing may crash
// (Qt 5.15's pane reads a flickable that the dropped build deleted first).
#include <QtTest>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlIncubationController>
#include <QQmlIncubator>
#include <QQuickItem>
#include <QScopeGuard>
#include <algorithm>
#include <atomic>

namespace {

// Opens QQuickItem::isComponentComplete() to the test.
struct CompletionPeek : QQuickItem {
    using QQuickItem::isComponentComplete;
};

bool isComplete(QQuickItem *item)
{
    return (item->*(&CompletionPeek::isComponentComplete))();
}

class RootCatcher : public QQmlIncubator
{
public:
    RootCatcher() : QQmlIncubator(Asynchronous) {}
    QPointer<QObject> root;

protected:
    void setInitialState(QObject *object) override { root = object; }
};

// Names of the style parts built under `root` so far (by class, the parts have no names).
QStringList builtParts(QObject *root, const QStringList &partClasses)
{
    QStringList found;
    const QList<QObject *> all = root->findChildren<QObject *>();
    for (QObject *object : all) {
        for (const QString &partClass : partClasses) {
            if (object->inherits(qPrintable(partClass))
                || QString::fromLatin1(object->metaObject()->className()).startsWith(partClass + QLatin1Char('_')))
                found << partClass;
        }
    }
    found.removeDuplicates();
    return found;
}

// Binding errors of the probe below, counted and kept out of the log.
int g_probeErrors = 0;
QtMessageHandler g_previousHandler = nullptr;

void countProbeErrors(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.contains(QLatin1String("droppedBuildProbe")))
        ++g_probeErrors;
    else if (g_previousHandler)
        g_previousHandler(type, context, message);
}

// Qt reports binding errors only while the engine has no object creation in progress; one that
// a dropped build left pending holds every later error back. True when a fresh binding error
// is reported at once.
bool bindingErrorsReported(QQmlEngine *engine)
{
    QQmlComponent probe(engine);
    probe.setData("import QtQuick 2.15\nQtObject { property int probe: droppedBuildProbe.x }", QUrl());
    const int before = g_probeErrors;
    QScopedPointer<QObject> object(probe.create());
    return object && g_probeErrors > before;
}

} // namespace

class tst_GuiDeferredParts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void noPartBeforeComplete_data();
    void noPartBeforeComplete();
    void droppedBuildLeavesNothingPending_data();
    void droppedBuildLeavesNothingPending();

private:
    QQmlEngine engine;
    QQmlIncubationController controller;
};

void tst_GuiDeferredParts::initTestCase()
{
    engine.addImportPath(QStringLiteral(CORVEN_QML_IMPORT_DIR));
    engine.setIncubationController(&controller);
}

void tst_GuiDeferredParts::noPartBeforeComplete_data()
{
    QTest::addColumn<QByteArray>("qml");
    QTest::addColumn<QStringList>("partClasses");
    // JavaScript run on the completed control as `c`: true when its parts sit as before.
    QTest::addColumn<QString>("placedCheck");

    QTest::newRow("menu field: popup and drop indicator")
        << QByteArray("MenuField { model: ['one', 'two', 'three']; maxVisibleItems: 2 }")
        << QStringList{QStringLiteral("QQuickPopup"), QStringLiteral("QQuickColorImage")}
        << QStringLiteral("c.popup.height === Math.min(c.popup.contentItem.implicitHeight, 2 * Units.dp(48))"
                          " + c.popup.topPadding + c.popup.bottomPadding"
                          " && c.rightPadding === c.padding + c.indicator.width + c.spacing"
                          " && c.leftPadding === c.padding");
    QTest::newRow("slider: knob under tick marks and value bubble")
        << QByteArray("Slider { width: 300; maximumValue: 4; value: 2; stepSize: 1;"
                      " tickmarksEnabled: true; numericValueLabel: true; alwaysShowValueLabel: true }")
        << QStringList{QStringLiteral("SliderHandle")}
        << QStringLiteral("(function() { var b = null;"
                          " for (var i = 0; i < c.children.length; ++i) if (c.children[i].z === 2) b = c.children[i];"
                          " return c.__knob === c.handle"
                          " && b.x === c.handle.x + c.handle.width / 2 - b.width / 2"
                          " && b.y === c.handle.y - b.height - Units.dp(4) })()");
}

void tst_GuiDeferredParts::noPartBeforeComplete()
{
    QFETCH(QByteArray, qml);
    QFETCH(QStringList, partClasses);
    QFETCH(QString, placedCheck);

    QQmlComponent component(&engine);
    component.setData("import QtQuick 2.15\nimport Material 0.3\n" + qml, QUrl());
    QVERIFY2(component.isReady(), qPrintable(component.errorString()));

    RootCatcher incubator;
    component.create(incubator);
    // One binding or one completion at a time, as a background load is cut into steps.
    std::atomic<bool> keepGoing{false};
    int steps = 0;
    while (incubator.isLoading()) {
        controller.incubateWhile(&keepGoing);
        ++steps;
        auto *item = qobject_cast<QQuickItem *>(incubator.root.data());
        if (item && !isComplete(item))
            QVERIFY2(builtParts(item, partClasses).isEmpty(),
                     qPrintable(QStringLiteral("built before complete, at step %1: %2")
                                    .arg(steps).arg(builtParts(item, partClasses).join(QLatin1String(", ")))));
        QVERIFY(steps < 10000);
    }
    QVERIFY2(incubator.isReady(), qPrintable(QString::number(incubator.errors().size())));
    QScopedPointer<QObject> control(incubator.object());

    // Once complete the parts are there, in their places.
    QQmlComponent check(&engine);
    check.setData("import QtQuick 2.15\nimport Material 0.3\nQtObject { property var c; "
                  "function placed() { return " + placedCheck.toUtf8() + " } }", QUrl());
    QScopedPointer<QObject> checker(check.create());
    QVERIFY2(checker, qPrintable(check.errorString()));
    checker->setProperty("c", QVariant::fromValue(control.data()));
    QVariant placed;
    QVERIFY(QMetaObject::invokeMethod(checker.data(), "placed", Q_RETURN_ARG(QVariant, placed)));
    QVERIFY(placed.toBool());
    QCOMPARE(builtParts(control.data(), partClasses).size(), partClasses.size());
}

void tst_GuiDeferredParts::droppedBuildLeavesNothingPending_data()
{
    QTest::addColumn<QByteArray>("qml");
    QTest::newRow("slider with tick marks and value bubble")
        << QByteArray("Slider { width: 300; maximumValue: 4; value: 2; stepSize: 1;"
                      " tickmarksEnabled: true; numericValueLabel: true; alwaysShowValueLabel: true }");
    QTest::newRow("menu field")
        << QByteArray("MenuField { model: ['one', 'two', 'three']; maxVisibleItems: 2; helperText: 'help' }");
    QTest::newRow("dialog with text and content")
        << QByteArray("Item { Dialog { title: 'Title'; text: 'Text'; Label { text: 'content' } } }");
    QTest::newRow("action bar with an overflow menu")
        << QByteArray("Item { ActionBar { title: 'Bar'; actions: [one, two, three]; maxActionCount: 2 }"
                      " Action { id: one; name: 'One' } Action { id: two; name: 'Two' }"
                      " Action { id: three; name: 'Three' } }");
    QTest::newRow("page") << QByteArray("Page { title: 'Page'; actions: [ Action { name: 'One' } ] }");
    QTest::newRow("tabbed page") << QByteArray("TabbedPage { Tab { title: 'A' } Tab { title: 'B' } }");
    QTest::newRow("card") << QByteArray("Card { Label { text: 'x' } }");
    QTest::newRow("switch") << QByteArray("Switch { text: 'x' }");
    QTest::newRow("check box") << QByteArray("CheckBox { text: 'x' }");
    QTest::newRow("radio button") << QByteArray("RadioButton { text: 'x' }");
    QTest::newRow("button") << QByteArray("Button { text: 'x' }");
    QTest::newRow("icon button") << QByteArray("IconButton { iconName: 'action/settings' }");
    QTest::newRow("text field") << QByteArray("TextField { placeholderText: 'x'; helperText: 'y' }");
    QTest::newRow("progress bar") << QByteArray("ProgressBar { value: 0.5 }");
    QTest::newRow("progress circle") << QByteArray("ProgressCircle { }");
    QTest::newRow("snackbar") << QByteArray("Item { Snackbar { } }");
    QTest::newRow("navigation drawer") << QByteArray("Item { NavigationDrawer { Label { text: 'x' } } }");
    QTest::newRow("bottom sheet") << QByteArray("Item { BottomSheet { Label { text: 'x' } } }");
    QTest::newRow("scrollbar") << QByteArray("Item { Flickable { id: f } Scrollbar { flickableItem: f } }");
    QTest::newRow("time picker") << QByteArray("TimePicker { }");
    QTest::newRow("date picker") << QByteArray("DatePicker { }");
    QTest::newRow("list items")
        << QByteArray("Column { ListItem.Subheader { text: 'a' } ListItem.Standard { text: 'b' }"
                      " ListItem.Subtitled { text: 'c'; subText: 'd' } }");
}

void tst_GuiDeferredParts::droppedBuildLeavesNothingPending()
{
    QFETCH(QByteArray, qml);
    // An engine of its own: what a dropped build leaves pending stays for the engine's life.
    QQmlEngine rowEngine;
    rowEngine.addImportPath(QStringLiteral(CORVEN_QML_IMPORT_DIR));
    QQmlIncubationController rowController;
    rowEngine.setIncubationController(&rowController);
    g_previousHandler = qInstallMessageHandler(countProbeErrors);
    const auto restore = qScopeGuard([] { qInstallMessageHandler(g_previousHandler); });
    QVERIFY(bindingErrorsReported(&rowEngine));

    QQmlComponent component(&rowEngine);
    component.setData("import QtQuick 2.15\nimport Material 0.3\nimport Material.ListItems 0.1 as ListItem\n" + qml,
                      QUrl());
    QVERIFY2(component.isReady(), qPrintable(component.errorString()));
    std::atomic<bool> keepGoing{false};
    int steps = 0;
    {
        RootCatcher incubator;
        component.create(incubator);
        while (incubator.isLoading() && steps < 10000) {
            rowController.incubateWhile(&keepGoing);
            ++steps;
        }
        QVERIFY2(incubator.isReady(), qPrintable(QString::number(incubator.errors().size())));
        delete incubator.object();
    }
    QVERIFY(steps > 1);

    // Every step of a small control; about sixty spread over a large one.
    const int stride = std::max(1, steps / 60);
    for (int drop = 1; drop < steps; drop += stride) {
        RootCatcher incubator;
        component.create(incubator);
        for (int step = 0; step < drop; ++step)
            rowController.incubateWhile(&keepGoing);
        QVERIFY(incubator.isLoading());
        incubator.clear();
        QVERIFY2(bindingErrorsReported(&rowEngine),
                 qPrintable(QStringLiteral("a creation stays pending after a drop at step %1 of %2").arg(drop).arg(steps)));
    }
}

QTEST_MAIN(tst_GuiDeferredParts)
#include "tst_gui_deferredparts.moc"
