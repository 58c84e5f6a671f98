/*
 * Sets the "<StoreSettings>" command token each time the message is composed, and adds nothing
 * else.
 */
#include "Communication/Messages/StoreSettings.h"

StoreSettings::StoreSettings(quint64 serial) : Message(serial) {}

StoreSettings::~StoreSettings() = default;

void StoreSettings::BeforeComposeHook()
{
    setCommand(QByteArrayLiteral("<StoreSettings>"));
}
