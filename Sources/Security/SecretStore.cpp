/*
 * Stores and reads secret settings through the Qt Keychain library's password jobs under one
 * service name, blocking until each job answers or three seconds pass. A process-wide atomic flag
 * gates every call. setEnabled sets the flag; a timeout or a missing backend clears it. Once
 * cleared, read and write return false at once. Both calls also need an application instance and a
 * session bus address.
 */
#include "Security/SecretStore.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <QtDebug>

#include <qt5keychain/keychain.h>

namespace {
// 1 enabled, 0 disabled (by caller or after the service failed to answer).
QAtomicInt g_enabled(1);
constexpr int kAnswerTimeoutMs = 3000;

// Runs a keychain job to its end, bounded in time. False when the service did not answer.
bool runJob(QKeychain::Job* job)
{
    // The job belongs to the caller, so the library must not delete it after it finishes.
    job->setAutoDelete(false);
    QEventLoop loop;
    bool finished = false;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    // The timer is parented to the loop and dies with it.
    QTimer::singleShot(kAnswerTimeoutMs, &loop, &QEventLoop::quit);
    job->start();
    // The job may finish inside start; then there is no loop to run.
    if (!finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!finished) {
        qWarning() << "Secret service did not answer; secrets stay in the settings file.";
        g_enabled = 0;
        return false;
    }
    return true;
}

bool serviceReachable()
{
    // Without a session bus there is no secret service to ask.
    return g_enabled.loadAcquire() && QCoreApplication::instance()
           && !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS");
}
} // namespace

bool SecretStore::isSecretKey(const QString& settingName)
{
    return settingName == QLatin1String("CloudSync/Password")
           || settingName == QLatin1String("Network/WiFiConfigs");
}

void SecretStore::setEnabled(bool enabled)
{
    g_enabled = enabled ? 1 : 0;
}

bool SecretStore::isEnabled()
{
    return serviceReachable();
}

QString SecretStore::serviceName()
{
    return QStringLiteral("Corven");
}

bool SecretStore::write(const QString& settingName, const QByteArray& value)
{
    if (!serviceReachable())
        return false;
    QKeychain::WritePasswordJob job(serviceName());
    job.setKey(settingName);
    job.setInsecureFallback(false);
    job.setBinaryData(value);
    if (!runJob(&job))
        return false;
    if (job.error() != QKeychain::NoError) {
        // Never log the value, only that storing it failed.
        qWarning() << "Secret service refused to store" << settingName << ":" << job.errorString();
        // Only a missing backend switches the service off; other errors such as a refusal leave it
        // enabled for later calls.
        if (job.error() == QKeychain::NoBackendAvailable || job.error() == QKeychain::NotImplemented)
            g_enabled = 0;
        return false;
    }
    return true;
}

bool SecretStore::read(const QString& settingName, QByteArray* value)
{
    if (!serviceReachable())
        return false;
    QKeychain::ReadPasswordJob job(serviceName());
    job.setKey(settingName);
    job.setInsecureFallback(false);
    if (!runJob(&job))
        return false;
    if (job.error() != QKeychain::NoError) {
        if (job.error() == QKeychain::NoBackendAvailable || job.error() == QKeychain::NotImplemented)
            g_enabled = 0;
        return false;
    }
    *value = job.binaryData();
    return true;
}
