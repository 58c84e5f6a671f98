/*
 * Records every warning, critical and fatal message while a harness lives, builds the program's
 * composition root and waits for its main window, then drives the screen by objectName. Lookups
 * search the engine's windows and the objects the harness created. item() takes the first visible
 * match and otherwise falls back to object(). click(), typeText() and the action helpers build on
 * item(), and click() waits for an item to stop fading and moving before it clicks. problems()
 * filters the collected messages through the allow-lists. The destructor and restart() take a
 * screenshot, delete created objects before the root, and the destructor then restores the
 * previous message handler.
 */
#include "GuiHarness.h"

#include <QGuiApplication>

#include "Corven.h"
#include "CorvenHelper.h"
#include "Gui/GuiManager.h"
#include "SensorHost.h"
#include "TestSupport.h"

#include <QDir>
#include <QMutex>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickItem>
#include <QPointer>
#include <QQuickWindow>
#include <QtTest>

#include <algorithm>

namespace {
// One recorded message: its level, its logging category (empty when the context has none) and its
// text.
struct Collected
{
    QtMsgType type;
    QString category;
    QString text;
};

// Guards g_messages and g_active, since collect() runs on whichever thread logs; create() also
// appends under it.
QMutex g_mutex;
QList<Collected> g_messages;
// The handler installed before the harness; collect() passes every message on to it, and the
// destructor reinstalls it.
QtMessageHandler g_previous = nullptr;
// Cleared in the destructor before the old handler is restored, so a message logged in between is
// passed on but not recorded.
bool g_active = false;

// Debug and info messages are only passed on; warning, critical and fatal ones are also appended
// while a harness is active.
void collect(QtMsgType type, const QMessageLogContext& context, const QString& msg)
{
    if (type != QtDebugMsg && type != QtInfoMsg) {
        QMutexLocker locker(&g_mutex);
        if (g_active)
            g_messages.append({ type, QString::fromLatin1(context.category ? context.category : ""), msg });
    }
    if (g_previous)
        g_previous(type, context, msg);
}

// Level word in front of messages() and problems() lines; debug and info are never collected, and
// create() records its failures as critical.
QString typeName(QtMsgType type)
{
    switch (type) {
    case QtWarningMsg: return QStringLiteral("warning");
    case QtCriticalMsg: return QStringLiteral("critical");
    case QtFatalMsg: return QStringLiteral("fatal");
    default: return QStringLiteral("info");
    }
}

// Depth-first, parent before children: a hidden match is skipped, but its children are still
// searched, so the first visible item with the name in tree order wins.
QQuickItem* findVisible(QQuickItem* from, const QString& name)
{
    if (!from)
        return nullptr;
    if (from->objectName() == name && from->isVisible())
        return from;
    const QList<QQuickItem*> children = from->childItems();
    for (QQuickItem* child : children) {
        if (QQuickItem* found = findVisible(child, name))
            return found;
    }
    return nullptr;
}

// A non-visual object (a dialog, a timer) declared in an item of the visual tree: items that
// loaders made are no QObject children of the window, so the tree is walked.
QObject* findInVisualTree(QQuickItem* from, const QString& name)
{
    if (!from)
        return nullptr;
    const QObjectList children = from->children();
    for (QObject* child : children) {
        // At each level the item's own QObject children are checked before the walk descends into
        // its child items, so a match higher in the tree wins.
        if (child->objectName() != name || child->isWidgetType())
            continue;
        // Items are found by their visibility (item()); a hidden one here is not on screen.
        if (auto* item = qobject_cast<QQuickItem*>(child); item && !item->isVisible())
            continue;
        return child;
    }
    const QList<QQuickItem*> items = from->childItems();
    for (QQuickItem* child : items) {
        if (QObject* found = findInVisualTree(child, name))
            return found;
    }
    return nullptr;
}

// Fades and scalings can end a frame short of their end value on a loaded machine: the overflow
// menu's scale-in was seen to rest at 0.99999999999980593 and 0.999999379 once the menu had
// opened, and stays there until it closes. No eye sees that.
constexpr qreal kUnseen = 1e-3;

// The item and every item above it are at full opacity and scale: nothing of it is still
// fading or growing in.
bool fullyShown(const QQuickItem* item)
{
    // Walks from the item up to the root item. With kUnseen = 1e-3, an opacity of 0.9995 or a
    // scale of 0.9999994 counts as shown, while an opacity of 0.998 does not.
    for (const QQuickItem* up = item; up; up = up->parentItem()) {
        if (up->opacity() < 1.0 - kUnseen || qAbs(up->scale() - 1.0) > kUnseen)
            return false;
    }
    return true;
}

// Each run of characters outside letters, digits, '_', '.' and '-' becomes a single '-', so "save
// data/row 2" becomes "save-data-row-2".
QString fileSafe(QString text)
{
    text.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_.-]+")), QStringLiteral("-"));
    return text;
}
} // namespace

// Drops messages left by an earlier harness, then installs collect() and keeps the handler it
// replaced for chaining and restoring.
GuiHarness::GuiHarness()
{
    QMutexLocker locker(&g_mutex);
    g_messages.clear();
    g_active = true;
    g_previous = qInstallMessageHandler(collect);
}

// The last screenshot is taken while the windows still exist. Created objects are deleted before
// the root is reset: QPointer turns any that are already gone into null, and deleting null does
// nothing.
GuiHarness::~GuiHarness()
{
    screenshot(QStringLiteral("end"));
    for (const QPointer<QObject>& object : qAsConst(m_created))
        delete object.data();
    m_root.reset();
    QMutexLocker locker(&g_mutex);
    g_active = false;
    qInstallMessageHandler(g_previous);
    g_previous = nullptr;
}

QString GuiHarness::sessionFolder() const
{
    return m_dir.path() + QStringLiteral("/session");
}

// Before start() the value waits in m_pending, where a later call for the same key replaces an
// earlier one. start() applies it after SensorHost::prepare().
void GuiHarness::setSetting(const char* key, const QVariant& value)
{
    if (m_started)
        TestSupport::setSetting(key, value);
    else
        m_pending.insert(QString::fromLatin1(key), value);
}

bool GuiHarness::start(int selectedApp)
{
    if (m_started) {
        m_failure = QStringLiteral("start() runs once per harness");
        return false;
    }
    // Set before any step can fail, so a failed start cannot be retried; restart() also requires
    // it.
    m_started = true;
    if (!SensorHost::prepare(sessionFolder(), 1.0)) {
        m_failure = QStringLiteral("session folder not usable: ") + sessionFolder();
        return false;
    }
    for (auto it = m_pending.cbegin(); it != m_pending.cend(); ++it)
        CorvenHelper::getInstance()->setSetting(it.key(), it.value());
    // Written after the pending settings, so a pending "selectedApp" is overridden by the
    // argument.
    CorvenHelper::getInstance()->setSetting(QStringLiteral("selectedApp"), selectedApp);
    if (m_beforeStart)
        m_beforeStart();
#ifdef CORVEN_QML_IMPORT_DIR
    // The platform modules of the build, as the program finds them beside itself.
    qputenv("QML2_IMPORT_PATH", QByteArray(CORVEN_QML_IMPORT_DIR));
#endif
    m_root = std::make_unique<Corven>(Corven::Gui::Load);
    if (!m_root->guiLoaded()) {
        // The collected messages usually hold the QML load errors that explain the failure.
        m_failure = QStringLiteral("the main window did not load:\n") + messages().join(QLatin1Char('\n'));
        return false;
    }
    QQuickWindow* window = mainWindow();
    if (!window || !QTest::qWaitForWindowExposed(window, loadTimeout)) {
        m_failure = QStringLiteral("the main window was not shown");
        return false;
    }
    return true;
}

QQmlApplicationEngine* GuiHarness::engine() const
{
    // Null before start(), and while restart() is between resetting the old root and building the
    // new one.
    return m_root && m_root->guiManager() ? m_root->guiManager()->getEngine() : nullptr;
}

QQuickWindow* GuiHarness::mainWindow() const
{
    QQmlApplicationEngine* e = engine();
    // Null when the first root object is not a QQuickWindow.
    return e && !e->rootObjects().isEmpty() ? qobject_cast<QQuickWindow*>(e->rootObjects().first()) : nullptr;
}

// Engine windows come first, then created ones, each followed by its descendant windows. Hidden
// windows are included; item() skips them and screenshot() skips unexposed ones.
QList<QQuickWindow*> GuiHarness::windows() const
{
    QList<QQuickWindow*> result;
    if (QQmlApplicationEngine* e = engine()) {
        for (QObject* root : e->rootObjects()) {
            if (auto* window = qobject_cast<QQuickWindow*>(root))
                result << window;
            for (QQuickWindow* child : root->findChildren<QQuickWindow*>())
                result << child;
        }
    }
    for (const QPointer<QObject>& created : m_created) {
        if (auto* window = qobject_cast<QQuickWindow*>(created.data()))
            result << window;
        // Windows that a created window opens as its children (a result window, say).
        if (created)
            result << created->findChildren<QQuickWindow*>();
    }
    return result;
}

QObject* GuiHarness::create(const QUrl& url)
{
    QQmlApplicationEngine* e = engine();
    if (!e)
        return nullptr;
    // Created in the engine's root context, so the component sees the program's context
    // properties.
    QQmlComponent component(e, url);
    QObject* object = component.create(e->rootContext());
    if (!object) {
        QMutexLocker locker(&g_mutex);
        // No Qt message is logged here, so the failure is recorded by hand as critical under
        // category "harness", and problems() reports it.
        g_messages.append({ QtCriticalMsg, QStringLiteral("harness"),
                            QStringLiteral("cannot create ") + url.toString() + QStringLiteral(": ")
                                + component.errorString() });
        return nullptr;
    }
    // QPointer: an object destroyed elsewhere becomes null in m_created instead of dangling.
    m_created << object;
    // A host window stands in for the edition's window: with both showing, items of the same
    // name in the two would be ambiguous and the host would not get the keyboard focus.
    if (auto* host = qobject_cast<QQuickWindow*>(object)) {
        if (QQuickWindow* main = mainWindow())
            main->hide();
        if (host->isVisible()) {
            host->requestActivate();
            const bool active = QTest::qWaitForWindowActive(host, 5000);
            Q_UNUSED(active)
        }
    }
    return object;
}

// Visible windows are searched in windows() order. The fallback object() may return a hidden item
// found through findChild, so callers such as click() and shown() check visibility themselves.
QQuickItem* GuiHarness::item(const QString& objectName) const
{
    const QList<QQuickWindow*> all = windows();
    for (QQuickWindow* window : all) {
        if (!window->isVisible())
            continue;
        if (QQuickItem* found = findVisible(window->contentItem(), objectName))
            return found;
    }
    return qobject_cast<QQuickItem*>(object(objectName));
}

// Each root is matched by its own name, then searched with findChild. After that the visual trees
// of all windows, hidden ones too, are walked for objects that only the item tree holds.
QObject* GuiHarness::object(const QString& objectName) const
{
    // Created hosts first: they stand in for the edition's window, which may hold the same names.
    QList<QObject*> roots;
    for (const QPointer<QObject>& created : m_created) {
        if (created)
            roots << created.data();
    }
    if (QQmlApplicationEngine* e = engine())
        roots << e->rootObjects();
    for (QObject* root : qAsConst(roots)) {
        if (root->objectName() == objectName)
            return root;
        if (QObject* found = root->findChild<QObject*>(objectName))
            return found;
    }
    const QList<QQuickWindow*> all = windows();
    for (QQuickWindow* window : all) {
        if (QObject* found = findInVisualTree(window->contentItem(), objectName))
            return found;
    }
    return nullptr;
}

bool GuiHarness::click(const QString& objectName)
{
    QQuickItem* target = item(objectName);
    if (!target || !target->window() || !target->isVisible() || !target->isEnabled())
        return false;
    // A user's click makes its window the active one, so keys typed next reach it.
    QQuickWindow* window = target->window();
    if (QGuiApplication::focusWindow() != window) {
        window->requestActivate();
        const bool active = QTest::qWaitForWindowActive(window, 2000);
        Q_UNUSED(active)  // the click goes ahead; a test checks what it needs
    }
    // A user clicks what has finished appearing: menus and dialogs fade, scale and slide in,
    // and a click during that lands beside the item on a loaded machine. Bounded: an item that
    // stays translucent is clicked anyway.
    QPointer<QQuickItem> guard(target);
    // Far off any scene, so the first reading never counts as standing still.
    QPointF last(-1e9, -1e9);
    int still = 0;
    // Passes once the top-left corner reads the same on three polls in a row, counting still 0, 1,
    // 2. A poll where the item is not fully shown returns early and leaves the count as it was. A
    // destroyed item ends the wait at once and then makes click() return false.
    const bool settled = QTest::qWaitFor([&] {
        if (!guard)
            return true;
        if (!fullyShown(guard))
            return false;
        const QPointF now = guard->mapToScene(QPointF(0, 0));
        still = now == last ? still + 1 : 0;
        last = now;
        return still >= 2;
    }, 2000);
    Q_UNUSED(settled)
    if (!guard || !guard->isVisible() || !guard->isEnabled())
        return false;
    // Scene coordinates of a window's content are window coordinates; the centre is rounded to
    // whole pixels.
    const QPointF centre = guard->mapToScene(QPointF(guard->width() / 2, guard->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    return true;
}

// Unlike appeared(), this is already true while the item is still fading or scaling in.
bool GuiHarness::shown(const QString& objectName) const
{
    QQuickItem* found = item(objectName);
    return found && found->window() && found->isVisible();
}

QString GuiHarness::textOf(const QString& objectName) const
{
    QQuickItem* found = item(objectName);
    // An item without a "text" property gives an empty string. A missing item gives "<no item
    // NAME>", so a failed comparison names the item.
    return found ? found->property("text").toString() : QStringLiteral("<no item %1>").arg(objectName);
}

bool GuiHarness::appeared(const QString& objectName) const
{
    QQuickItem* target = item(objectName);
    return target && target->window() && target->isVisible() && fullyShown(target);
}

// A visible action button is clicked at once, and click() itself waits up to 2 s for it to settle.
// Otherwise the overflow entry must appear within `timeout`.
bool GuiHarness::triggerAction(const QString& name, int timeout)
{
    const QString button = QStringLiteral("action_") + name;
    if (QQuickItem* target = item(button); target && target->window() && target->isVisible())
        return click(button);
    if (!click(QStringLiteral("overflowButton")))
        return false;
    // The menu fades and scales in; a user clicks the entry once the menu is there.
    const QString entry = QStringLiteral("overflow_") + name;
    return QTest::qWaitFor([this, &entry] { return appeared(entry); }, timeout) && click(entry);
}

// Keys go to the window, so they reach whatever holds focus after the click. The key code is the
// upper-case character's code: 'a' is sent as Qt::Key_A (0x41) with text "a".
bool GuiHarness::typeText(const QString& objectName, const QString& text)
{
    if (!click(objectName))
        return false;
    QQuickItem* target = item(objectName);
    // QTest::keyClicks has no window form in Qt 5: one press and release per character.
    for (const QChar c : text) {
        const Qt::Key key = Qt::Key(c.toUpper().unicode());
        QTest::sendKeyEvent(QTest::Press, target->window(), key, QString(c), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, target->window(), key, QString(c), Qt::NoModifier);
    }
    return true;
}

// Compared with the whole message text, so the leading space of the second entry is part of the
// match.
QList<QPair<QString, QString>> GuiHarness::allowedMessages()
{
    return {
        { QStringLiteral("Cannot find a running Bluez. Please check the Bluez installation."),
          QStringLiteral("test machines run no Bluetooth service; the program carries on without one") },
        { QStringLiteral(" KitModel for selected app not defined, returning default Kit model"),
          QStringLiteral("the factory's documented notice for editions without a kit model of their own") },
    };
}

QList<QPair<QString, QString>> GuiHarness::allowedMessageStarts()
{
    return {
        { QStringLiteral("DelegateModel::cancel: index out range "),
          QStringLiteral("Qt's item views build delegates asynchronously; on a loaded machine a model can be "
                         "emptied before a delegate it asked for is built, and the view then withdraws the "
                         "request for a row that is gone; nothing is lost or shown wrong") },
    };
}

QStringList GuiHarness::messages() const
{
    QMutexLocker locker(&g_mutex);
    QStringList result;
    for (const Collected& m : qAsConst(g_messages))
        result << typeName(m.type) + QStringLiteral(" [") + m.category + QStringLiteral("] ") + m.text;
    return result;
}

// The test's own allow() texts are joined with the static exact list. A message is reported only
// when it matches no exact text and begins with no allowed start.
QStringList GuiHarness::problems() const
{
    QStringList allowed = m_allowed;
    for (const auto& entry : allowedMessages())
        allowed << entry.first;
    QMutexLocker locker(&g_mutex);
    QStringList result;
    const QList<QPair<QString, QString>> starts = allowedMessageStarts();
    for (const Collected& m : qAsConst(g_messages)) {
        const bool allowedStart = std::any_of(starts.cbegin(), starts.cend(),
                                              [&m](const auto& entry) { return m.text.startsWith(entry.first); });
        if (!allowed.contains(m.text) && !allowedStart)
            result << typeName(m.type) + QStringLiteral(" [") + m.category + QStringLiteral("] ") + m.text;
    }
    return result;
}

// Returns an empty list when the variable is unset. The index counts only exposed windows, because
// skipped ones do not reach ++index. With function "testSave", tag "row 1", label "end" and an
// unnamed window, the file is "testSave_row-1_end_0.png".
QStringList GuiHarness::screenshot(const QString& label)
{
    QStringList written;
    const QString folder = qEnvironmentVariable("CORVEN_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return written;
    QDir().mkpath(folder);
    // Charts redraw their scene on a queued update: let them catch up so the picture shows the
    // state the test reached.
    QTest::qWait(300);
    QString prefix = QString::fromLatin1(QTest::currentTestFunction() ? QTest::currentTestFunction() : "test");
    if (QTest::currentDataTag() && *QTest::currentDataTag())
        prefix += QLatin1Char('_') + QString::fromUtf8(QTest::currentDataTag());
    const QList<QQuickWindow*> all = windows();
    int index = 0;
    for (QQuickWindow* window : all) {
        if (!window->isExposed())
            continue;
        const QImage image = window->grabWindow();
        const QString name = window->objectName().isEmpty() ? QString::number(index) : window->objectName();
        const QString file = folder + QLatin1Char('/') + fileSafe(prefix + QLatin1Char('_') + label + QLatin1Char('_') + name)
            + QStringLiteral(".png");
        // A failed save leaves the file out of the returned list; the test does not stop.
        if (image.save(file))
            written << file;
        ++index;
    }
    return written;
}

// The session folder and settings are left as they are. m_pending and the beforeStart() callback
// are not applied again; only betweenEndAndStart runs.
bool GuiHarness::restart(const std::function<void()>& betweenEndAndStart)
{
    if (!m_started || !m_root) {
        m_failure = QStringLiteral("restart() needs a started harness");
        return false;
    }
    screenshot(QStringLiteral("before-restart"));
    for (const QPointer<QObject>& object : qAsConst(m_created))
        delete object.data();
    m_created.clear();
    m_root.reset();
    // Runs pending deleteLater() deletions, so objects the old program scheduled for deletion are
    // gone before the callback and the new root.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (betweenEndAndStart)
        betweenEndAndStart();
    m_root = std::make_unique<Corven>(Corven::Gui::Load);
    if (!m_root->guiLoaded()) {
        m_failure = QStringLiteral("the main window did not load again:\n") + messages().join(QLatin1Char('\n'));
        return false;
    }
    QQuickWindow* window = mainWindow();
    if (!window || !QTest::qWaitForWindowExposed(window, loadTimeout)) {
        m_failure = QStringLiteral("the main window was not shown again");
        return false;
    }
    return true;
}

// False when there is no "pageStack" object, or when it does not reach depth 1 with busy false
// within loadTimeout.
bool GuiHarness::backToList()
{
    if (!click(QStringLiteral("backButton")))
        return false;
    QObject* stack = object(QStringLiteral("pageStack"));
    return stack && QTest::qWaitFor([stack] {
        return stack->property("depth").toInt() == 1 && !stack->property("busy").toBool();
    }, loadTimeout);
}

// Each step runs only if the one before succeeded, and the first failure returns false. For row 2
// the entry clicked is "menuEntry_2". The check that the entry is no longer shown waits for the
// menu to close before OK is clicked.
bool GuiHarness::chooseSession(int row)
{
    if (!triggerAction(QStringLiteral("Session")))
        return false;
    QObject* chooser = object(QStringLiteral("sessionChooser"));
    const QString entry = QStringLiteral("menuEntry_%1").arg(row);
    return chooser && QTest::qWaitFor([chooser] { return chooser->property("opened").toBool(); }, loadTimeout)
           && click(QStringLiteral("sessionMenu"))
           && QTest::qWaitFor([this, entry] { return appeared(entry); }, loadTimeout) && click(entry)
           && QTest::qWaitFor([chooser, row] { return chooser->property("selectedSession").toInt() == row; },
                              loadTimeout)
           && QTest::qWaitFor([this, entry] { return !shown(entry); }, loadTimeout)
           && click(QStringLiteral("dialogPositiveButton"))
           && QTest::qWaitFor([chooser] { return !chooser->property("visible").toBool(); }, loadTimeout);
}
