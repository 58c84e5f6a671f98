#pragma once

#include "Communication/InterfaceManager.h"

// The desktop interface manager: its periodic scan looks for the sensors' USB serial ports.
class InterfaceManagerPC : public InterfaceManager
{
    Q_OBJECT
public:
    explicit InterfaceManagerPC(QObject* parent = nullptr);

public slots:
    void startScan() override;
    // Registers a link for every listed sensor port (USB ids 0x10C4/0x8AE8) not known yet.
    void scanUSB();
};
