#pragma once

#include "Communication/Messages/ParseHeader.h"

#include <QMutex>

// Looks for the measurement header in a device's live stream and announces its tracks like the
// header upload does; done once it has found one. Only the header of the live measurement and
// of the addressed device counts. A listener, never sent.
class LiveStreamParseHeader : public ParseHeader
{
    Q_OBJECT
public:
    LiveStreamParseHeader(quint64 deviceSerial, quint64 measurementId);

    bool tryToParseStream(const QByteArray& data) override;

protected:
    void BeforeComposeHook() override {}

private:
    QMutex bufferMutex;
};
