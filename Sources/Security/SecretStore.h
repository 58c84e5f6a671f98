#pragma once

#include <QByteArray>
#include <QString>

// Keeps the program's secrets (cloud password, WiFi configurations) in the desktop's
// secret service when one answers. Calls block the calling thread for at most a short,
// bounded time; once the service has failed to answer, the process stops asking.
class SecretStore
{
public:
    // Keys whose values are secrets and go to the secret service when possible.
    static bool isSecretKey(const QString& settingName);

    // True when the secret service stored the value.
    static bool write(const QString& settingName, const QByteArray& value);
    // True when the service answered with a value; `value` receives it.
    static bool read(const QString& settingName, QByteArray* value);

    // Switches the secret service off for this process (headless runs, tests).
    static void setEnabled(bool enabled);
    static bool isEnabled();

private:
    static QString serviceName();
};
