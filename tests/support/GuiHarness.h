#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <memory>

class Corven;
class QQmlApplicationEngine;
class QQuickItem;
class QQuickWindow;

// Harness of the screen tests: the real program, composition root and QML engine, on a fresh
// session in a temporary folder, under the X server that isolated.sh starts for tst_gui*.
//
//     GuiHarness gui;                                   // collects messages from here on
//     gui.setSetting("Gui/GuiShowWelcomeScreen", false); // any setting, before start()
//     QVERIFY2(gui.start(CorvenHelper::VESKA), qPrintable(gui.failure()));
//     QVERIFY(gui.click("saveButton"));                 // at the item's place in its window
//     QVERIFY(gui.typeText("nameField", "Anna"));       // click, then type
//     QQuickItem* list = gui.item("kitList");           // read what the screen shows
//     QVERIFY2(gui.problems().isEmpty(), qPrintable(gui.problems().join('\n')));
//
// Messages: every message of warning level or above, of any category (QML binding and type
// errors, load errors, Qt and back-end warnings), is collected while the harness lives. Only
// the exact texts of allowedMessages() (and the beginnings of allowedMessageStarts()) are
// ignored, each for the reason given there; the rest
// are problems(), and a screen test ends with the check above.
//
// Screenshots: when the environment variable CORVEN_SCREENSHOT_DIR names a folder, every
// window that is showing is saved there as PNG by screenshot() and when the harness ends:
// "<test function>[_<data tag>]_<label>_<window objectName>.png".
//
// One harness at a time; one start() per harness. Items are found by objectName in every
// window of the engine (visual tree, including popups and dialogs) and in its object tree.
class GuiHarness
{
public:
    GuiHarness();
    ~GuiHarness();
    GuiHarness(const GuiHarness&) = delete;
    GuiHarness& operator=(const GuiHarness&) = delete;

    // Bound of a wait for a window, page or section to load and settle. Screen tests run side
    // by side on a loaded machine, each rendering in software: a load has taken over 20 s there.
    static constexpr int loadTimeout = 60000;

    // The session folder of this harness (empty, created).
    QString sessionFolder() const;
    // Before start(): written after the session's defaults; afterwards: written at once.
    void setSetting(const char* key, const QVariant& value);

    // Builds the composition root for edition `selectedApp`, which loads its main window, and
    // waits until the window is exposed. False with failure() set when anything fails.
    bool start(int selectedApp);
    QString failure() const { return m_failure; }

    Corven* root() const { return m_root.get(); }
    QQmlApplicationEngine* engine() const;
    // The first root object of the engine, the edition's main window.
    QQuickWindow* mainWindow() const;
    QList<QQuickWindow*> windows() const;

    // Creates the component at `url` in the engine's root context (with every context property
    // of the program); the harness owns the object. Null (and a problem) when it fails.
    QObject* create(const QUrl& url);

    // The first visible item with that objectName, then any object with it; null if none.
    QQuickItem* item(const QString& objectName) const;
    QObject* object(const QString& objectName) const;
    // Left click at the centre of the named item, in its window. False when the item is not
    // there, not visible or not enabled.
    bool click(const QString& objectName);
    // The named item is visible in its window and has finished appearing: it and every item
    // above it at full opacity and scale (to within what no eye sees).
    bool appeared(const QString& objectName) const;
    // The named item is in a window and visible.
    bool shown(const QString& objectName) const;
    // The named item's "text" property, or a line saying the item is missing.
    QString textOf(const QString& objectName) const;
    // An action of the window's action bar, as a user triggers it: its button "action_<name>",
    // or else the overflow menu ("overflowButton") and, once the menu has appeared, its entry
    // "overflow_<name>". False when neither is there or the entry does not appear in `timeout` ms
    // (a loaded machine may take seconds for the menu's transition).
    bool triggerAction(const QString& name, int timeout = 20000);
    // The back button, then the page stack at its first page and standing still.
    bool backToList();
    // The profile dialog by its action, the session at `row` of its menu chosen, and OK.
    bool chooseSession(int row);
    // Clicks the named item (to focus it), then types `text` into its window.
    bool typeText(const QString& objectName, const QString& text);

    // Collected messages not on the allow-list, "<type> [<category>] <text>".
    QStringList problems() const;
    // Every collected message, allowed ones included.
    QStringList messages() const;
    // Exact message texts that are not problems, with the reason for each.
    static QList<QPair<QString, QString>> allowedMessages();
    // Message beginnings (the rest varies: indexes, counts) that are not problems, with reasons.
    static QList<QPair<QString, QString>> allowedMessageStarts();
    // One test's own expected message (exact text): not a problem from now on.
    void allow(const QString& exactText) { m_allowed << exactText; }

    // Saves every showing window when CORVEN_SCREENSHOT_DIR is set; returns the files written.
    QStringList screenshot(const QString& label = QStringLiteral("shot"));

    // A second start of the program on the same session and settings: the objects create()
    // made and the composition root go, then a new root loads the main window again. False
    // with failure() set when it fails or start() did not succeed before. `betweenEndAndStart`
    // runs once the program has ended, before the new root is built.
    bool restart(const std::function<void()>& betweenEndAndStart = {});

    // Before start(): runs once the session folder and settings are in place, before the program
    // is built (for stored items the program should find at its start).
    void beforeStart(std::function<void()> prepare) { m_beforeStart = std::move(prepare); }

private:
    std::function<void()> m_beforeStart;
    QTemporaryDir m_dir;
    std::unique_ptr<Corven> m_root;
    QList<QPointer<QObject>> m_created;
    QVariantMap m_pending;
    QStringList m_allowed;
    QString m_failure;
    bool m_started = false;
};
