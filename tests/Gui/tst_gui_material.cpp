// Runs the QML tests of the "Material" platform layer (tests/Gui/material/tst_*.qml)
// with the module from the build tree, and fails when any QML warning or error appears
// that is not on the allow-list below.
#include <QtQuickTest>
#include <QByteArray>
#include <QMutex>
#include <QMutexLocker>
#include <QQmlContext>
#include <QQmlEngine>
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

void collectMessages(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg) {
        if (!isAllowed(message)) {
            QMutexLocker lock(&messageMutex);
            unexpectedMessages << message;
        }
    }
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
        // Installed once the test log runs, so its own handler is the one we pass on to.
        if (!handlerInstalled) {
            previousHandler = qInstallMessageHandler(collectMessages);
            handlerInstalled = true;
        }
        engine->addImportPath(QStringLiteral(CORVEN_QML_IMPORT_DIR));
        engine->rootContext()->setContextProperty(
            QStringLiteral("screenshotDir"), QString::fromLocal8Bit(qgetenv("CORVEN_SCREENSHOT_DIR")));
    }

private:
    bool handlerInstalled = false;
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
