/*
 * Composes the "<ResetTracks>" command, which has no payload.
 */
#include "Communication/Messages/ResetTracks.h"

ResetTracks::ResetTracks(quint64 serial) : Message(serial) {}

ResetTracks::~ResetTracks() = default;

void ResetTracks::BeforeComposeHook()
{
    setCommand(QByteArrayLiteral("<ResetTracks>"));
}
