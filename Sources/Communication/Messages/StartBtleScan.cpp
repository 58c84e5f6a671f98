/*
 * Composes the "<StartBtleScan>" command, which has no payload.
 */
#include "Communication/Messages/StartBtleScan.h"

StartBtleScan::StartBtleScan(quint64 serial) : Message(serial) {}

StartBtleScan::~StartBtleScan() = default;

void StartBtleScan::BeforeComposeHook()
{
    setCommand(QByteArrayLiteral("<StartBtleScan>"));
}
