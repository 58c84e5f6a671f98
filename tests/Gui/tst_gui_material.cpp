// Runs the QML tests of the "Material" platform layer (tests/Gui/material/tst_*.qml)
// with the module from the build tree, and fails when any QML warning or error appears
// that is not on the allow-list below.
#include <QtQuickTest>
#include <QByteArray>
#include <QMutex>
#include <QMutexLocker>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlError>
#include <QStringList>
#include <cstdio>
#include <vector>

namespace {

// Exact texts of harmless platform messages, each with why it is harmless here.
struct AllowedMessage {
    const char *text;
    const char *reason;
};
const std::vector<AllowedMessage> allowedMessages = {
};

QMutex messageMutex;
QStringList unexpectedMessages;
QtMessageHandler previousHandler = nullptr;

bool isAllowed(const QString &message)
{
    for (const AllowedMessage &allowed : allowedMessages) {
        if (message == QLatin1String(allowed.text))
            return true;
    }
    return false;
}

void collectMessage(const QString &message)
{
    if (isAllowed(message))
        return;
    QMutexLocker lock(&messageMutex);
    if (!unexpectedMessages.contains(message))
        unexpectedMessages << message;
}

void collectMessages(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg)
        collectMessage(message);
    if (previousHandler)
        previousHandler(type, context, message);
}

} // namespace

class MaterialTestSetup : public QObject
{
    Q_OBJECT
public slots:
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        // The test log installs its own handler when the first test case starts, without
        // passing messages on; so ours goes on top again for every later file (the first,
        // tst_0imports.qml, only starts the log), forwarding to whichever handler was
        // there. The engine's own warnings are collected for every file.
        QtMessageHandler current = qInstallMessageHandler(collectMessages);
        if (current != collectMessages)
            previousHandler = current;
        QObject::connect(engine, &QQmlEngine::warnings, engine, [](const QList<QQmlError> &errors) {
            for (const QQmlError &error : errors)
                collectMessage(error.toString());
        });
        engine->addImportPath(QStringLiteral(CORVEN_QML_IMPORT_DIR));
        engine->rootContext()->setContextProperty(
            QStringLiteral("screenshotDir"), QString::fromLocal8Bit(qgetenv("CORVEN_SCREENSHOT_DIR")));
    }
};

int main(int argc, char **argv)
{
    MaterialTestSetup setup;
    int result = quick_test_main_with_setup(argc, argv, "tst_gui_material", QUICK_TEST_SOURCE_DIR, &setup);
    qInstallMessageHandler(nullptr);
    QMutexLocker lock(&messageMutex);
    for (const QString &message : qAsConst(unexpectedMessages))
        std::fprintf(stderr, "FAIL: unexpected QML or platform message: %s\n", qPrintable(message));
    if (!unexpectedMessages.isEmpty() && result == 0)
        result = 1;
    return result;
}

#include "tst_gui_material.moc"
